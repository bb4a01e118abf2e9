// SSH callers of doorhost (--ssh): the real OpenSSH client in tmux calls the
// door; the host key stays the same across restarts; what is not a terminal
// session is refused; and hostile or broken clients (a libssh client of the
// test's own where the OpenSSH client cannot say it) get a log line, hold no
// node and leave doorhost answering the next caller.
#include <arpa/inet.h>
#include <libssh/libssh.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/launch.h"
#include "tests/support/loopback.h"
#include "tests/support/pty.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

bool WaitFor(double seconds, const std::function<bool()>& done) {
    const auto start = Clock::now();
    while (SecondsSince(start) < seconds) {
        if (done()) return true;
        usleep(20000);
    }
    return done();
}

std::string Shell(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
    return out;
}

#define SKIP_WITHOUT_SSH()                                                                      \
    do {                                                                                        \
        if (access(SSH_PROGRAM, X_OK) != 0) GTEST_SKIP() << "no ssh (apt-get install openssh-client)"; \
    } while (0)

// doorhost on a fresh demo BBS with an SSH port, one node and a short
// handshake time (the name question's 3 s).
class SshHost : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/sshhost-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        ASSERT_EQ(system((std::string(MKBBS_PROGRAM) + " " + (root / "bbs").string() + " > /dev/null").c_str()), 0);
        knownHosts = (root / "known_hosts").string();
    }
    void TearDown() override {
        StopHost();
        fs::remove_all(root);
    }
    void StartHost(const std::vector<std::string>& extra = {}, int sshPort = 0) {
        testsupport::Launch launch;
        launch.program = DOORHOST_PROGRAM;
        launch.args = {(root / "bbs").string(), "--port", "0", "--ssh", std::to_string(sshPort), "--nodes", "1", "--login-timeout", "3",
                       "--door", DOOR_PROGRAM};
        launch.args.insert(launch.args.end(), extra.begin(), extra.end());
        launch.inheritEnvironment = true;
        launch.env = {"DOOR_SCREEN_DUMP=" + (root / "screen.txt").string()};
        launch.outPath = (root / ("host" + std::to_string(++starts) + ".log")).string();
        logPath = launch.outPath;
        pid = testsupport::Start(launch);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(WaitFor(10, [&] { return Log().find("node directories") != std::string::npos; })) << Log();
        const std::string log = Log();
        const size_t at = log.find("ssh callers on 127.0.0.1 port ");
        ASSERT_NE(at, std::string::npos) << log;
        port = std::atoi(log.c_str() + at + 30);
        ASSERT_GT(port, 0);
    }
    void StopHost() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
    }
    std::string Log() const { return testsupport::ReadFile(logPath); }
    bool LogHas(const std::string& text, double seconds = 10) const {
        return WaitFor(seconds, [&] { return Log().find(text) != std::string::npos; });
    }
    // The OpenSSH client's options for this host, the known hosts file the test's own.
    std::string Ssh(const std::string& program = SSH_PROGRAM) const {
        const bool sftp = program.find("sftp") != std::string::npos;
        return std::string(program) + (sftp ? " -P " : " -p ") + std::to_string(port) +
               " -o StrictHostKeyChecking=no -o UserKnownHostsFile=" + knownHosts +
               " -o BatchMode=yes -o LogLevel=ERROR -F /dev/null ";
    }

    fs::path root;
    std::string knownHosts, logPath;
    pid_t pid = -1;
    int port = 0;
    int starts = 0;
};

// A client of the test's own, where OpenSSH's cannot be made to say what a
// case needs (a 0 x 0 window, a TERM of any bytes, a request at any time).
struct LibsshCaller {
    ssh_session session = nullptr;
    ssh_channel channel = nullptr;
    std::string seen;

