// SSH callers of doorhost against telnet callers, in one run:
//  - key latency: a caller's Space at a page prompt of the real door to the
//    first byte of the next page, over SSH (a libssh client, TERM ansi) and
//    over telnet (code page 437 both), beside a plain echo over loopback TCP;
//  - output rate: 1 MB of ANSI art from a door that sends it at once, to an
//    SSH caller and to a telnet caller;
//  - memory: doorhost's resident size with 200 SSH callers idle at the name
//    question, against doorhost alone.
//
//   sshbench [CALLS]    (default 40 calls for the latencies, two prompts each)
#include <libssh/libssh.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/keylatency/demohost.h"
#include "bench/keylatency/echo.h"
#include "bench/keylatency/telnetcaller.h"

namespace {

using bench::Clock;

// Runs doorhost three times, each time on a new demo BBS: for prompt latencies, for output rate
// and for resident memory. Host owns the process and its directory; its ports are valid once Start
// has returned true, and main stops one host before it starts the next. SshCall and TelnetCall
// append latencies to vectors that main passes in, while SshOutput and TelnetOutput return seconds
// and count bytes. main holds all figures back and prints them together at the end. Ms gives the
// milliseconds since a point in time, on which these timings rest.
double Ms(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

// doorhost on a fresh demo BBS with telnet and SSH ports.
struct Host {
    std::string root;
    // -1 means that no process is running, and Stop then does nothing.
    pid_t pid = -1;
    int telnetPort = 0, sshPort = 0;
    std::thread drain;

    // Makes the BBS with mkbbs, starts doorhost with its output on a pipe, and reads that output
    // until the ports are known. The extra options are added after the common ones.
    bool Start(const std::string& name, const std::vector<std::string>& extra) {
        const std::string bin = bench::BinDir();
        std::string pattern = "/tmp/" + name + "-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) return false;
        root = pattern;
        if (std::system((bin + "mkbbs " + root + "/bbs > /dev/null").c_str()) != 0) return false;
        int out[2];
        // With O_CLOEXEC both pipe ends close in the child at exec. The copies dup2 makes on 1 and
        // 2 do not inherit the flag, so doorhost keeps its output.
        if (pipe2(out, O_CLOEXEC) != 0) return false;
        // Port 0 lets the system choose free ports; the numbers chosen are read from doorhost's
        // output below.
        std::vector<std::string> args = {"doorhost", root + "/bbs", "--port", "0", "--ssh", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            dup2(out[1], 2);
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv((bin + "doorhost").c_str(), argv.data());
            // Reached only when execv fails. _exit leaves out the exit handlers and the stdio
            // buffers copied from the parent, which exit would run and flush a second time.
            _exit(127);
        }
        // While the parent held its own write end, read would never report the end of output if
        // doorhost died early, and the loop below would hang.
        close(out[1]);
        std::string text;
        // The output can arrive in pieces, so it is gathered until this phrase shows up; the port
        // lines are looked for only after that. An end of output before then makes Start fail.
        while (text.find("node directories") == std::string::npos) {
            char buffer[4096];
            const ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n <= 0) return false;
            text.append(buffer, static_cast<size_t>(n));
        }
        // The offsets 10 and 30 are the lengths of the phrases searched for, so atoi starts at the
        // first digit of the port and stops after the last.
        telnetPort = std::atoi(text.c_str() + text.find("127.0.0.1:") + 10);
        sshPort = std::atoi(text.c_str() + text.find("ssh callers on 127.0.0.1 port ") + 30);
        // Somebody must go on reading, or doorhost would block on a full pipe in the middle of a
        // measurement. The thread gets its own copy of the descriptor and closes it when the
        // output ends.
        drain = std::thread([fd = out[0]] {
            char buffer[4096];
            while (read(fd, buffer, sizeof buffer) > 0) {
            }
            close(fd);
        });
        return true;
    }
    // The process is ended and reaped first; the drain thread can finish only when the pipe's
    // writers are gone, so it is joined after that. Then the directory goes. Resetting pid makes a
    // second call harmless.
    void Stop() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        drain.join();
        std::system(("rm -rf " + root).c_str());
        pid = -1;
    }
    // Reads the VmRSS line that Linux gives in /proc, in kB. The label is 6 characters long and
    // atol skips the blanks after it; 0 means that the line was not found.
    long RssKb() const {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
        return 0;
    }
};

