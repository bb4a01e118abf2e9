// mkbbs: makes a demo BBS in a directory, ready for the door and the tools.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/dates.h"
#include "platform/commandline.h"
#include "platform/exit.h"
#include "tools/hostlib/hostoptions.h"
#include "tools/mkbbs/demobbs.h"

namespace {

// The caller picks the stream: requested help goes to stdout and exits with 0, while a run without
// a directory gets the same text on stderr and exits with 2.
void Usage(FILE* out) {
    std::fputs(
        "Usage: mkbbs DIR [options]\n"
        "Makes a demo BBS in DIR: DIR/ra (CONFIG.RA, MODEM.RA, PAGESTAT.RA, LANGUAGE.RA and its\n"
        "prompt file, USERS.BBS, FILES.RA, text files), file areas under DIR/files and DIR/cdrom,\n"
        "and DIR/node1 with EXITINFO.BBS for a caller. The BBS's files hold DOS paths on drive C\n"
        "(C:\\RA\\, C:\\FILES\\UPLOAD\\) as a real BBS stores them; DIR/bbs.env sets the two\n"
        "settings that make them work, RA=DIR/ra and DOS_DRIVE_C=DIR (set -a; . DIR/bbs.env; set +a),\n"
        "which mkbbs also prints, with the command that runs the door. bbs.env finds its directory\n"
        "when it is read: a copy of DIR (cp -r) or a moved one sets its own.\n"
        "DIR is made if missing; one that is not empty is refused unless --force.\n"
        "\n"
        "Options:\n"
        "  --users N      users in USERS.BBS, 0 to 65535 (default 40), all with different names\n"
        "  --seed S       seed of the made-up users (default 1); the same seed gives the same BBS\n"
        "  --local        the caller sits at the local keyboard (default)\n"
        "  --baud N       a remote caller at N bits per second (1 to 65535)\n"
        "  --ansi         the caller has ANSI graphics (default)\n"
        "  --avatar       the caller has AVATAR (and ANSI) graphics\n"
        "  --plain        the caller has neither\n"
        "  --minutes N    minutes the caller has left (default 45)\n"
        "  --today YYYY-MM-DD  the date taken as today (default: the machine's date)\n"
        "  --force        write into DIR even when it is not empty (its demo files are replaced)\n"
        "  --help, -h, /? this text;  --version  the version\n"
        "Exit status: 0 made; 1 a file or directory could not be made, or DIR is not empty;\n"
        "2 a usage error.\n",
        out);
}

// For usage errors only, hence status 2; a failure while making the BBS is reported in main with
// status 1. Callers rely on this not returning: they go on to use the value they have just checked
// without an else branch.
[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "mkbbs: %s\n", message.c_str());
    std::fprintf(stderr, "Try 'mkbbs --help'.\n");
    platform::ExitProgram(2);
}

// Both bounds are inclusive, and callers choose them to fit the type they cast the result to, so
// widening a range means checking that cast too. A null text means the option was the last
// argument.
long Number(const char* option, const char* text, long lo, long hi) {
    if (text == nullptr) Fail(std::string(option) + " needs a number");
    long v = 0;
    if (!hostlib::ParseDecimal(text, lo, hi, &v)) {
        Fail(std::string(option) + " takes a number from " + std::to_string(lo) + " to " + std::to_string(hi) +
             ", not '" + text + "'");
    }
    return v;
}

// A program of the suite beside this one, in the same bin directory.
std::string Beside(const std::string& program) { return platform::BesideThisProgram(program); }

}  // namespace

