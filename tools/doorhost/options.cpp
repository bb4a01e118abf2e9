#include "tools/doorhost/options.h"

#include <string>

#include "platform/commandline.h"
#include "platform/exit.h"
#include "tools/hostlib/hostoptions.h"

namespace doorhost {

namespace {

// Stores an option checked against the table: value its text, number its
// number.
void TakeOption(Options& o, const std::string& a, const char* value, int number) {
    if (a == "--port") o.port = number;
    if (a == "--bind") o.bind = value, o.bindGiven = true;
    if (a == "--nodes") o.nodes = number;
    if (a == "--line") o.line = value;
    if (a == "--baud") o.baud = static_cast<unsigned>(number);
    if (a == "--run-dir") o.runDir = value;
    if (a == "--door") o.door = value;
    if (a == "--keep") o.keep = true;
    if (a == "--no-login") o.login = false;
    if (a == "--login-timeout") o.loginTimeout = number;
    if (a == "--per-address") o.perAddress = number;
    if (a == "--most-waiting") o.mostWaiting = number;
    if (a == "--most-handshakes") o.mostHandshakes = number;
    if (a == "--web") o.web = number;
    if (a == "--web-dir") o.webDir = value;
    if (a == "--ssh") o.ssh = number;
    if (a == "--ssh-key") o.sshKey = value;
    if (a == "--list") o.list = true;
}

}  // namespace

void Usage(FILE* out) {
    std::fputs(
        "Usage: doorhost BBSDIR [options]\n"
        "Answers callers on a TCP port and runs the door for each, as a BBS would: BBSDIR is a\n"
        "BBS made by mkbbs (BBSDIR/ra, and BBSDIR/node1/EXITINFO.BBS as the caller's drop file).\n"
        "Each call gets a node directory RUNDIR/node<N> with its own EXITINFO.BBS; the directory\n"
        "goes when the call ends. Try it: doorhost BBSDIR --port 2323, then telnet localhost 2323.\n"
        "\n"
        "Options:\n",
        out);
    std::fputs(hostlib::HostOptionsHelp().c_str(), out);
    std::fputs(
        "  --help, -h, /? this text;  --version  the version\n"
        "The door gets RA=BBSDIR/ra and DOS_DRIVE_C=BBSDIR (as BBSDIR/bbs.env sets them), whatever\n"
        "doorhost's own environment says; DOOR_LINE is telnet:3 (or socket:3), the screen headless.\n"
        "A node whose directory still holds a running door (of a doorhost that was killed) is left alone.\n"
        "Each caller is asked for a name first: a name in USERS.BBS (any case) is that user in the\n"
        "drop file; no name or an unknown one is a guest. Under socket activation (LISTEN_FDS and\n"
        "LISTEN_PID, as doorhost.socket gives) doorhost answers on the socket handed over.\n"
        "Log: one line an event on standard error (connections, calls, their ends, refusals, errors),\n"
        "each with its time; under systemd with the journal's <N> priorities instead. Lines a flood\n"
        "repeats are logged 10 times a kind and address in 10 s, then told in one summary line. A log\n"
        "read late never stops doorhost: 256 KB of lines wait, then \"N log lines dropped\".\n"
        "Limits: the soft descriptor limit is raised to the hard one (65,536 at most; the doors get the\n"
        "old one); of it, 64 + 4 a node + --most-waiting are kept for the telnet side, the doors and\n"
        "files; the web side takes half of the rest at most, the SSH side an eighth (each stops taking\n"
        "connections at its share and starts again below it). An SSH caller who does not read costs\n"
        "256 KB + 128 KB + 256 KB at most, whatever its window; a websocket caller 1 MB.\n"
        "Node directories are 0700 and their files 0600, whatever the umask.\n"
        "SIGINT or SIGTERM hangs up every call (SIGHUP to each door) and ends doorhost when they have ended.\n"
        "Exit status: 0 after SIGINT or SIGTERM; 1 a run-time error (no such BBS, a port that cannot be\n"
        "listened on, a door that cannot be run); 2 a usage error, or socket activation that hands over\n"
        "no listening TCP socket.\n",
        out);
}

// A command line doorhost cannot take: the reason and where to look.
[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "doorhost: %s\nTry 'doorhost --help'.\n", message.c_str());
    platform::ExitProgram(2);
}

Options ParseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (platform::IsHelpWord(argv[i])) {
            Usage(stdout);
            platform::ExitProgram(0);
        } else if (platform::IsVersionWord(argv[i])) {
            std::printf("doorhost (bbsfacts) %s\n", platform::SuiteVersion());
            platform::ExitProgram(0);
        } else if (const hostlib::HostOption* option = hostlib::FindHostOption(a); option == nullptr) {
            if (!a.empty() && a[0] == '-') Fail("unknown option " + a);
            if (o.bbsGiven) Fail("only one BBS directory, please (" + a + ")");
            o.bbs = a;
            o.bbsGiven = true;
        } else if (a.starts_with("--console")) {
            const int taken = ParseConsoleOption(argv, i, argc, o.console);
            if (taken < 0) Fail(o.console.error);
            i += taken - 1;
        } else {
            long number = 0;
            std::string why;
            if (!hostlib::CheckHostOptionValue(*option, next, &number, &why)) Fail(why);
            if (option->value != hostlib::HostValue::None) ++i;
            TakeOption(o, a, next, static_cast<int>(number));
        }
    }
    if (o.console.port > 0 && (o.console.port == o.port || o.console.port == o.web || o.console.port == o.ssh))
        Fail("--console needs a port of its own, not the callers' (--port, --web or --ssh)");
    return o;
}

}  // namespace doorhost