// One SSH connection with its shell channel. It owns both handles: the destructor frees the
// channel before the session it belongs to, and the null checks cover a Call that stopped halfway.
struct SshCaller {
    ssh_session session = nullptr;
    ssh_channel channel = nullptr;
    ~SshCaller() {
        if (channel != nullptr) ssh_channel_free(channel);
        if (session != nullptr) {
            ssh_disconnect(session);
            ssh_free(session);
        }
    }
    // Connects, logs in without a password or key, and opens a shell on an 80 by 24 terminal. Each
    // step needs the one before, so the first failure returns false and the destructor frees what
    // was made.
    bool Call(int port, const char* term) {
        session = ssh_new();
        const unsigned p = static_cast<unsigned>(port);
        const int verbosity = SSH_LOG_NOLOG;
        ssh_options_set(session, SSH_OPTIONS_HOST, "127.0.0.1");
        ssh_options_set(session, SSH_OPTIONS_PORT, &p);
        ssh_options_set(session, SSH_OPTIONS_USER, "bbs");
        ssh_options_set(session, SSH_OPTIONS_LOG_VERBOSITY, &verbosity);
        ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
        // As OpenSSH's client does for a terminal session.
        const int one = 1;
        // Turns off Nagle's delay, so the small packet with the Space is not held back to wait for
        // an acknowledgement.
        ssh_options_set(session, SSH_OPTIONS_NODELAY, &one);
        if (ssh_connect(session) != SSH_OK || ssh_userauth_none(session, nullptr) != SSH_AUTH_SUCCESS) return false;
        channel = ssh_channel_new(session);
        return ssh_channel_open_session(channel) == SSH_OK &&
               ssh_channel_request_pty_size(channel, term, 80, 24) == SSH_OK &&
               ssh_channel_request_shell(channel) == SSH_OK;
    }
    // What comes within timeoutMs (-1 at the channel's end).
    int Read(std::string& into, int timeoutMs) {
        char buffer[32768];
        const int n = ssh_channel_read_timeout(channel, buffer, sizeof buffer, 0, timeoutMs);
        if (n > 0) into.append(buffer, static_cast<size_t>(n));
        // A result of 0 is passed on as mere quiet while the channel is open, but becomes -1 at
        // its end. Callers can thus loop through pauses and stop on a negative value.
        if (n < 0 || (n == 0 && ssh_channel_is_eof(channel))) return -1;
        return n;
    }
};

// One SSH call through the door's two pages: the latencies of its prompts.
// A prompt is answered after 30 ms of quiet, at a door asleep in its key wait.
void SshCall(int port, std::vector<double>& latencies) {
    SshCaller caller;
    if (!caller.Call(port, "ansi")) return;
    std::string data;
    int answered = 0;
    Clock::time_point last = Clock::now();
    while (answered < 2) {
        const size_t before = data.size();
        if (caller.Read(data, 5) < 0) return;
        if (data.size() > before) last = Clock::now();
        size_t prompts = 0;
        // The whole text is searched again each time, so a prompt split over two reads is found
        // once its rest has come. A count above answered means a prompt still open: with one
        // answered, the second Space waits for the second prompt.
        for (size_t a = data.find("you have to press"); a != std::string::npos; a = data.find("you have to press", a + 1))
            ++prompts;
        if (prompts > static_cast<size_t>(answered) && Ms(last) >= 30) {
            ++answered;
            // The clock starts before the write, so sending the key is part of the latency.
            const auto pressed = Clock::now();
            ssh_channel_write(caller.channel, " ", 1);
            std::string next;
            // A second without data only repeats the read; the end of the channel leaves the
            // function without recording this prompt.
            while (next.empty())
                if (caller.Read(next, 1000) < 0) return;
            latencies.push_back(Ms(pressed));
            // The first bytes may already hold part of the next prompt, so they join the text that
            // is searched.
            data += next;
            last = Clock::now();
        }
    }
}

