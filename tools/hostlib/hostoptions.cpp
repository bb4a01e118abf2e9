/*
 * Keeps the command-line options as rows of one constant table and answers from it. A parser looks
 * a word up with FindHostOption, hands the row and the following word to CheckHostOptionValue, and
 * gets back a number or a reason to print; ParseDecimal does the number work for that check and
 * can be used alone. The help text is joined from the same rows, so a new option needs one new row
 * and no second list. Nothing here changes after the start.
 */
#include "tools/hostlib/hostoptions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace hostlib {

namespace {

// Serves as the further check in the --line row. The match is exact, so "Telnet" is refused, and
// strcmp needs a text that is not null, which CheckHostOptionValue tests before it calls.
bool IsLineKind(const char* text) { return std::strcmp(text, "telnet") == 0 || std::strcmp(text, "socket") == 0; }

using V = HostValue;

// The table: one row an option, its help lines as --help prints them.
const HostOption kOptions[] = {
    {"--port", V::Number, 0, 65535, "", nullptr,
     "  --port N       the TCP port (default 2323; 0 picks a free one and prints it)\n"},
    {"--bind", V::Text, 0, 0, "--bind needs an address", nullptr,
     "  --bind ADDR    the callers' address (default 127.0.0.1, this machine only): telnet, --ssh\n"
     "                 and --web listen there; under socket activation where the socket handed\n"
     "                 over does, unless --bind is given. The console stays on 127.0.0.1 unless\n"
     "                 --console-bind says otherwise. Each side's address is logged at the start.\n"},
    {"--nodes", V::Number, 1, 1000, "", nullptr,
     "  --nodes N      calls at once (default 4); callers beyond are told so and let go\n"},
    {"--line", V::Text, 0, 0, "--line takes telnet or socket", IsLineKind,
     "  --line telnet|socket  how the door speaks to the caller (default telnet)\n"},
    {"--baud", V::Number, 1, 65535, "", nullptr,
     "  --baud N       the caller's speed in the drop file (default 38400; 1 to 65535)\n"},
    {"--run-dir", V::Text, 0, 0, "--run-dir needs a directory", nullptr,
     "  --run-dir DIR  where the node directories go (default BBSDIR/doorhost)\n"},
    {"--door", V::Text, 0, 0, "--door needs a program", nullptr,
     "  --door PATH    the door program (default: trivolozenda beside doorhost)\n"},
    {"--keep", V::None, 0, 0, "", nullptr, "  --keep         keep each node directory after its call\n"},
    {"--no-login", V::None, 0, 0, "", nullptr,
     "  --no-login     no name question: every caller is the template's caller (for scripts)\n"},
    {"--login-timeout", V::Number, 1, 3600, "", nullptr,
     "  --login-timeout S  seconds a caller has to answer the name question (default 60)\n"},
    {"--per-address", V::Number, 1, 1000, "", nullptr,
     "  --per-address N  callers from one address (an IPv6 address's /64 counts as one) at the\n"
     "                 name question (every side), in the SSH handshake, and as websockets (calls\n"
     "                 too); 4 times as many plain connections to --web (default 4)\n"},
    {"--most-waiting", V::Number, 1, 10000, "", nullptr,
     "  --most-waiting N  callers at the name question at once, from every side (default 32)\n"},
    {"--most-handshakes", V::Number, 1, 10000, "", nullptr,
     "  --most-handshakes N  SSH callers in the handshake at once (default 32)\n"},
    {"--web", V::Number, 0, 65535, "", nullptr,
     "  --web PORT     also serve the caller page (http://ADDR:PORT/) and the line over a websocket\n"
     "                 (subprotocols binary and base64) for web BBS terminals; 0 picks a free port\n"},
    {"--web-dir", V::Text, 0, 0, "--web-dir needs a directory", nullptr,
     "  --web-dir DIR  the caller page's files (default: share/trivolozenda/caller beside bin/)\n"},
    {"--ssh", V::Number, 0, 65535, "", nullptr,
     "  --ssh PORT     also answer SSH callers (ssh -p PORT bbs@ADDR: any user name, no password or an\n"
     "                 empty one, then the name question); 0 picks a free port\n"},
    {"--ssh-key", V::Text, 0, 0, "--ssh-key needs a file", nullptr,
     "  --ssh-key FILE the SSH host key, made (Ed25519, mode 0600) when it is not there\n"
     "                 (default BBSDIR/ssh_host_ed25519_key)\n"},
    {"--console", V::Number, 0, 65535, "--console takes a port from 0 to 65535", nullptr,
     "  --console PORT the sysop's web console (node list, live screens, keys). Its URL carries a\n"
     "                 one-time code, exchanged at the first visit for a session of 12 hours (a cookie\n"
     "                 for this console's port and the session's own path); the URL that works now is\n"
     "                 kept in RUNDIR/console-PORT.url (mode 0600, a new one after each use) and logged\n"
     "                 at start when standard error is a terminal. Without BBSDIR: the console\n"
     "                 alone, for --run-dir DIR or the doorhost listening on --port\n"},
    {"--console-bind", V::Text, 0, 0, "--console-bind needs an address", nullptr,
     "  --console-bind ADDR  the console's address (default 127.0.0.1, whatever --bind says)\n"},
    {"--console-read-only", V::None, 0, 0, "", nullptr,
     "  --console-read-only  the console shows the screens and sends no keys\n"},
    {"--console-origin", V::Text, 0, 0, "--console-origin needs an origin (https://host[:port])", nullptr,
     "  --console-origin URL the origin a reverse proxy serves the console on (https://host[:port]); again\n"
     "                 for more than one\n"},
    {"--console-idle", V::Number, 3, 86400, "--console-idle takes seconds from 3 to 86400", nullptr,
     "  --console-idle SECONDS  a console page silent this long is closed (default 90, 3 to 86400;\n"
     "                 the page says it is there every third of it); when all 32 places are taken, the\n"
     "                 page silent longest, for over half of it, gives its place to a new one\n"},
    {"--console-dir", V::Text, 0, 0, "--console-dir needs a directory", nullptr,
     "  --console-dir DIR    the console page's files (default: share/trivolozenda/console beside bin/)\n"},
    {"--list", V::None, 0, 0, "", nullptr,
     "  --list         list the calls of the doorhost listening on --port (or, with BBSDIR or\n"
     "                 --run-dir, of that run directory): each node's caller, the caller's\n"
     "                 address, the start time and the minutes left\n"},
};

}  // namespace

