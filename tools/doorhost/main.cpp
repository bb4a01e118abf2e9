// doorhost: a stand-in for the BBS on Linux, so that anyone can call the
// door. It listens on a TCP port and, for each caller, makes a node
// directory from the demo BBS's drop file, runs the door there with the
// connection as its line, and removes the directory when the call ends.
// A test and demo tool, not a BBS: it asks the caller's name, but writes no
// user records.
#include <arpa/inet.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "doorlayer/exitinfo.h"
#include "platform/commandline.h"
#include "platform/terminal/consoletext.h"
#include "platform/watch/hostlookup.h"
#include "platform/watch/nodelist.h"
#include "tools/doorhost/activation.h"
#include "tools/doorhost/log.h"
#include "tools/doorhost/login.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kExitInfoSize = doorlayer::ExitInfoRecord::kSize;

struct Options {
    std::string bbs;
    std::string bind = "127.0.0.1";
    int port = 2323;
    int nodes = 4;
    std::string line = "telnet";
    unsigned baud = 38400;
    std::string runDir;
    std::string door;
    bool keep = false;
    bool list = false;
    bool login = true;
    int loginTimeout = 60;
};

struct Call {
    int node = 0;
    std::string peer;
    fs::path dir;
    std::string dropFile;  // as doorhost wrote it
};

void Usage(FILE* out) {
    std::fputs(
        "Usage: doorhost BBSDIR [options]\n"
        "Answers callers on a TCP port and runs the door for each, as a BBS would: BBSDIR is a\n"
        "BBS made by mkbbs (BBSDIR/ra, and BBSDIR/node1/EXITINFO.BBS as the caller's drop file).\n"
        "Each call gets a node directory RUNDIR/node<N> with its own EXITINFO.BBS; the directory\n"
        "goes when the call ends. Try it: doorhost BBSDIR --port 2323, then telnet localhost 2323.\n"
        "\n"
        "Options:\n"
        "  --port N       the TCP port (default 2323; 0 picks a free one and prints it)\n"
        "  --bind ADDR    the address to listen on (default 127.0.0.1, this machine only)\n"
        "  --nodes N      calls at once (default 4); callers beyond are told so and let go\n"
        "  --line telnet|socket  how the door speaks to the caller (default telnet)\n"
        "  --baud N       the caller's speed in the drop file (default 38400; 1 to 65535)\n"
        "  --run-dir DIR  where the node directories go (default BBSDIR/doorhost)\n"
        "  --door PATH    the door program (default: trivolozenda beside doorhost)\n"
        "  --keep         keep each node directory after its call\n"
        "  --no-login     no name question: every caller is the template's caller (for scripts)\n"
        "  --login-timeout S  seconds a caller has to answer the name question (default 60)\n"
        "  --list         list the calls of the doorhost listening on --port (or, with BBSDIR or\n"
        "                 --run-dir, of that run directory): each node's caller and minutes left\n"
        "  --help, -h, /? this text;  --version  the version\n"
        "The door gets RA and DOS_DRIVE_C from BBSDIR/bbs.env (as mkbbs writes it), else RA=BBSDIR/ra\n"
        "and the drive mappings doorhost has; DOOR_LINE is telnet:3 (or socket:3), the screen headless.\n"
        "Each caller is asked for a name first: a name in USERS.BBS (any case) is that user in the\n"
        "drop file; no name or an unknown one is a guest. Under socket activation (LISTEN_FDS and\n"
        "LISTEN_PID, as doorhost.socket gives) doorhost answers on the socket handed over.\n"
        "SIGINT or SIGTERM hangs up every call (SIGHUP to each door) and ends doorhost when they have ended.\n"
        "Exit status: 0 after SIGINT or SIGTERM; 2 a usage error, a port that cannot be listened on, or\n"
        "socket activation that hands over no listening TCP socket.\n",
        out);
}

[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "doorhost: %s\nTry 'doorhost --help'.\n", message.c_str());
    std::exit(2);
}

long Number(const std::string& option, const char* text, long lo, long hi) {
    if (text == nullptr) Fail(option + " needs a number");
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi)
        Fail(option + " takes a number from " + std::to_string(lo) + " to " + std::to_string(hi));
    return v;
}

