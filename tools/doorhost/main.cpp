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
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "doorlayer/files/exitinfo.h"
#include "platform/clock/realclock.h"
#include "platform/commandline.h"
#include "platform/exit.h"
#include "platform/terminal/consoletext.h"
#include "platform/watch/watchclient.h"
#include "platform/watch/watchframe.h"
#include "tools/doorhost/activation.h"
#include "tools/doorhost/console.h"
#include "tools/doorhost/log.h"
#include "tools/doorhost/login.h"
#include "tools/doorhost/options.h"
#include "tools/doorhost/peer.h"
#include "tools/doorhost/ssh.h"
#include "tools/doorhost/web.h"
#include "tools/screenpng/font.h"
#include "tools/hostlib/hostlookup.h"
#include "tools/hostlib/nodedirectory.h"
#include "tools/hostlib/nodelist.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kExitInfoSize = doorlayer::ExitInfoRecord::kSize;

using doorhost::Fail;
using doorhost::Options;
using doorhost::Usage;

struct Call {
    int node = 0;
    std::string peer;
    fs::path dir;
    std::string dropFile;  // as doorhost wrote it
    std::chrono::steady_clock::time_point started;
};

// A failure while doorhost runs: one log line, exit code 1.
[[noreturn]] void RuntimeError(const std::string& message) {
    doorhost::Log(doorhost::LogLevel::Error, message);
    platform::ExitProgram(1);
}

// A command's failure (--list): one line, exit code 1.
[[noreturn]] void CommandError(const std::string& message) {
    std::fprintf(stderr, "doorhost: %s\n", platform::ConsoleSafeText(message).c_str());
    platform::ExitProgram(1);
}

using doorhost::Log;
using doorhost::LogLevel;
using doorhost::PeerName;

// A path beside doorhost: the door, the pages' files.
std::string Beside(const std::string& path) { return platform::BesideThisProgram(path); }

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Now as ISO 8601 local time with its offset, to the second.
std::string IsoNow() {
    const time_t now = std::time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char text[40];
    size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    const long offset = local.tm_gmtoff / 60, size = offset < 0 ? -offset : offset;
    std::snprintf(text + n, sizeof text - n, "%c%02ld:%02ld", offset < 0 ? '-' : '+', size / 60, size % 60);
    return text;
}

// The caller's name in a drop file, for the log.
std::string CallerName(const std::string& drop) {
    doorlayer::ExitInfoRecord record;
    if (drop.size() != kExitInfoSize) return "";
    std::memcpy(record.data(), drop.data(), kExitInfoSize);
    return platform::ConsoleEncode(record.UserName().view());
}

// The command line: without a BBS the console alone (with --console) or
// the usage; else the options for the host.
Options TakeCommandLine(int argc, char** argv) {
    Options o = doorhost::ParseOptions(argc, argv);
    const bool haveBbs = o.bbsGiven;
    if (!haveBbs && !o.list && o.console.port >= 0) {
        // The console alone, for the node directories of --run-dir or of
        // the doorhost listening on --port.
        std::string runDir, error;
        if (!hostlib::ChooseRunDir(o.runDir, "", o.port, &runDir, &error))
            CommandError("--console: " + error + " (give --run-dir DIR)");
        platform::ExitProgram(doorhost::RunConsoleAlone(o.console, runDir, Beside("../share/trivolozenda/console")));
    }
    if (!haveBbs && !o.list) {
        Usage(stderr);
        platform::ExitProgram(2);
    }
    return o;
}

// --list: the calls of a running doorhost, one line a node, from the node
// directories and what each door tells through its watch socket.
[[noreturn]] void ListCalls(const Options& o) {
    std::string runDir, error;
    if (!hostlib::ChooseRunDir(o.runDir, o.bbs, o.port, &runDir, &error)) CommandError("--list: " + error);
    for (const std::string& line : hostlib::NodeCallLines(hostlib::ListNodeCalls(runDir)))
        std::printf("%s\n", platform::ConsoleEncode(line).c_str());
    platform::ExitProgram(0);
}