    ~LibsshCaller() {
        if (channel != nullptr) ssh_channel_free(channel);
        if (session != nullptr) {
            ssh_disconnect(session);
            ssh_free(session);
        }
    }
    // From source (a loopback address of another caller) when given.
    bool Connect(int port, const char* source = nullptr) {
        session = ssh_new();
        if (source != nullptr) ssh_options_set(session, SSH_OPTIONS_BINDADDR, source);
        const int verbosity = SSH_LOG_NOLOG;
        const long timeout = 5;
        const unsigned p = static_cast<unsigned>(port);
        ssh_options_set(session, SSH_OPTIONS_HOST, "127.0.0.1");
        ssh_options_set(session, SSH_OPTIONS_PORT, &p);
        ssh_options_set(session, SSH_OPTIONS_USER, "bbs");
        ssh_options_set(session, SSH_OPTIONS_LOG_VERBOSITY, &verbosity);
        ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &timeout);
        ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
        return ssh_connect(session) == SSH_OK && ssh_userauth_none(session, nullptr) == SSH_AUTH_SUCCESS;
    }
    bool Terminal(const std::string& term, int columns, int rows) {
        channel = ssh_channel_new(session);
        return channel != nullptr && ssh_channel_open_session(channel) == SSH_OK &&
               ssh_channel_request_pty_size(channel, term.c_str(), columns, rows) == SSH_OK &&
               ssh_channel_request_shell(channel) == SSH_OK;
    }
    // Reads until text has come (true) or the time is up, the channel ends.
    bool Await(const std::string& text, double seconds = 10) {
        const auto start = Clock::now();
        while (seen.find(text) == std::string::npos && SecondsSince(start) < seconds) {
            char buffer[4096];
            const int n = ssh_channel_read_timeout(channel, buffer, sizeof buffer, 0, 100);
            if (n > 0) seen.append(buffer, static_cast<size_t>(n));
            if (n < 0 || ssh_channel_is_eof(channel)) break;
        }
        return seen.find(text) != std::string::npos;
    }
    void Type(const std::string& keys) { ssh_channel_write(channel, keys.data(), static_cast<uint32_t>(keys.size())); }
};

// The next caller is answered: the name question comes (a node is free).
void ExpectAnswered(int port, const char* source = nullptr) {
    LibsshCaller next;
    ASSERT_TRUE(next.Connect(port, source));
    ASSERT_TRUE(next.Terminal("xterm", 80, 24));
    EXPECT_TRUE(next.Await("Your name")) << next.seen;
}

// The real client in a real terminal: page 1 and page 2 with Unicode boxes
// from row 1, the window made too small and back redrawn at once, the call's
// end with the drop file written back, and the client gone.
TEST_F(SshHost, TheOpenSshClientInTmuxCallsTheDoor) {
    SKIP_WITHOUT_SSH();
    SKIP_WITHOUT_PSEUDO_TERMINALS();
    ASSERT_EQ(access(TMUX_PROGRAM, X_OK), 0) << "no tmux (apt-get install tmux)";
    StartHost();
    const std::string tmux = std::string("LC_ALL=C.UTF-8 ") + TMUX_PROGRAM + " -u -L sshcall" +
                             std::to_string(getpid()) + " -f /dev/null";
    struct Server {
        std::string tmux;
        ~Server() { Shell(tmux + " kill-server 2>/dev/null"); }
    } server{tmux};
    const std::string marker = (root / "client-ended").string();
    Shell(tmux + " new-session -d -x 80 -y 24 'env TERM=xterm-256color LC_ALL=C.UTF-8 " + Ssh() +
          "bbs@127.0.0.1; echo $? > " + marker + "; sleep 60'");
    auto pane = [&] { return Shell(tmux + " capture-pane -p"); };
    auto firstRow = [&] { const std::string p = pane(); return p.substr(0, p.find('\n')); };

    ASSERT_TRUE(WaitFor(10, [&] { return pane().find("Your name") != std::string::npos; })) << pane() << Log();
    // The name question echoes what the caller types (the door does not yet).
    Shell(tmux + " send-keys Guest");
    EXPECT_TRUE(WaitFor(5, [&] { return pane().find("Your name (Enter for a guest): Guest") != std::string::npos; }))
        << pane();
    Shell(tmux + " send-keys Enter");
    ASSERT_TRUE(WaitFor(20, [&] { return pane().find("you have to press") != std::string::npos; })) << pane();
    EXPECT_NE(firstRow().find("┌"), std::string::npos) << pane();
    EXPECT_TRUE(LogHas("terminal \"xterm-256color\", 80 x 24")) << Log();

    // The window changes during the call: the door draws for the new size.
    Shell(tmux + " resize-window -x 60 -y 15");
    EXPECT_TRUE(WaitFor(10, [&] { return pane().find("this terminal is 60 x 15") != std::string::npos; })) << pane();
    Shell(tmux + " resize-window -x 80 -y 24");
    EXPECT_TRUE(WaitFor(10, [&] { return firstRow().find("┌") != std::string::npos; })) << pane();

    const std::string page1 = pane();
    Shell(tmux + " send-keys ' '");
    ASSERT_TRUE(WaitFor(20, [&] {
        const std::string p = pane();
        return p != page1 && p.find("you have to press") != std::string::npos;
    })) << pane();
    EXPECT_NE(firstRow().find("┌"), std::string::npos) << pane();
    // The last page's key ends the call: the door hangs up, and so does the client.
    for (int i = 0; i < 5 && !fs::exists(marker); ++i) {
        Shell(tmux + " send-keys ' '");
        WaitFor(3, [&] { return fs::exists(marker); });
    }
    ASSERT_TRUE(LogHas("drop file written back", 20)) << Log();
    EXPECT_TRUE(LogHas("call ended: the line was hung up")) << Log();
    ASSERT_TRUE(WaitFor(10, [&] { return !testsupport::ReadFile(marker).empty(); })) << pane();
    EXPECT_EQ(testsupport::ReadFile(marker), "0\n");
}