// The telnet counterpart of SshCall. The first loop runs until two prompts are answered, calling
// AnswerPrompt even when the 5 ms poll brought nothing, since a quiet spell has to be noticed too.
// The second loop waits for the page after the last key. Both share one limit of 60 seconds from
// the start, and the latencies that the caller object collected are copied out at the end.
void TelnetCall(int port, std::vector<double>& latencies) {
    bench::TelnetCaller caller(bench::ConnectLoopback(port));
    caller.waitQuiet = true;
    const auto start = Clock::now();
    while (!caller.ended && caller.promptsAnswered < 2 && Ms(start) < 60000) {
        pollfd p{caller.fd, POLLIN, 0};
        if (poll(&p, 1, 5) > 0) caller.Readable(true);
        caller.AnswerPrompt();
    }
    // The second page's first byte.
    while (!caller.ended && caller.waitingForNextPage && Ms(start) < 60000) {
        pollfd p{caller.fd, POLLIN, 0};
        if (poll(&p, 1, 1000) > 0) caller.Readable(false);
    }
    latencies.insert(latencies.end(), caller.latenciesMs.begin(), caller.latenciesMs.end());
}

// 1 MB of ANSI art: colour changes, cursor moves and code page 437 blocks.
std::string AnsiArt(size_t bytes) {
    std::string art;
    // A fixed seed makes the same art in each run, so figures of different runs compare.
    unsigned seed = 12345;
    // The comma steps the seed first and then returns its bits 16 to 30, a value from 0 to 32767.
    // Unsigned arithmetic wraps round, so the multiplication may overflow.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    const char blocks[] = {char(0xDB), char(0xDC), char(0xDF), char(0xB0), char(0xB1), char(0xB2), ' '};
    while (art.size() < bytes) {
        // About one line in eight first moves the cursor to the start of a row from 1 to 24.
        if (next() % 8 == 0) art += "\x1b[" + std::to_string(1 + next() % 24) + ";1H";
        for (int column = 0; column < 79;) {
            art += "\x1b[" + std::to_string(next() % 2) + ";" + std::to_string(30 + next() % 8) + ";" +
                   std::to_string(40 + next() % 8) + "m";
            // A colour lasts for 1 to 12 cells but stops at column 79, so a line leaves the last
            // of 80 columns free and does not wrap.
            for (int i = 0, run = 1 + int(next() % 12); i < run && column < 79; ++i, ++column)
                art += blocks[next() % sizeof blocks];
        }
        art += "\n\r";
    }
    // The last line usually goes past the goal; cutting it gives exactly the size asked for, even
    // in the middle of an escape sequence.
    art.resize(bytes);
    return art;
}

// Seconds from the call's first byte to its last, and the bytes that came.
double TelnetOutput(int port, size_t* bytes) {
    const int fd = bench::ConnectLoopback(port);
    char buffer[65536];
    Clock::time_point first;
    *bytes = 0;
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        // The count is still 0 only at the first data, so connecting and starting the door are not
        // in the time.
        if (*bytes == 0) first = Clock::now();
        *bytes += static_cast<size_t>(n);
    }
    close(fd);
    return Ms(first) / 1000;
}