// What the host serves: the BBS's settings, the drop file every call starts
// from, where the node directories go and the door to run.
struct Host {
    Options options;
    fs::path bbs;
    std::string drop;
    fs::path runDir;
    std::string door;
    int listener = -1;
    int activated = -1;  // the listening socket handed over by socket activation, or -1
    std::string where;   // the listening address and port
    std::string callers;  // the callers' sides' address: the telnet side's
    platform::RealClock clock;                 // the loop's time-outs (the name question's)
    std::unique_ptr<doorhost::Logins> logins;  // the callers at the name question
    std::unique_ptr<doorhost::WebServer> web;   // with --web
    std::unique_ptr<doorhost::SshServer> ssh;   // with --ssh
    std::string sshKeyLine;                     // its host key, for the log
    std::unique_ptr<doorhost::ConsoleServer> console;  // with --console
    sigset_t signals{};
    int signalFd = -1;
    std::map<pid_t, Call> calls;
    std::vector<bool> busy;
    std::vector<long> foreign;  // a node held by a door doorhost did not start: its pid (-1 unknown), logged once
    bool ending = false;
    int acceptError = 0;  // the last accept's error, logged once
    int spare = -1;       // a descriptor held for taking and letting go a caller when none is left
    std::chrono::steady_clock::time_point acceptPaused{};  // the listener rests until then
    rlimit startLimit{};  // the descriptors' limit doorhost was started with: its doors get it back
};

// The drop file, the run directory and the door, from the BBS directory.
void Prepare(Host& host) {
    const Options& o = host.options;
    std::error_code ec;
    host.bbs = fs::absolute(o.bbs, ec);
    const fs::path& bbs = host.bbs;
    if (!fs::exists(bbs, ec)) RuntimeError("the BBS directory " + bbs.string() + " does not exist");
    if (!fs::is_directory(bbs, ec)) RuntimeError(bbs.string() + " is not a directory (give the BBS's directory)");
    const fs::path templateDrop = bbs / hostlib::NodeDirName(1) / hostlib::kNodeDropFileName;
    if (!fs::is_regular_file(templateDrop, ec))
        RuntimeError(bbs.string() + " holds no drop file node1/EXITINFO.BBS (make the BBS with mkbbs)");
    std::string drop = ReadFile(templateDrop);
    if (drop.size() != kExitInfoSize)
        RuntimeError(templateDrop.string() + " is not a drop file of " + std::to_string(kExitInfoSize) +
                     " bytes (make the BBS with mkbbs)");
    if (!fs::is_directory(bbs / "ra", ec))
        RuntimeError(bbs.string() + " holds no system directory ra (make the BBS with mkbbs)");
    // The caller is remote: the drop file gets the connection speed.
    doorlayer::ExitInfoRecord record;
    std::memcpy(record.data(), drop.data(), kExitInfoSize);
    record.SetBaud(static_cast<uint16_t>(o.baud));
    host.drop.assign(reinterpret_cast<const char*>(record.data()), kExitInfoSize);
    host.runDir = o.runDir.empty() ? fs::path(hostlib::DefaultRunDir(bbs.string())) : fs::absolute(o.runDir, ec);
    fs::create_directories(host.runDir, ec);
    if (!fs::is_directory(host.runDir)) RuntimeError("cannot make " + host.runDir.string() + ": " + ec.message());
    host.door = o.door.empty() ? Beside("trivolozenda") : o.door;
    if (access(host.door.c_str(), X_OK) != 0)
        RuntimeError("cannot run the door " + host.door + ": " + std::strerror(errno));
    host.busy.assign(static_cast<size_t>(o.nodes) + 1, false);
    host.foreign.assign(static_cast<size_t>(o.nodes) + 1, 0);
}

// The listening socket on --bind and --port.
void Listen(Host& host) {
    const Options& o = host.options;
    if (host.activated >= 0) {  // the socket handed over, in place of our own
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        getsockname(host.activated, reinterpret_cast<sockaddr*>(&address), &length);
        host.listener = host.activated;
        host.where = PeerName(address);
        // SSH and the web listen where the socket handed over does, unless --bind says otherwise.
        host.callers = o.bindGiven ? o.bind : host.where.substr(0, host.where.rfind(':'));
        fcntl(host.listener, F_SETFL, fcntl(host.listener, F_GETFL) | O_NONBLOCK);
        return;
    }
    int listener = socket(o.bind.find(':') != std::string::npos ? AF_INET6 : AF_INET,
                          SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0) RuntimeError(std::string("cannot make a socket: ") + std::strerror(errno));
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
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), addressLength) != 0 || listen(listener, 256) != 0)
        RuntimeError("cannot listen on " + o.bind + " port " + std::to_string(o.port) + ": " + std::strerror(errno));
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    host.listener = listener;
    host.where = PeerName(address);
    host.callers = o.bind;
}