std::string Beside(const std::string& program) {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return program;
    self[n] = '\0';
    std::string path = self;
    return path.substr(0, path.find_last_of('/') + 1) + program;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::string PeerName(const sockaddr_storage& peer) {
    char host[INET6_ADDRSTRLEN] = "?";
    int port = 0;
    if (peer.ss_family == AF_INET) {
        auto* a = reinterpret_cast<const sockaddr_in*>(&peer);
        inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
        port = ntohs(a->sin_port);
    } else if (peer.ss_family == AF_INET6) {
        auto* a = reinterpret_cast<const sockaddr_in6*>(&peer);
        inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
        port = ntohs(a->sin6_port);
    }
    return std::string(host) + ":" + std::to_string(port);
}

// A word as mkbbs writes it in bbs.env: bare, or in single quotes with '\'' for a quote.
std::string ShellUnquote(const std::string& word) {
    std::string out;
    bool quoted = false;
    for (size_t i = 0; i < word.size(); ++i) {
        char c = word[i];
        if (c == '\'') {
            quoted = !quoted;
        } else if (c == '\\' && !quoted && i + 1 < word.size()) {
            out += word[++i];
        } else {
            out += c;
        }
    }
    return out;
}

// NAME=VALUE lines of BBSDIR/bbs.env (RA and DOS_DRIVE_C of a demo BBS).
std::vector<std::pair<std::string, std::string>> BbsSettings(const fs::path& file) {
    std::vector<std::pair<std::string, std::string>> settings;
    std::istringstream in(ReadFile(file));
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        const std::string name = line.substr(0, eq);
        if (name != "RA" && name.rfind("DOS_DRIVE_", 0) != 0) continue;
        settings.emplace_back(name, ShellUnquote(line.substr(eq + 1)));
    }
    return settings;
}

Options ParseOptions(int argc, char** argv) {
    Options o;
    bool haveBbs = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (platform::IsHelpWord(argv[i])) {
            Usage(stdout);
            std::exit(0);
        } else if (platform::IsVersionWord(argv[i])) {
            std::printf("doorhost (bbsfacts) %s\n", platform::SuiteVersion());
            std::exit(0);
        } else if (a == "--port") {
            o.port = static_cast<int>(Number(a, next, 0, 65535));
            ++i;
        } else if (a == "--bind") {
            if (next == nullptr) Fail("--bind needs an address");
            o.bind = next;
            ++i;
        } else if (a == "--nodes") {
            o.nodes = static_cast<int>(Number(a, next, 1, 999));
            ++i;
        } else if (a == "--line") {
            if (next == nullptr || (std::string(next) != "telnet" && std::string(next) != "socket"))
                Fail("--line takes telnet or socket");
            o.line = next;
            ++i;
        } else if (a == "--baud") {
            o.baud = static_cast<unsigned>(Number(a, next, 1, 65535));
            ++i;
        } else if (a == "--run-dir") {
            if (next == nullptr) Fail("--run-dir needs a directory");
            o.runDir = next;
            ++i;
        } else if (a == "--door") {
            if (next == nullptr) Fail("--door needs a program");
            o.door = next;
            ++i;
        } else if (a == "--keep") {
            o.keep = true;
        } else if (a == "--no-login") {
            o.login = false;
        } else if (a == "--login-timeout") {
            o.loginTimeout = static_cast<int>(Number(a, next, 1, 3600));
            ++i;
        } else if (a == "--list") {
            o.list = true;
        } else if (!a.empty() && a[0] == '-') {
            Fail("unknown option " + a);
        } else if (haveBbs) {
            Fail("only one BBS directory, please (" + a + ")");
        } else {
            o.bbs = a;
            haveBbs = true;
        }
    }
    if (!haveBbs && !o.list) {
        Usage(stderr);
        std::exit(2);
    }
    return o;
}

}  // namespace

// --list: the calls of a running doorhost, one line a node, from the node
// directories and what each door tells through its watch socket.
int ListCalls(const Options& o) {
    std::error_code ec;
    std::string runDir, error;
    if (!o.runDir.empty()) {
        runDir = fs::absolute(o.runDir, ec).string();
    } else if (!o.bbs.empty()) {
        runDir = (fs::absolute(o.bbs, ec) / "doorhost").string();
    } else if (!platform::FindDoorhostRunDir(o.port, &runDir, &error)) {
        Fail("--list: " + error);
    }
    for (const std::string& line : platform::NodeCallLines(platform::ListNodeCalls(runDir)))
        std::printf("%s\n", platform::ConsoleEncode(line).c_str());
    return 0;
}