double SshOutput(int port, size_t* bytes) {
    SshCaller caller;
    *bytes = 0;
    // A failed call returns 0 seconds, which main leaves out of the rates.
    if (!caller.Call(port, "ansi")) return 0;
    Clock::time_point first;
    std::string data;
    // Pauses return 0 and keep the loop going; it ends when the door hangs up and the channel
    // closes. data is cleared each turn, so its size is what the last read brought.
    while (caller.Read(data, 5000) >= 0) {
        if (*bytes == 0 && !data.empty()) first = Clock::now();
        *bytes += data.size();
        data.clear();
    }
    return Ms(first) / 1000;
}

}  // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::atoi(argv[1]) : 40;
    signal(SIGPIPE, SIG_IGN);

    // Key latency: both kinds of caller at the same doorhost, taking turns.
    Host pages;
    if (!pages.Start("sshbench-keys", {"--nodes", "4", "--no-login"})) return 1;
    std::vector<double> ssh, telnet;
    for (int i = 0; i < calls; ++i) {
        SshCall(pages.sshPort, ssh);
        TelnetCall(pages.telnetPort, telnet);
    }
    pages.Stop();
    const std::vector<double> echo = bench::EchoRoundTrips(500);

    // Output: a door that sends 1 MB of art at once and hangs up.
    Host art;
    char pattern[] = "/tmp/sshbench-art-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const std::string dir = pattern;
    {
        std::ofstream(dir + "/art.ans", std::ios::binary) << AnsiArt(1 << 20);
        std::ofstream(dir + "/door") << "#!/bin/sh\nexec cat " << dir << "/art.ans >&3\n";
        chmod((dir + "/door").c_str(), 0755);
    }
    if (!art.Start("sshbench-out", {"--nodes", "2", "--no-login", "--door", dir + "/door"})) return 1;
    std::vector<double> sshRate, telnetRate;
    size_t sshBytes = 0, telnetBytes = 0;
    for (int i = 0; i < 5; ++i) {
        const double s = SshOutput(art.sshPort, &sshBytes);
        const double t = TelnetOutput(art.telnetPort, &telnetBytes);
        if (s > 0) sshRate.push_back(sshBytes / s / 1e6);
        if (t > 0) telnetRate.push_back(telnetBytes / t / 1e6);
    }
    art.Stop();
    std::system(("rm -rf " + dir).c_str());

    // Memory: 200 SSH callers at the name question, all from 127.0.0.1 (the
    // limits of one address's callers raised to let them in).
    Host idle;
    if (!idle.Start("sshbench-idle", {"--nodes", "4", "--login-timeout", "600", "--per-address", "200",
                                      "--most-waiting", "200", "--most-handshakes", "200"}))
        return 1;
    usleep(200000);
    const long alone = idle.RssKb();
    std::vector<std::unique_ptr<SshCaller>> callers;
    const auto connecting = Clock::now();
    int answered = 0;
    for (int i = 0; i < 200; ++i) {
        callers.push_back(std::make_unique<SshCaller>());
        std::string seen;
        if (!callers.back()->Call(idle.sshPort, "xterm")) continue;
        while (seen.find("Your name") == std::string::npos && callers.back()->Read(seen, 2000) > 0) {
        }
        if (seen.find("Your name") != std::string::npos) ++answered;
    }
    const double connectSeconds = Ms(connecting) / 1000;
    usleep(500000);
    const long with = idle.RssKb();
    callers.clear();
    idle.Stop();

    std::printf("ssh callers against telnet callers (doorhost --ssh)\n");
    std::printf("  key latency, Space at a page prompt to the next page's first byte (%d calls, two prompts each):\n", calls);
    std::printf("    over ssh (libssh client, TERM ansi): median %.3f ms, 99th percentile %.3f ms (%zu prompts)\n",
                bench::Percentile(ssh, 0.5), bench::Percentile(ssh, 0.99), ssh.size());
    std::printf("    over telnet (cp437):                 median %.3f ms, 99th percentile %.3f ms (%zu prompts)\n",
                bench::Percentile(telnet, 0.5), bench::Percentile(telnet, 0.99), telnet.size());
    std::printf("    plain echo over loopback TCP:        median %.3f ms, 99th percentile %.3f ms (%zu)\n",
                bench::Percentile(echo, 0.5), bench::Percentile(echo, 0.99), echo.size());
    std::printf("  output, 1 MB of ANSI art from the door, first byte to last (median of %zu):\n", sshRate.size());
    std::printf("    over ssh:    %.1f MB/s (%zu bytes came)\n", bench::Percentile(sshRate, 0.5), sshBytes);
    std::printf("    over telnet: %.1f MB/s (%zu bytes came)\n", bench::Percentile(telnetRate, 0.5), telnetBytes);
    std::printf("  memory: doorhost alone %ld kB resident; with 200 ssh callers idle at the name question %ld kB"
                " (%+.1f kB a caller; %d of 200 answered, connected in %.1f s)\n",
                alone, with, (with - alone) / 200.0, answered, connectSeconds);
    return 0;
}