// Children and the end of doorhost arrive as readable signals.
void CatchSignals(Host& host) {
    sigemptyset(&host.signals);
    for (int s : {SIGCHLD, SIGINT, SIGTERM, SIGHUP}) sigaddset(&host.signals, s);
    sigprocmask(SIG_BLOCK, &host.signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    host.signalFd = signalfd(-1, &host.signals, SFD_CLOEXEC);
    if (host.signalFd < 0) RuntimeError(std::string("cannot take signals: ") + std::strerror(errno));
}

// SIGINT, SIGTERM or SIGHUP: every call is hung up, and doorhost ends once
// they have ended.
void HangUpAll(Host& host) {
    host.ending = true;
    Log(LogLevel::Info, "ending; hanging up " + std::to_string(host.calls.size()) +
                            (host.calls.size() == 1 ? " call" : " calls"));
    for (auto& [pid, call] : host.calls) kill(pid, SIGHUP);
    host.logins->CloseAll();
}

// The calls whose doors have ended: the drop file's return told, the node
// directory removed and the node free again.
void ReapCalls(Host& host) {
    std::error_code ec;
    int status = 0;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
        auto it = host.calls.find(pid);
        if (it == host.calls.end()) continue;
        Call& call = it->second;
        const std::string back = ReadFile(call.dir / hostlib::kNodeDropFileName);
        const bool written = back.size() == kExitInfoSize && back != call.dropFile;
        std::string how = WIFEXITED(status) ? "exit code " + std::to_string(WEXITSTATUS(status))
                                            : "killed by signal " + std::to_string(WTERMSIG(status));
        if (!host.options.keep) fs::remove_all(call.dir, ec);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - call.started).count();
        char duration[32];
        std::snprintf(duration, sizeof duration, "%.1f s", seconds);
        Log(written ? LogLevel::Info : LogLevel::Warning,
            "node " + std::to_string(call.node) + ": call from " + call.peer + " ended after " + duration + ", " +
                how + ", drop file " + (written ? "written back" : "NOT written back"));
        host.busy[static_cast<size_t>(call.node)] = false;
        host.calls.erase(it);
    }
}

// The door process that still runs in a node directory doorhost did not
// start it in (an earlier doorhost's call): CALLER.TXT's pid when that
// process is there, -1 when only the door's watch socket answers, 0 when
// nothing runs there.
long DoorStillIn(const fs::path& dir) {
    std::error_code ec;
    if (!fs::exists(dir, ec)) return 0;
    const long pid = hostlib::ReadCallerFile(dir.string()).pid;
    if (pid > 0) {
        const std::string proc = "/proc/" + std::to_string(pid) + "/cwd";
        char cwd[PATH_MAX];
        ssize_t n = readlink(proc.c_str(), cwd, sizeof cwd - 1);
        if (n > 0) {
            cwd[n] = '\0';
            if (fs::equivalent(fs::path(cwd), dir, ec)) return pid;  // the same directory, by any path
        } else if (errno == EACCES && kill(static_cast<pid_t>(pid), 0) == 0) {
            return pid;  // a process we may not look at: taken to be the door
        }
    }
    // A door that runs there answers on its watch socket.
    // Whoever serves it, a door of any user holds the node.
    const platform::WatchConnection c =
        platform::ConnectToWatch((dir / platform::kWatchSocketName).string(), geteuid());
    if (c.fd >= 0) close(c.fd);
    return c.connected ? -1 : 0;
}

// The first free node, or 0 when every node is busy: a node is free when
// doorhost has no call on it and no earlier doorhost's door still runs in
// its directory (that call goes on there, and its drop file must stay).
int FreeNode(Host& host) {
    for (int n = 1; n <= host.options.nodes; ++n) {
        const size_t i = static_cast<size_t>(n);
        if (host.busy[i]) continue;
        const fs::path dir = hostlib::NodeDir(host.runDir.string(), n);
        const long door = DoorStillIn(dir);
        if (door == 0) {
            host.foreign[i] = 0;
            return n;
        }
        if (host.foreign[i] != door) {
            host.foreign[i] = door;
            Log(LogLevel::Warning, "node " + std::to_string(n) + ": " + dir.string() + " still holds a running door" +
                                       (door > 0 ? " (pid " + std::to_string(door) + ")" : "") +
                                       " that this doorhost did not start; the node is left to it");
        }
    }
    return 0;
}