int main(int argc, char** argv) {
    mkbbs::DemoOptions options;
    bool haveDir = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Null when the option is the last argument. A branch that uses it must also advance i, or
        // the value would be parsed again as an option or as the directory.
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        // Arguments take effect from left to right, so help wins only over what follows it:
        // "--users 70000 --help" fails on the number before help is seen.
        if (platform::IsHelpWord(argv[i])) {
            Usage(stdout);
            platform::ExitProgram(0);
        } else if (platform::IsVersionWord(argv[i])) {
            std::printf("mkbbs (bbsfacts) %s\n", platform::SuiteVersion());
            platform::ExitProgram(0);
        } else if (a == "--force") {
            options.force = true;
        } else if (a == "--users") {
            options.users = static_cast<int>(Number("--users", next, 0, 65535));
            ++i;
        } else if (a == "--seed") {
            if (next == nullptr) Fail("--seed needs a number");
            char* end = nullptr;
            // strtoull sets errno on overflow but does not clear it on success, so an older error
            // would otherwise make a good seed look bad.
            errno = 0;
            options.seed = std::strtoull(next, &end, 10);
            // Refuses text without digits, trailing characters as in "12x", and overflow. The
            // minus sign needs its own test because strtoull accepts "-1" and wraps it to
            // 18446744073709551615.
            if (end == next || *end != '\0' || errno != 0 || next[0] == '-')
                Fail(std::string("--seed takes a number from 0 to 18446744073709551615, not '") + next + "'");
            ++i;
        } else if (a == "--local") {
            // Shares one field with --baud, so the later of the two options wins.
            options.baud = 0;
        } else if (a == "--baud") {
            options.baud = static_cast<uint16_t>(Number("--baud", next, 1, 65535));
            ++i;
        } else if (a == "--ansi") {
            options.graphics = mkbbs::Graphics::Ansi;
        } else if (a == "--avatar") {
            options.graphics = mkbbs::Graphics::Avatar;
        } else if (a == "--plain") {
            options.graphics = mkbbs::Graphics::Plain;
        } else if (a == "--minutes") {
            // Negative values are allowed. In "--minutes -5" the "-5" is consumed here and so
            // never reaches the unknown option test below.
            options.minutes = static_cast<int16_t>(Number("--minutes", next, -32768, 32767));
            ++i;
        } else if (a == "--today") {
            int y = 0, m = 0, d = 0;
            // Catches anything after the day: "2024-05-01x" converts four items and is refused, as
            // is "2024-05" with two; exactly three is right.
            char extra = 0;
            if (next == nullptr || std::sscanf(next, "%4d-%2d-%2d%c", &y, &m, &d, &extra) != 3 || y < 1900 ||
                y > 2099 || !common::IsValidDate(static_cast<int16_t>(d), static_cast<int16_t>(m),
                                                 static_cast<int16_t>(y)))
                Fail("--today takes an existing date YYYY-MM-DD from 1900-01-01 to 2099-12-31");
            options.year = y;
            options.month = m;
            options.day = d;
            ++i;
        } else if (!a.empty() && a[0] == '-') {
            Fail("unknown option " + a);
        } else if (haveDir) {
            Fail("only one directory, please (" + a + ")");
        } else {
            options.dir = a;
            haveDir = true;
        }
    }
    // Tested only after the loop, since the directory may stand before, between or after the
    // options.
    if (!haveDir) {
        Usage(stderr);
        platform::ExitProgram(2);
    }

    mkbbs::DemoResult result;
    if (!mkbbs::MakeDemoBbs(options, result)) {
        std::fprintf(stderr, "mkbbs: %s\n", result.error.c_str());
        platform::ExitProgram(1);
    }
    std::printf("Made a demo BBS in %s:\n", result.root.c_str());
    for (const std::string& line : result.made) std::printf("  %s\n", line.c_str());
    std::printf("Its files name drive C:. Set these two for every program that works on it\n"
                "(set -a; . %s/bbs.env; set +a sets them; a copy of the BBS sets its own):\n",
                mkbbs::ShellWord(result.root).c_str());
    for (const std::string& line : result.environment) std::printf("  %s\n", line.c_str());
    // Relies on a successful run having filled at least two entries; the indexing itself checks
    // nothing.
    std::string env = result.environment[0] + " " + result.environment[1];
    // A remote caller's command gets one more setting; with baud 0 it is left out.
    if (options.baud != 0) env += " DOOR_LINE=stdio";
    // The settings are printed without ShellWord around them: quoted as one word, the shell would
    // take the pair for a command name instead of two assignments before the command.
    std::printf("Run the door there with:\n  cd %s && %s %s\n", mkbbs::ShellWord(result.nodeDir).c_str(),
                env.c_str(), mkbbs::ShellWord(Beside("trivolozenda")).c_str());
    std::printf("Or call it over telnet: %s %s --port 2323 here, then telnet localhost 2323 in another terminal.\n",
                mkbbs::ShellWord(Beside("doorhost")).c_str(), mkbbs::ShellWord(result.root).c_str());
    platform::ExitProgram(0);
}