// The span points at the static table, so it stays valid for the whole run and copies no row.
std::span<const HostOption> HostOptions() { return kOptions; }

// The whole word must match: "--port" finds its row, "--port=2323" and "--por" give null. The
// pointer leads into the static table, so the caller keeps it as long as it likes and never frees
// it.
const HostOption* FindHostOption(std::string_view name) {
    for (const HostOption& option : kOptions)
        if (option.name == name) return &option;
    return nullptr;
}

// *value is written only on success, so a caller's default survives a refused text. A null text is
// refused too, which lets callers pass on a missing argument as it is.
bool ParseDecimal(const char* text, long low, long high, long* value) {
    if (text == nullptr) return false;
    char* end = nullptr;
    // strtol sets errno when a number overflows but does not clear it on success, so an error left
    // by an earlier call would refuse a good number.
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    // With a range of 1 to 1000, an empty text fails because strtol stops where it began, "12x"
    // because text is left after the digits, "1001" because of the range, and a number too large
    // for a long because errno is set.
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high) return false;
    *value = v;
    return true;
}

// What is written depends on the kind: *number only for a valid Number, *why only on a refusal. A
// caller must therefore not read *number after a Text or None option. For None the value is not
// looked at, so the word after a switch is still the caller's to handle.
bool CheckHostOptionValue(const HostOption& option, const char* value, long* number, std::string* why) {
    const std::string name(option.name);
    switch (option.value) {
        case HostValue::None:
            return true;
        case HostValue::Text:
            // The null test has to come first, since the row's check gets the pointer as it is.
            // Without a further check, a Text row accepts even an empty text.
            if (value != nullptr && (option.valid == nullptr || option.valid(value))) return true;
            *why = option.refusal;
            return false;
        case HostValue::Number:
            if (ParseDecimal(value, option.low, option.high, number)) return true;
            // A row's own refusal serves for both a missing and a wrong value: --console says
            // "takes a port from 0 to 65535" either way. With an empty refusal the two differ:
            // --nodes without a value gives "--nodes needs a number", and "--nodes 0" gives
            // "--nodes takes a number from 1 to 1000".
            if (!option.refusal.empty())
                *why = option.refusal;
            else if (value == nullptr)
                *why = name + " needs a number";
            else
                *why = name + " takes a number from " + std::to_string(option.low) + " to " +
                       std::to_string(option.high);
            return false;
    }
    // Reached only by a value outside the enumerators; each case above returns by itself.
    return false;
}

// Each row's help ends with its own newline, so the rows are joined without a separator; a new row
// must end the same way.
std::string HostOptionsHelp() {
    std::string help;
    for (const HostOption& option : kOptions) help += option.help;
    return help;
}

}  // namespace hostlib