// The door's process for a call: in its node directory, with exactly its
// standard descriptors and the caller's connection on descriptor 3, and the
// BBS's settings. Returns in the child only if something fails.
void RunDoor(const Host& host, const Call& call, int connection) {
    sigprocmask(SIG_UNBLOCK, &host.signals, nullptr);
    signal(SIGPIPE, SIG_DFL);
    // The door's files in the node directory are the caller's: no one else's to read.
    umask(077);
    if (host.startLimit.rlim_cur != 0) setrlimit(RLIMIT_NOFILE, &host.startLimit);
    if (chdir(call.dir.c_str()) != 0) return;
    // The caller's connection on descriptor 3, inherited.
    if (connection == 3) {
        if (fcntl(3, F_SETFD, 0) != 0) return;
    } else if (dup2(connection, 3) != 3) {
        return;
    }
    int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0 || dup2(null, 0) != 0) return;
    dup2(2, 1);
    // Nothing else of doorhost's (nor of whoever started it) reaches the door.
    close_range(4, ~0U, 0);
    // The BBS is the one named on the command line, whatever RA says here.
    setenv("RA", (host.bbs / "ra").c_str(), 1);
    setenv("DOS_DRIVE_C", host.bbs.c_str(), 1);
    setenv("DOOR_LINE", (host.options.line + ":3").c_str(), 1);
    setenv("DOOR_SCREEN", "headless", 1);
    unsetenv("DOOR_KEYS");
    execl(host.door.c_str(), host.door.c_str(), static_cast<char*>(nullptr));
}

// The node directory's CALLER.TXT: who calls, on which node, since when,
// and (once it runs) the door's process.
bool WriteCallerFile(const Call& call, const std::string& start, pid_t pid) {
    return hostlib::WriteCallerFile(call.dir.string(), {call.peer, call.node, start, pid});
}

