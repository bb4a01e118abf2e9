// doorwatch: the sysop's console for a door that has none of its own (a
// node behind a telnet host). It draws the door's local screen, status bar
// included, live on this terminal and sends the keys typed here to the door
// as its local keys: the F-keys, the Alt keys, the cursor keys and text.
// Ctrl-] leaves; the call goes on.
//
//   doorwatch NODE-DIR
//   doorwatch --host PORT N     node N of the doorhost listening on PORT
//   doorwatch --host PORT       that doorhost's calls: caller and minutes left
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/commandline.h"
#include "platform/exit.h"
#include "platform/terminal/consoletext.h"
#include "platform/terminal/renderer.h"
#include "platform/terminal/screen.h"
#include "platform/terminal/terminalkeys.h"
#include "platform/watch/watchclient.h"
#include "platform/watch/watchframe.h"
#include "tools/hostlib/hostlookup.h"
#include "tools/hostlib/hostoptions.h"
#include "tools/hostlib/nodedirectory.h"
#include "tools/hostlib/nodelist.h"

namespace {

const platform::ProgramInfo kInfo{"doorwatch", nullptr,
    "Usage: doorwatch NODE-DIR\n"
    "       doorwatch --host PORT N\n"
    "       doorwatch --host PORT\n"
    "Shows the local screen of the door running in NODE-DIR (the node directory that holds\n"
    "its EXITINFO.BBS), status bar included, live on this terminal, and sends the keys typed\n"
    "here to the door as the sysop's keys: F1-F10, Alt-H, Alt-R, Alt-S, Alt-J, Alt-L, Alt-N,\n"
    "cursor up and down, and text for the security edit. Ctrl-] leaves; the call goes on.\n"
    "Only the user the door runs as may watch it.\n"
    "\n"
    "  NODE-DIR       the door's node directory (it holds doorwatch.sock while the door runs)\n"
    "  --host PORT N  node N of the doorhost that listens on PORT\n"
    "  --host PORT    list that doorhost's calls: each node's caller and minutes left\n"
    "\n"
    "Environment: LC_ALL, LC_CTYPE, LANG (the terminal's character set).\n"
    "Exit status: 0 left or the door ended; 1 usage, no door there, a door of another user,\n"
    "or no terminal.\n"
    "  doorwatch --help, -h, /?   this text        doorwatch --version   the version\n"};
constexpr uint8_t kLeaveKey = 0x1D;  // Ctrl-]

volatile std::sig_atomic_t stopSignal = 0;
int stopPipe[2] = {-1, -1};

extern "C" void OnStop(int sig) {
    stopSignal = sig;
    char b = 1;
    ssize_t ignored = write(stopPipe[1], &b, 1);
    (void)ignored;
}

void Say(std::FILE* stream, std::string_view cp437) {
    std::string text = platform::ConsoleEncode(cp437);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

void Usage(std::FILE* stream) { std::fputs(kInfo.help, stream); }

[[noreturn]] void Fail(const std::string& message, bool usage = false) {
    platform::RunExitRestorers();
    Say(stderr, "\xFE ERROR: " + message);
    if (usage) Usage(stderr);
    platform::ExitProgram(1);
}

// Connects to the door's socket in dir.
int Connect(const std::string& dir) {
    if (chdir(dir.c_str()) != 0) Fail(dir + ": " + std::strerror(errno));
    // The door lets in only its own user, and the keys typed here go only
    // to a door of ours: whoever listens must be our user too.
    const platform::WatchConnection c = platform::ConnectToWatch(platform::kWatchSocketName, geteuid());
    if (c.fd >= 0) return c.fd;
    if (c.otherUser)
        Fail("the door in " + dir + " runs as another user (uid " + std::to_string(c.serverUid) +
             "): watch it as that user");
    if (!c.connected) {
        if (c.error == ENOENT) Fail("no door is running in " + dir + " (no " + platform::kWatchSocketName + ")");
        if (c.error == ECONNREFUSED) Fail("the door in " + dir + " has ended (" + platform::kWatchSocketName + " is stale)");
        if (c.error == EACCES || c.error == EPERM) Fail("the door in " + dir + " runs as another user: not allowed");
    }
    Fail(dir + "/" + platform::kWatchSocketName + ": " + std::strerror(c.error));
}

// A decimal number from 1 to highest, or 0.
long Number(const std::string& text, long highest) {
    long n = 0;
    return hostlib::ParseDecimal(text.c_str(), 1, highest, &n) ? n : 0;
}

bool SendAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything is opened: --help and --version answer and end.
    platform::AnswerHelpAndVersion(argc, argv, kInfo);
    std::string dir;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--host") {
            if (i + 1 >= argc) Fail("--host needs a port", true);
            const std::string portText = argv[i + 1];
            const long port = Number(portText, 65535);
            if (port < 1) Fail("--host: not a port: " + portText, true);
            std::string runDir, error;
            if (!hostlib::FindDoorhostRunDir(static_cast<int>(port), &runDir, &error))
                Fail("--host " + portText + ": " + error);
            // Without a node number: the doorhost's calls, one line each.
            if (i + 2 >= argc) {
                for (const std::string& line : hostlib::NodeCallLines(hostlib::ListNodeCalls(runDir)))
                    Say(stdout, line);
                platform::ExitProgram(0);
            }
            const std::string nodeText = argv[i + 2];
            const long node = Number(nodeText, 999);
            if (node < 1) Fail("--host: not a node number: " + nodeText, true);
            if (!dir.empty()) Fail("one node directory only", true);
            dir = hostlib::NodeDir(runDir, static_cast<int>(node));
            i += 2;
            continue;
        }
        if (!arg.empty() && arg[0] == '-') Fail("unknown option " + arg, true);
        if (!dir.empty()) Fail("one node directory only", true);
        dir = arg;
    }
    if (dir.empty()) Fail("no node directory given", true);

    signal(SIGPIPE, SIG_IGN);
    if (pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) Fail(std::string("pipe: ") + std::strerror(errno));
    struct sigaction action {};
    action.sa_handler = OnStop;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGQUIT}) sigaction(sig, &action, nullptr);

    const int door = Connect(dir);
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) Fail("doorwatch needs a terminal on standard input and output");
    const bool utf8 = platform::LocaleIsUtf8();
    auto keys = platform::TerminalKeys::Open(STDIN_FILENO, utf8);
    if (!keys) Fail("cannot set the terminal's mode");
    platform::TerminalRenderer renderer(STDOUT_FILENO, utf8);
    platform::TextScreen screen;

    std::string received;
    std::string ended;
    bool expectCode = false;  // the key byte after a 0 is a scan code
    while (ended.empty() && !stopSignal) {
        pollfd fds[3] = {{door, POLLIN, 0}, {keys->PollDescriptor(), POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
        if (poll(fds, 3, -1) < 0 && errno != EINTR) Fail(std::string("poll: ") + std::strerror(errno));

        if (fds[0].revents) {
            char buffer[16384];
            ssize_t n = recv(door, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                received.append(buffer, static_cast<size_t>(n));
                // Only the newest whole picture is worth drawing.
                size_t frames = received.size() / platform::kWatchFrameBytes;
                if (frames > 0) {
                    const size_t last = (frames - 1) * platform::kWatchFrameBytes;
                    if (!platform::DecodeWatchFrame(received.data() + last, platform::kWatchFrameBytes, screen))
                        Fail("the door in " + dir + " sent something that is not its screen");
                    received.erase(0, frames * platform::kWatchFrameBytes);
                    renderer.Present(screen);
                }
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                ended = "the door in " + dir + " has ended";
            }
        }

        std::string typed;
        bool leave = false;
        while (!leave && keys->KeyWaiting()) {
            const uint8_t k = keys->ReadKey();
            if (expectCode) {
                expectCode = false;
            } else if (k == 0) {
                expectCode = true;
            } else if (k == kLeaveKey) {
                leave = true;
                break;
            }
            typed += static_cast<char>(k);
        }
        if (!typed.empty() && !SendAll(door, typed)) ended = "the door in " + dir + " has ended";
        if (leave) ended = "left the door in " + dir + "; the call goes on";
        if (keys->Ended()) ended = "the terminal has gone";
    }
    if (ended.empty()) ended = "stopped by a signal; the call goes on";
    close(door);
    platform::RunExitRestorers();
    Say(stdout, "\xFE doorwatch: " + ended);
    platform::ExitProgram(0);
}