// The key is made once, mode 0600, and the fingerprint in the log is the
// key's; a restart takes the same key, so a strict known_hosts still holds.
TEST_F(SshHost, TheHostKeySurvivesARestart) {
    SKIP_WITHOUT_SSH();
    StartHost();
    const fs::path key = root / "bbs" / "ssh_host_ed25519_key";
    struct stat st {};
    ASSERT_EQ(stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    const std::string keygen = Shell(std::string(SSH_KEYGEN_PROGRAM) + " -l -f " + key.string());
    const std::string fingerprint = keygen.substr(keygen.find("SHA256:"), keygen.find(' ', keygen.find("SHA256:")) -
                                                                             keygen.find("SHA256:"));
    EXPECT_TRUE(LogHas("(made now): ED25519 key fingerprint " + fingerprint)) << Log() << keygen;
    Shell(Ssh() + "-T bbs@127.0.0.1 2>/dev/null");  // learns the key
    ASSERT_NE(testsupport::ReadFile(knownHosts).find("ssh-ed25519"), std::string::npos);

    StopHost();
    StartHost({}, port);  // the same port: known_hosts names it
    EXPECT_TRUE(LogHas(key.string() + ": ED25519 key fingerprint " + fingerprint)) << Log();
    EXPECT_EQ(Log().find("made now"), std::string::npos);
    const std::string strict = std::string(SSH_PROGRAM) + " -p " + std::to_string(port) +
                               " -o StrictHostKeyChecking=yes -o UserKnownHostsFile=" + knownHosts +
                               " -o BatchMode=yes -F /dev/null -T bbs@127.0.0.1 2>&1";
    EXPECT_NE(Shell(strict).find("it needs a terminal"), std::string::npos);

    // A key others may read is not taken: doorhost says so and does not start.
    StopHost();
    chmod(key.c_str(), 0644);
    const std::string out = Shell(std::string(DOORHOST_PROGRAM) + " " + (root / "bbs").string() +
                                  " --port 0 --ssh 0 2>&1; echo exit $?");
    EXPECT_NE(out.find("may be read by others (mode 0644); chmod 600"), std::string::npos) << out;
    EXPECT_NE(out.find("exit 1"), std::string::npos) << out;

    // A key of the sysop's own (--ssh-key), of another kind, is taken as it is.
    const std::string rsa = (root / "rsa_key").string();
    ASSERT_EQ(system((std::string(SSH_KEYGEN_PROGRAM) + " -q -t rsa -b 2048 -N '' -f " + rsa).c_str()), 0);
    const std::string rsaPrint = Shell(std::string(SSH_KEYGEN_PROGRAM) + " -l -f " + rsa);
    StartHost({"--ssh-key", rsa});
    EXPECT_TRUE(LogHas(rsa + ": RSA key fingerprint " + rsaPrint.substr(rsaPrint.find("SHA256:"), 50))) << Log() << rsaPrint;
}

// Nothing but a terminal session is served: each asks, is told, is logged,
// and the node stays free.
TEST_F(SshHost, WhatIsNoTerminalSessionIsRefused) {
    SKIP_WITHOUT_SSH();
    StartHost();
    struct Case {
        std::string command, told, logged;
    };
    const Case cases[] = {
        {Ssh() + "-T bbs@127.0.0.1", "it needs a terminal", "refused: a session without a terminal (ssh -T)"},
        {Ssh() + "bbs@127.0.0.1 cat /etc/passwd", "it runs no commands", "refused: a command (exec \"cat /etc/passwd\")"},
        {"echo ls | " + Ssh(SFTP_PROGRAM) + "-b - bbs@127.0.0.1", "serves no file transfer", "refused: the subsystem \"sftp\""},
        {"ssh-agent sh -c '" + Ssh() + "-A -T bbs@127.0.0.1'", "it needs a terminal", "refused: agent forwarding"},
        {"env DISPLAY=:99 " + Ssh() + "-X -T bbs@127.0.0.1", "X11 forwarding request failed", "refused: X11 forwarding"},
        {Ssh() + "-o ExitOnForwardFailure=yes -R 0:127.0.0.1:9 -N bbs@127.0.0.1", "remote port forwarding failed",
         "refused: remote port forwarding (tcpip-forward)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const std::string out = Shell("timeout 20 " + c.command + " 2>&1; echo exit $?");
        EXPECT_NE(out.find(c.told), std::string::npos) << out;
        EXPECT_EQ(out.find("exit 0"), std::string::npos) << out;
        EXPECT_TRUE(LogHas(c.logged)) << Log();
    }
    // -L: the forwarded connection is refused when it is made; the client stays.
    const int localPort = testsupport::FreeLoopbackPort();
    testsupport::Launch forwarder;
    forwarder.program = SSH_PROGRAM;
    forwarder.args = {"-p", std::to_string(port), "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=" + knownHosts,
                      "-o", "BatchMode=yes", "-F", "/dev/null", "-N", "-L",
                      std::to_string(localPort) + ":127.0.0.1:9", "bbs@127.0.0.1"};
    forwarder.outPath = (root / "forwarder.log").string();
    const pid_t client = testsupport::Start(forwarder);
    ASSERT_GT(client, 0);
    int fd = -1;
    WaitFor(10, [&] {
        fd = testsupport::ConnectLoopback(localPort);
        return fd >= 0;
    });
    if (fd >= 0) {
        char byte;
        EXPECT_LE(recv(fd, &byte, 1, 0), 0);  // closed by the client, as the server refused it
        close(fd);
        EXPECT_TRUE(LogHas("refused: port forwarding (direct-tcpip) to \"127.0.0.1\" port 9")) << Log();
    } else {
        ADD_FAILURE() << "the client did not listen on " << localPort;
    }
    kill(client, SIGTERM);
    waitpid(client, nullptr, 0);
    EXPECT_EQ(Log().find("node 1: call"), std::string::npos) << Log();
    ExpectAnswered(port);
}

// Broken and hostile clients: a log line each, no node held, and the next
// caller is answered.
TEST_F(SshHost, BadClientsHoldNoNodeAndTheNextCallerIsAnswered) {
    StartHost();
    {  // A version line of garbage.
        const int fd = testsupport::ConnectLoopback(port);
        ASSERT_GE(fd, 0);
        const char garbage[] = "GET / HTTP/1.0\r\n\r\n";
        ASSERT_GT(send(fd, garbage, sizeof garbage - 1, MSG_NOSIGNAL), 0);
        char buffer[512];
        while (recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
        close(fd);
        EXPECT_TRUE(LogHas("dropped: it sent no SSH version line")) << Log();
        ExpectAnswered(port);
    }
    {  // A key exchange that never comes, beside hundreds of connections at once.
        std::vector<int> stalled;
        for (int i = 0; i < 300; ++i) {
            const int fd = testsupport::ConnectLoopback(port);
            if (fd >= 0) stalled.push_back(fd);
        }
        EXPECT_EQ(stalled.size(), 300u);
        const char version[] = "SSH-2.0-Stalled\r\n";
        send(stalled[0], version, sizeof version - 1, MSG_NOSIGNAL);
        // A caller from another address gets through while the stalled ones
        // wait: their address has its share (--per-address, 4), and the
        // newest beyond it were dropped at once, those let in staying.
        ExpectAnswered(port, "127.0.0.3");
        EXPECT_TRUE(LogHas("4 callers from 127.0.0.1 in the handshake already")) << Log();
        EXPECT_TRUE(LogHas("dropped: no terminal session after 3 s (stalled at the key exchange)", 10)) << Log();
        for (int fd : stalled) close(fd);
    }
    {  // Extreme windows and a TERM of 1,000 bytes with control bytes; a
       // forwarding request in the middle of the call.
        LibsshCaller caller;
        ASSERT_TRUE(caller.Connect(port));
        std::string term(1000, 'x');
        for (size_t i = 0; i < term.size(); i += 7) term[i] = static_cast<char>(1 + i % 31);
        term[0] = '\x1b';
        ASSERT_TRUE(caller.Terminal(term, 0, 0));
        ASSERT_TRUE(caller.Await("Your name")) << caller.seen;
        caller.Type("\r");
        ASSERT_TRUE(caller.Await("you have to press", 20)) << caller.seen;
        EXPECT_EQ(ssh_channel_change_pty_size(caller.channel, 65535, 65535), SSH_OK);
        int bound = 0;
        EXPECT_NE(ssh_channel_listen_forward(caller.session, "127.0.0.1", 0, &bound), SSH_OK);
        ssh_channel tunnel = ssh_channel_new(caller.session);
        EXPECT_NE(ssh_channel_open_forward(tunnel, "127.0.0.1", 9, "127.0.0.1", 5555), SSH_OK);
        ssh_channel_free(tunnel);
        // The call goes on: a key turns the page.
        caller.seen.clear();
        caller.Type(" ");
        EXPECT_TRUE(caller.Await("you have to press", 20)) << caller.seen;
        EXPECT_TRUE(LogHas("(1000 bytes), 0 x 0")) << Log();
        EXPECT_TRUE(LogHas("a window of 65535 x 65535")) << Log();
        EXPECT_TRUE(LogHas("refused: remote port forwarding (tcpip-forward)")) << Log();
        EXPECT_TRUE(LogHas("refused: port forwarding (direct-tcpip)")) << Log();
        // The caller goes: the door loses its carrier at once, and the node is free.
    }
    EXPECT_TRUE(LogHas("call ended: the caller hung up")) << Log();
    EXPECT_TRUE(LogHas("ended after", 3)) << Log();
    ExpectAnswered(port);
    // Every log line is one line of visible text: the caller's bytes are escaped.
    const std::string log = Log();
    for (char ch : log) ASSERT_TRUE(ch == '\n' || static_cast<unsigned char>(ch) >= 0x20) << log;
    EXPECT_NE(log.find("... (1000 bytes)"), std::string::npos) << log;
}

// A caller beyond the nodes is told so as a telnet caller is, and the
// channel and the client's connection end.
TEST_F(SshHost, ACallerBeyondTheNodesIsToldAndLetGo) {
    StartHost({"--no-login"});
    LibsshCaller first;
    ASSERT_TRUE(first.Connect(port));
    ASSERT_TRUE(first.Terminal("xterm", 80, 24));
    ASSERT_TRUE(first.Await("you have to press", 20)) << first.seen;
    LibsshCaller second;
    ASSERT_TRUE(second.Connect(port));
    ASSERT_TRUE(second.Terminal("xterm", 80, 24));
    EXPECT_TRUE(second.Await("All 1 nodes are busy; please call again later.")) << second.seen;
    EXPECT_TRUE(WaitFor(5, [&] {
        char byte;
        return ssh_channel_read_timeout(second.channel, &byte, 1, 0, 50) < 0 || ssh_channel_is_eof(second.channel) ||
               ssh_channel_is_closed(second.channel);
    }));
    EXPECT_TRUE(LogHas("refused: all 1 nodes busy")) << Log();
    EXPECT_TRUE(LogHas("call ended: the line was hung up")) << Log();
}

}  // namespace