// A caller on connection from peerName: a node directory with the drop file,
// and the door started there; or told that every node is busy.
void StartCall(Host& host, int connection, const std::string& peerName, const std::string& drop) {
    std::error_code ec;
    const int node = FreeNode(host);
    if (node == 0) {
        std::string busyLine = "All " + std::to_string(host.options.nodes) + " nodes are busy; please call again later.\r\n";
        send(connection, busyLine.data(), busyLine.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        close(connection);
        Log(LogLevel::Warning,
            "caller " + peerName + " refused: all " + std::to_string(host.options.nodes) + " nodes busy");
        return;
    }
    Call call;
    call.node = node;
    call.peer = peerName;
    call.dir = hostlib::NodeDir(host.runDir.string(), node);
    call.dropFile = drop;
    call.started = std::chrono::steady_clock::now();
    const std::string start = IsoNow();
    const std::string where = "node " + std::to_string(node) + ": ";
    fs::remove_all(call.dir, ec);
    fs::create_directories(host.runDir, ec);
    // The directory holds the caller's user record: 0700 and 0600 whatever the umask.
    if (!hostlib::MakeNodeDir(call.dir.string()) ||
        !hostlib::WriteNodeFile((call.dir / hostlib::kNodeDropFileName).string(), call.dropFile) ||
        !WriteCallerFile(call, start, 0)) {
        Log(LogLevel::Error, where + "cannot write the drop file in " + call.dir.string() + "; caller " + peerName +
                                 " let go");
        close(connection);
        fs::remove_all(call.dir, ec);
        return;
    }
    pid_t pid = fork();
    if (pid == 0) {
        RunDoor(host, call, connection);
        _exit(127);
    }
    close(connection);
    if (pid < 0) {
        Log(LogLevel::Error, where + "cannot start the door: " + std::strerror(errno) + "; caller " + peerName +
                                 " let go");
        fs::remove_all(call.dir, ec);
        return;
    }
    if (!WriteCallerFile(call, start, pid))
        Log(LogLevel::Warning, where + "cannot write " + (call.dir / hostlib::kCallerFileName).string());
    Log(LogLevel::Info, where + "call from " + peerName + ", caller " + CallerName(call.dropFile) + ", in " +
                            call.dir.string() + " (pid " + std::to_string(pid) + ")");
    host.busy[static_cast<size_t>(node)] = true;
    host.calls.emplace(pid, std::move(call));
}

// accept failed: logged once while the same error lasts. Out of
// descriptors, the spare one makes room to take the waiting caller and let
// it go (the listener would stay readable, a spin, with the caller in it);
// without the spare, the listener rests a little while the calls go on.
void AcceptFailed(Host& host, int error) {
    if (error != host.acceptError)
        Log(LogLevel::Error, std::string("cannot take a caller: ") + std::strerror(error));
    host.acceptError = error;
    if (error != EMFILE && error != ENFILE && error != ENOBUFS && error != ENOMEM) return;
    if (host.spare >= 0 && (error == EMFILE || error == ENFILE)) {
        close(host.spare);
        const int shed = accept4(host.listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (shed >= 0) {
            LogRepeated(LogLevel::Warning, "every address", "dropped", "connections",
                        "a caller dropped: doorhost has no descriptor left");
            close(shed);
        }
        host.spare = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (shed >= 0) return;
    }
    host.acceptPaused = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
}

// The telnet callers waiting on the listener, a batch at a time.
void AcceptCallers(Host& host) {
    if (host.spare < 0) host.spare = open("/dev/null", O_RDONLY | O_CLOEXEC);
    for (int i = 0; i < 32; ++i) {
        sockaddr_storage peer{};
        socklen_t peerLength = sizeof peer;
        const int connection =
            accept4(host.listener, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
        if (connection < 0) {
            if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED)
                AcceptFailed(host, errno);
            return;
        }
        host.acceptError = 0;
        const std::string peerName = PeerName(peer);
        doorhost::LogRepeated(LogLevel::Info, doorhost::PeerSource(peerName), "took", "connections",
                              "connection from " + peerName);
        // With every node busy the caller is not asked, only told so.
        host.logins->Add(connection, peerName, [&host] { return FreeNode(host) != 0; });
    }
}

// Milliseconds the loop may wait: for the name question's times, the log's
// summaries and a listener at rest; a second at most, as the web and SSH
// sides' lines start summaries the loop does not hear of.
int WaitMs(Host& host) {
    int ms = 1000;
    const int question = host.logins->TimeoutMs();
    auto sooner = [&ms](int other) {
        if (other >= 0 && other < ms) ms = other;
    };
    sooner(question);
    sooner(doorhost::LogRepeatedSummaries());
    const auto now = std::chrono::steady_clock::now();
    if (host.acceptPaused > now)
        sooner(static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(host.acceptPaused - now).count()));
    return ms;
}

// Answers callers until a signal ends doorhost and its calls have ended.
void Serve(Host& host) {
    while (!host.ending || !host.calls.empty()) {
        const int timeout = WaitMs(host);
        const bool resting = host.acceptPaused > std::chrono::steady_clock::now();
        std::vector<pollfd> polls = {{host.signalFd, POLLIN, 0},
                                     {host.ending || resting ? -1 : host.listener, POLLIN, 0},
                                     {host.web ? host.web->ReadyDescriptor() : -1, POLLIN, 0},
                                     {host.ssh ? host.ssh->ReadyDescriptor() : -1, POLLIN, 0}};
        host.logins->AddPolls(polls);
        if (poll(polls.data(), polls.size(), timeout) < 0) {
            if (errno == EINTR) continue;
            RuntimeError(std::string("cannot wait for callers: ") + std::strerror(errno));
        }
        if (polls[0].revents & POLLIN) {
            signalfd_siginfo info{};
            if (read(host.signalFd, &info, sizeof info) == sizeof info && info.ssi_signo != SIGCHLD && !host.ending)
                HangUpAll(host);
            ReapCalls(host);
        }
        if (!host.ending && (polls[1].revents & POLLIN)) AcceptCallers(host);
        // A web caller's connection is one end of a socket pair, the web side bridges the other.
        if (polls[2].revents & POLLIN) {
            for (const doorhost::WebCaller& caller : host.web->TakeCallers()) {
                if (host.ending) {
                    close(caller.connection);
                    continue;
                }
                doorhost::LogRepeated(LogLevel::Info, doorhost::PeerSource(caller.peer), "took", "web connections",
                                      "connection from " + caller.peer + " (web " + caller.kind + ")");
                host.logins->Add(caller.connection, caller.peer, [&host] { return FreeNode(host) != 0; });
            }
        }
        // So is an SSH caller's, whose channel the SSH side bridges.
        if (polls[3].revents & POLLIN) {
            for (const doorhost::SshCaller& caller : host.ssh->TakeCallers()) {
                if (host.ending) {
                    close(caller.connection);
                    continue;
                }
                doorhost::LogRepeated(LogLevel::Info, doorhost::PeerSource(caller.peer), "took", "ssh connections",
                                      "connection from " + caller.peer + " (ssh, terminal " + caller.terminal + ")");
                host.logins->Add(caller.connection, caller.peer, [&host] { return FreeNode(host) != 0; });
            }
        }
        // Callers who have answered the name question (or were not asked) get a node.
        for (doorhost::Caller& caller : host.logins->Ready(polls, 4))
            StartCall(host, caller.connection, caller.peer, caller.drop);
    }
}

// The descriptors doorhost takes at most, when the hard limit allows.
constexpr long kMostDescriptors = 65536;

// The soft limit of descriptors raised to the hard limit (up to
// kMostDescriptors): the usual soft 1,024 is there for programs that use
// select(), and doorhost polls. Every side's share grows with it.
void RaiseDescriptorLimit(Host& host) {
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) != 0) return;
    host.startLimit = r;
    const rlim_t want = r.rlim_max == RLIM_INFINITY ? kMostDescriptors : std::min<rlim_t>(r.rlim_max, kMostDescriptors);
    if (r.rlim_cur != RLIM_INFINITY && r.rlim_cur < want) {
        r.rlim_cur = want;
        setrlimit(RLIMIT_NOFILE, &r);
    }
}