int main(int argc, char** argv) {
    Options o = ParseOptions(argc, argv);
    if (o.list) return ListCalls(o);
    const doorhost::Activation activation = doorhost::TakeActivatedListener();
    if (!activation.error.empty()) {
        doorhost::Log(doorhost::LogLevel::Error, activation.error);
        return 2;
    }
    std::error_code ec;
    const fs::path bbs = fs::absolute(o.bbs, ec);
    // The settings the BBS's files need: bbs.env of a demo BBS, else RA beside it.
    std::vector<std::pair<std::string, std::string>> settings = BbsSettings(bbs / "bbs.env");
    bool haveRa = false;
    for (const auto& setting : settings) haveRa |= setting.first == "RA";
    if (!haveRa) settings.emplace_back("RA", (bbs / "ra").string());
    const fs::path templateDrop = bbs / "node1" / "EXITINFO.BBS";
    std::string drop = ReadFile(templateDrop);
    if (drop.size() != kExitInfoSize)
        Fail(templateDrop.string() + " is not a drop file of " + std::to_string(kExitInfoSize) +
             " bytes (make the BBS with mkbbs)");
    // The caller is remote: the drop file gets the connection speed.
    doorlayer::ExitInfoRecord record;
    std::memcpy(record.data(), drop.data(), kExitInfoSize);
    record.SetBaud(static_cast<uint16_t>(o.baud));
    drop.assign(reinterpret_cast<const char*>(record.data()), kExitInfoSize);
    const fs::path runDir = o.runDir.empty() ? bbs / "doorhost" : fs::absolute(o.runDir, ec);
    fs::create_directories(runDir, ec);
    if (!fs::is_directory(runDir)) Fail("cannot make " + runDir.string());
    const std::string door = o.door.empty() ? Beside("trivolozenda") : o.door;
    if (access(door.c_str(), X_OK) != 0) Fail("cannot run the door " + door);

    int listener = socket(o.bind.find(':') != std::string::npos ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_storage address{};
    socklen_t addressLength = 0;
    if (o.bind.find(':') != std::string::npos) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&address);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<uint16_t>(o.port));
        if (inet_pton(AF_INET6, o.bind.c_str(), &a->sin6_addr) != 1) Fail("--bind: not an address: " + o.bind);
        addressLength = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&address);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<uint16_t>(o.port));
        if (inet_pton(AF_INET, o.bind.c_str(), &a->sin_addr) != 1) Fail("--bind: not an address: " + o.bind);
        addressLength = sizeof *a;
    }
    if (activation.listener < 0 &&
        (bind(listener, reinterpret_cast<sockaddr*>(&address), addressLength) != 0 || listen(listener, 256) != 0))
        Fail("cannot listen on " + o.bind + " port " + std::to_string(o.port) + ": " + std::strerror(errno));
    if (activation.listener >= 0) {  // the socket handed over, in place of our own
        close(listener);
        listener = activation.listener;
    }
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string where = PeerName(address);

    // Children and the end of doorhost arrive as readable signals.
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGCHLD, SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, s);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);

    std::printf("doorhost: listening on %s for %d node%s (%s line); call with: telnet %s %s\n", where.c_str(), o.nodes,
                o.nodes == 1 ? "" : "s", o.line.c_str(), o.bind.c_str(),
                where.substr(where.rfind(':') + 1).c_str());
    std::printf("doorhost: node directories in %s\n", runDir.c_str());
    std::fflush(stdout);

    doorhost::Logins logins({o.login, o.line == "telnet", o.loginTimeout, drop, doorhost::UserbaseName(settings)});
    std::map<pid_t, Call> calls;
    std::vector<bool> busy(static_cast<size_t>(o.nodes) + 1, false);
    bool ending = false;
    while (!ending || !calls.empty()) {
        std::vector<pollfd> polls = {{signalFd, POLLIN, 0}, {ending ? -1 : listener, POLLIN, 0}};
        logins.AddPolls(polls);
        if (poll(polls.data(), polls.size(), logins.TimeoutMs()) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (polls[0].revents & POLLIN) {
            signalfd_siginfo info{};
            if (read(signalFd, &info, sizeof info) == sizeof info && info.ssi_signo != SIGCHLD && !ending) {
                ending = true;
                std::printf("doorhost: ending; hanging up %zu call%s\n", calls.size(), calls.size() == 1 ? "" : "s");
                std::fflush(stdout);
                for (auto& [pid, call] : calls) kill(pid, SIGHUP);
                logins.CloseAll();
            }
            int status = 0;
            pid_t pid;
            while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
                auto it = calls.find(pid);
                if (it == calls.end()) continue;
                Call& call = it->second;
                const std::string back = ReadFile(call.dir / "EXITINFO.BBS");
                const bool written = back.size() == kExitInfoSize && back != call.dropFile;
                std::string how = WIFEXITED(status) ? "exit code " + std::to_string(WEXITSTATUS(status))
                                                    : "killed by signal " + std::to_string(WTERMSIG(status));
                if (!o.keep) fs::remove_all(call.dir, ec);
                std::printf("doorhost: node %d: call from %s ended, %s, drop file %s\n", call.node, call.peer.c_str(),
                            how.c_str(), written ? "written back" : "NOT written back");
                std::fflush(stdout);
                busy[static_cast<size_t>(call.node)] = false;
                calls.erase(it);
            }
        }
        if (!ending && (polls[1].revents & POLLIN)) {
            sockaddr_storage peer{};
            socklen_t peerLength = sizeof peer;
            int connection = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
            // With every node busy the caller is not asked, only told so.
            if (connection >= 0) logins.Add(connection, PeerName(peer), calls.size() < static_cast<size_t>(o.nodes));
        }
        // Callers who have answered the name question (or were not asked) get a node.
        for (doorhost::Caller& caller : logins.Ready(polls, 2)) {
            const int connection = caller.connection;
            const std::string& peerName = caller.peer;
            const std::string& drop = caller.drop;
            int node = 0;
            for (int n = 1; n <= o.nodes && node == 0; ++n)
                if (!busy[static_cast<size_t>(n)]) node = n;
            if (node == 0) {
                std::string busyLine = "All " + std::to_string(o.nodes) + " nodes are busy; please call again later.\r\n";
                send(connection, busyLine.data(), busyLine.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                close(connection);
                std::printf("doorhost: caller %s refused: all %d nodes busy\n", peerName.c_str(), o.nodes);
                std::fflush(stdout);
                continue;
            }
            Call call;
            call.node = node;
            call.peer = peerName;
            call.dir = runDir / ("node" + std::to_string(node));
            call.dropFile = drop;
            fs::remove_all(call.dir, ec);
            fs::create_directories(call.dir, ec);
            if (!WriteFile(call.dir / "EXITINFO.BBS", drop)) {
                std::printf("doorhost: cannot write %s; caller %s let go\n", (call.dir / "EXITINFO.BBS").c_str(),
                            peerName.c_str());
                close(connection);
                continue;
            }
            WriteFile(call.dir / "CALLER.TXT", "peer " + peerName + "\nnode " + std::to_string(node) + "\n");
            std::fflush(stdout);
            pid_t pid = fork();
            if (pid == 0) {
                sigprocmask(SIG_UNBLOCK, &signals, nullptr);
                signal(SIGPIPE, SIG_DFL);
                if (chdir(call.dir.c_str()) != 0) _exit(127);
                int null = open("/dev/null", O_RDONLY);
                dup2(null, 0);
                dup2(2, 1);
                // The caller's connection on descriptor 3, inherited.
                if (connection == 3) {
                    fcntl(3, F_SETFD, 0);
                } else {
                    dup2(connection, 3);
                }
                for (const auto& [name, value] : settings) setenv(name.c_str(), value.c_str(), 1);
                setenv("DOOR_LINE", (o.line + ":3").c_str(), 1);
                setenv("DOOR_SCREEN", "headless", 1);
                unsetenv("DOOR_KEYS");
                execl(door.c_str(), door.c_str(), static_cast<char*>(nullptr));
                _exit(127);
            }
            close(connection);
            if (pid < 0) {
                fs::remove_all(call.dir, ec);
                continue;
            }
            WriteFile(call.dir / "CALLER.TXT",
                      "peer " + peerName + "\nnode " + std::to_string(node) + "\npid " + std::to_string(pid) + "\n");
            std::printf("doorhost: node %d: call from %s in %s (pid %d)\n", node, peerName.c_str(), call.dir.c_str(),
                        static_cast<int>(pid));
            std::fflush(stdout);
            busy[static_cast<size_t>(node)] = true;
            calls.emplace(pid, std::move(call));
        }
    }
    return 0;
}