// The descriptors the web and SSH sides may hold: shares of the process's
// limit, so that a flood on either never takes what the telnet side, the name
// question and the doors need (what is left: the callers at the question,
// the calls, and some for files and the log).
struct DescriptorShares {
    int web = 0;       // the web library's descriptors
    int sshCalls = 0;  // SSH connections, each of two descriptors at most
};
DescriptorShares SharesOfDescriptors(const Options& o) {
    rlimit r{};
    long limit = 1024;
    if (getrlimit(RLIMIT_NOFILE, &r) == 0)
        limit = r.rlim_cur == RLIM_INFINITY ? kMostDescriptors
                                            : static_cast<long>(std::min<rlim_t>(r.rlim_cur, kMostDescriptors));
    const long reserve = 64 + 4L * o.nodes + o.mostWaiting + (o.console.port >= 0 ? 64 : 0);
    const long rest = std::max(0L, limit - reserve);
    return {static_cast<int>(std::max(32L, rest / 2)), static_cast<int>(std::max(8L, rest / 8))};
}

// --web: the caller page's server, in a thread of its own that hands the
// host its callers. Started after the signals are blocked, so that the
// thread never takes one.
void StartWeb(Host& host) {
    const Options& o = host.options;
    doorhost::WebSettings settings;
    settings.bind = host.callers;
    settings.port = o.web;
    settings.root = o.webDir.empty() ? Beside("../share/trivolozenda/caller") : o.webDir;
    settings.fontPath = screenpng::kDefaultFontPath;
    settings.telnetLine = o.line == "telnet";
    settings.nameQuestion = o.login;
    settings.mostSessions = o.nodes + 16;
    settings.perAddress = o.perAddress;
    settings.mostDescriptors = SharesOfDescriptors(o).web;
    std::string error;
    host.web = doorhost::WebServer::Start(settings, &error);
    if (!host.web) RuntimeError(error);
}

// --ssh: the SSH server, in a thread of its own as the web side is; its host
// key's fingerprint goes to the log, for callers to check.
void StartSsh(Host& host) {
    const Options& o = host.options;
    doorhost::SshSettings settings;
    settings.bind = host.callers;
    settings.port = o.ssh;
    settings.hostKeyPath = o.sshKey.empty() ? (host.bbs / "ssh_host_ed25519_key").string()
                                            : fs::absolute(o.sshKey).string();
    settings.telnetLine = o.line == "telnet";
    settings.nameQuestion = o.login;
    // The handshake gets no longer than the name question, and 20 s at most.
    settings.handshakeSeconds = std::min(o.loginTimeout, 20);
    settings.mostHandshakes = o.mostHandshakes;
    settings.perAddress = o.perAddress;
    settings.mostConnections = SharesOfDescriptors(o).sshCalls;
    std::string error;
    host.ssh = doorhost::SshServer::Start(settings, &error);
    if (!host.ssh) RuntimeError(error);
    host.sshKeyLine = std::string("ssh host key ") + settings.hostKeyPath + (host.ssh->KeyMade() ? " (made now)" : "") +
                      ": " + host.ssh->KeyKind() + " key fingerprint " + host.ssh->Fingerprint();
}

// Where a caller on this machine calls a side listening on address: every
// address is reached through localhost.
std::string CallHost(const std::string& address) {
    return address == "0.0.0.0" || address == "::" ? "localhost" : address;
}

// Each callers' side's address, once every side listens: nothing is logged
// as listening before doorhost knows that it will answer there.
void LogListening(const Host& host) {
    const Options& o = host.options;
    const std::string port = host.where.substr(host.where.rfind(':') + 1);
    Log(LogLevel::Info, "listening on " + host.where + " for " + std::to_string(o.nodes) +
                            (o.nodes == 1 ? " node" : " nodes") + " (" + o.line + " line); call with: telnet " +
                            CallHost(host.callers) + " " + port);
    const std::string& a = host.callers;
    if (host.web)
        Log(LogLevel::Info, "caller page on http://" + (a.find(':') != std::string::npos ? "[" + a + "]" : a) + ":" +
                                std::to_string(host.web->Port()) + "/");
    if (host.ssh) {
        Log(LogLevel::Info, host.sshKeyLine);
        const std::string sshPort = std::to_string(host.ssh->Port());
        Log(LogLevel::Info, "ssh callers on " + a + " port " + sshPort + "; call with: ssh -p " + sshPort + " bbs@" +
                                CallHost(a));
    }
}

// Descriptors 0 to 2 open (on /dev/null when doorhost got them closed), so
// that no socket of ours takes one of their numbers.
void OpenStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0) continue;
        int null = open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    OpenStandardDescriptors();
    Host host;
    host.options = TakeCommandLine(argc, argv);
    if (host.options.list) ListCalls(host.options);
    const doorhost::Activation activation = doorhost::TakeActivatedListener();
    if (!activation.error.empty()) {
        Log(LogLevel::Error, activation.error);
        platform::ExitProgram(2);
    }
    host.activated = activation.listener;
    Prepare(host);
    RaiseDescriptorLimit(host);
    Listen(host);
    const Options& options = host.options;
    host.logins = std::make_unique<doorhost::Logins>(doorhost::Logins::Settings{
        options.login, options.line == "telnet", options.loginTimeout, host.drop,
        doorhost::UserbaseName({{"RA", (host.bbs / "ra").string()}, {"DOS_DRIVE_C", host.bbs.string()}}),
        options.mostWaiting, options.perAddress, &host.clock});
    CatchSignals(host);
    const Options& o = host.options;
    if (o.web >= 0) StartWeb(host);
    if (o.ssh >= 0) StartSsh(host);
    if (o.console.port >= 0) {
        const int callers = std::stoi(host.where.substr(host.where.rfind(':') + 1));
        if (o.console.port == callers) RuntimeError("--console: the callers' port " + host.where + " is not the console's");
        std::string error;
        host.console = doorhost::StartConsole(o.console, host.runDir.string(), Beside("../share/trivolozenda/console"), &error);
        if (!host.console) RuntimeError(error);
    }
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    const DescriptorShares shares = SharesOfDescriptors(o);
    Log(LogLevel::Info, "descriptors: " + doorhost::Thousands(static_cast<size_t>(limit.rlim_cur)) + " (the web side " +
                            doorhost::Thousands(static_cast<size_t>(shares.web)) + " at most, the SSH side " +
                            doorhost::Thousands(static_cast<size_t>(shares.sshCalls)) + " connections)");
    LogListening(host);
    Log(LogLevel::Info, "node directories in " + host.runDir.string());
    Serve(host);
    if (host.web) host.web->Stop();
    if (host.ssh) host.ssh->Stop();
    if (host.console) host.console->Stop();
    platform::ExitProgram(0);
}
