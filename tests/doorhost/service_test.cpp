// doorhost as a service: the name question (a user of USERS.BBS or a guest,
// and callers who give no name), socket activation and the systemd units,
// with real doorhost, door, telnet and systemd processes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/records.h"
#include "doorlayer/files/exitinfo.h"
#include "tests/support/fakeclock.h"
#include "tests/support/launch.h"
#include "tests/support/loopback.h"
#include "tests/support/pty.h"
#include "tests/support/scratch.h"
#include "tools/doorhost/login.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using doorhost::NameReader;

// The steady clock keeps the deadlines in this test right when the system's time of day is changed
// during a run.
double SecondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

using testsupport::ReadFile;

// A demo BBS made by mkbbs in a fresh directory, removed at the end.
struct DemoBbs {
    fs::path root;
    fs::path bbs;
    // mkdtemp writes the final name into pattern, so that has to be a writable array. Failures are
    // noted with EXPECT because a constructor cannot use ASSERT, which returns from its function.
    // The BBS goes into a subdirectory that mkbbs makes itself.
    DemoBbs() {
        char pattern[] = "/tmp/doorhost-test-XXXXXX";
        EXPECT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        bbs = root / "bbs";
        EXPECT_EQ(std::system((std::string(MKBBS_PROGRAM) + " " + bbs.string() + " > /dev/null").c_str()), 0);
    }
    // The tests declare their Program after the DemoBbs, so it is destroyed first and doorhost has
    // ended before its files are removed.
    ~DemoBbs() { fs::remove_all(root); }
    fs::path Users() const { return bbs / "ra" / "USERS.BBS"; }
    // number counts from 0, while the user numbers in drop files count from 1: User(4) copies the
    // record at 4 times the record size, which is user 5. The file must hold at least number + 1
    // records.
    common::UserRecord User(int number) const {
        common::UserRecord user;
        std::string all = ReadFile(Users());
        std::memcpy(user.data(), all.data() + static_cast<size_t>(number) * user.bytes.size(), user.bytes.size());
        return user;
    }
    // The node directories doorhost has made (none while no call runs).
    std::vector<std::string> Nodes() const {
        std::vector<std::string> nodes;
        // With an error code, a run directory that does not exist gives an empty list where the
        // plain form would throw.
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(bbs / "doorhost", ec)) nodes.push_back(entry.path().string());
        return nodes;
    }
};

// A program with its standard output and error read through one pipe.
struct Program {
    pid_t pid = -1;
    int out = -1;
    // Everything read since Start, never shortened. Callers can therefore remember text.size() and
    // later search from that position.
    std::string text;
    // Starts argv; prefix runs first in the child (an environment to set up).
    void Start(const std::vector<std::string>& argv, const std::function<void()>& prefix = {}) {
        int fds[2];
        // Close-on-exec keeps the pipe's own two descriptors out of the started program, which
        // gets the write end as 1 and 2 only.
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        testsupport::Launch launch;
        launch.program = argv[0];
        launch.args.assign(argv.begin() + 1, argv.end());
        launch.inheritEnvironment = true;
        launch.descriptors = {{fds[1], 1}, {fds[1], 2}};
        launch.inChild = prefix;
        pid = testsupport::Start(launch);
        // The parent's copy of the write end has to go, or read would never report the end of the
        // output after the program has ended.
        close(fds[1]);
        out = fds[0];
    }
    // Reads until what appears at or after position from.
    bool ReadUntil(const std::string& what, double seconds, size_t from = 0) {
        auto start = Clock::now();
        // Text that has already arrived is searched before any reading, so a line read by an
        // earlier call is found at once. The 20 ms poll keeps the deadline checked while the
        // program is silent.
        while (text.find(what, from) == std::string::npos) {
            if (SecondsSince(start) > seconds) return false;
            pollfd p{out, POLLIN, 0};
            if (poll(&p, 1, 20) > 0) {
                char buffer[4096];
                ssize_t n = read(out, buffer, sizeof buffer);
                // The end of the output counts as a failure: what was read before it has been
                // searched by the loop's condition already.
                if (n <= 0) return false;
                text.append(buffer, size_t(n));
            }
        }
        return true;
    }
    // The exit status, waiting up to seconds; -1 when it has not ended.
    int Wait(double seconds) {
        auto start = Clock::now();
        int status = 0;
        while (SecondsSince(start) < seconds) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                // Once reaped, the process number may be given to another process, so the
                // destructor must not signal it.
                pid = -1;
                // The byte 1 is not expected in any output, so this reads on to the end of the
                // pipe or for 0.2 s. The result does not matter.
                ReadUntil("\x01", 0.2);  // what is left in the pipe
                return testsupport::ExitCode(status);
            }
            usleep(10000);
        }
        return -1;
    }
    int Port() const {
        size_t at = text.find("listening on ");
        if (at == std::string::npos) return -1;
        at = text.find(':', at);
        return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 1);
    }
    // Waits for the program to end before closing the pipe, so that what it still logs while
    // stopping does not meet a pipe without a reader. A program already reaped by Wait has pid -1
    // and is not signalled.
    ~Program() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0) close(out);
    }
};

// What arrives on fd until it ends or `until` is seen, within seconds.
std::string Receive(int fd, double seconds, const std::string& until = "", bool* ended = nullptr) {
    std::string data;
    auto start = Clock::now();
    // Becomes true only when recv reports the end or an error. Running out of time and finding
    // `until` both leave it false, which lets a caller tell a closed connection from a silent one.
    if (ended != nullptr) *ended = false;
    while (SecondsSince(start) < seconds && (until.empty() || data.find(until) == std::string::npos)) {
        pollfd p{fd, POLLIN, 0};
        // Nothing to read yet is no end; the loop's condition decides when to give up.
        if (poll(&p, 1, 20) <= 0) continue;
        char buffer[65536];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            if (ended != nullptr) *ended = true;
            break;
        }
        data.append(buffer, size_t(n));
    }
    return data;
}

const char kQuestion[] = "Your name (Enter for a guest): ";

// Feeds each row's pieces in order to one reader, as the network may split them, and looks at the
// state after the last. Backspace and DEL both erase: "tyx", 08, "po" is "typo", two 7f leave
// "ty", and "po" makes "typo" again.
TEST(NameQuestion, AnswersAreReadToEnterAndWhatIsNoNameIsRefused) {
    // 35 characters is the longest name taken; the row with one more has to end in TooLong.
    const std::string longest(35, 'x');
    // The limit counts characters and not bytes, so these 70 bytes have to pass where 36 ASCII
    // letters do not.
    std::string umlauts;
    for (int i = 0; i < 35; ++i) umlauts += "\xc3\xb6";  // 35 characters, 70 bytes of UTF-8
    struct Row {
        std::vector<std::string> pieces;  // as they arrive
        NameReader::State state;
        std::string answer;
    } rows[] = {
        {{"Hendrik Sysop\r\n"}, NameReader::State::Done, "Hendrik Sysop"},
        {{"Hen", "drik", "\r"}, NameReader::State::Done, "Hendrik"},
        {{"  padded  \n"}, NameReader::State::Done, "padded"},
        {{"tyx\x08po\x7f\x7f", "po\r"}, NameReader::State::Done, "typo"},
        {{"\r\n"}, NameReader::State::Done, ""},
        {{"still typing"}, NameReader::State::Reading, "still typing"},
        {{longest + "\r"}, NameReader::State::Done, longest},
        {{longest + "y\r"}, NameReader::State::TooLong, ""},
        {{umlauts + "\r"}, NameReader::State::Done, umlauts},
        {{std::string(10000, 'a')}, NameReader::State::TooLong, ""},
        {{"ab\x1b[Acd\r"}, NameReader::State::ControlBytes, ""},
        {{std::string("ab\0cd\r", 6)}, NameReader::State::ControlBytes, ""},
        {{"tab\there\r"}, NameReader::State::ControlBytes, ""},
    };
    for (const Row& row : rows) {
        NameReader reader;
        for (const std::string& piece : row.pieces) reader.Feed(piece);
        SCOPED_TRACE(row.pieces.front().substr(0, 40));
        EXPECT_EQ(reader.state(), row.state);
        // A refused answer has no text worth comparing, so the answer column is looked at for the
        // two other states alone.
        if (row.state == NameReader::State::Done || row.state == NameReader::State::Reading) {
            EXPECT_EQ(reader.Answer(), row.answer);
        }
    }
}

// The contract the SSH bridge's echo rests on: on a telnet line the name
// question sends no telnet command of its own and does not echo.
TEST(NameQuestion, NegotiatesNothingAndLeavesTheEchoToTheClient) {
    // The socket pair stands in for a call: fds[0] goes to Logins as the caller's connection,
    // fds[1] is the caller's own end.
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    doorhost::Logins::Settings settings;
    settings.telnet = true;
    settings.timeoutSeconds = 30;
    doorhost::Logins logins(settings);
    logins.Add(fds[0], "127.0.0.1:1", [] { return true; });
    // Compared whole, not searched: a telnet command sent along with the question would add bytes
    // and break the equality.
    EXPECT_EQ(Receive(fds[1], 2, kQuestion), std::string("\r\n") + kQuestion);
    const std::string typed = "Hendr";
    ASSERT_EQ(send(fds[1], typed.data(), typed.size(), MSG_NOSIGNAL), ssize_t(typed.size()));
    // Logins has no thread here, so the typed letters are read only when these rounds drive it.
    // The poll list is built anew each time, and no round may report an answer, since Enter was
    // not sent.
    for (int round = 0; round < 5; ++round) {
        std::vector<pollfd> polls;
        logins.AddPolls(polls);
        poll(polls.data(), polls.size(), 20);
        EXPECT_TRUE(logins.Ready(polls, 0).empty());
    }
    // After the rounds have taken in "Hendr", silence for 0.2 s shows that nothing came back for
    // it. The caller then still counts as waiting.
    EXPECT_EQ(Receive(fds[1], 0.2), "") << "the question echoed or negotiated";
    EXPECT_EQ(logins.Waiting(), 1u);
    logins.CloseAll();
    close(fds[1]);
}

// The question's time-out runs on the clock it is given: on a fake one, a
// caller who says nothing is let go when, and only when, the time is up.
TEST(NameQuestion, TheTimeOutRunsOnTheClockItIsGiven) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    platform::FakeClock clock;
    doorhost::Logins::Settings settings;
    settings.timeoutSeconds = 60;
    settings.clock = &clock;
    doorhost::Logins logins(settings);
    logins.Add(fds[0], "127.0.0.1:1", [] { return true; });
    Receive(fds[1], 2, kQuestion);
    // The wait is one millisecond longer than the time left, so a poll that sleeps it out wakes
    // past the deadline: 60,000 + 1 at the start, and 1 + 1 after 59,999 ms.
    EXPECT_EQ(logins.TimeoutMs(), 60001);
    clock.Advance(59999);
    EXPECT_EQ(logins.TimeoutMs(), 2);
    // With no poll entries there is no input to handle, so what Ready does here comes from the
    // clock alone.
    EXPECT_TRUE(logins.Ready({}, 0).empty());
    EXPECT_EQ(logins.Waiting(), 1u);
    // Now exactly 60,000 ms have passed, and that already counts as too late.
    clock.Advance(1);
    EXPECT_TRUE(logins.Ready({}, 0).empty());
    EXPECT_EQ(logins.Waiting(), 0u);
    bool ended = false;
    // The farewell was sent before the connection was closed, and the socket keeps it readable, so
    // both the text and the end arrive here.
    EXPECT_NE(Receive(fds[1], 2, "", &ended).find("No name in time; goodbye."), std::string::npos);
    EXPECT_TRUE(ended);
    close(fds[1]);
}

// Calls DropFileFor directly, with the drop file of the demo's node1 as the template, and checks
// which record ends up in the result. No doorhost runs.
TEST(NameQuestion, AKnownNameIsThatUserAndAnyOtherAGuestMadeFromTheTemplate) {
    DemoBbs demo;
    const std::string users = ReadFile(demo.Users());
    const std::string templateDrop = ReadFile(demo.bbs / "node1" / "EXITINFO.BBS");
    ASSERT_EQ(templateDrop.size(), doorlayer::ExitInfoRecord::kSize);
    doorlayer::ExitInfoRecord original;
    std::memcpy(original.data(), templateDrop.data(), original.bytes.size());
    const common::UserRecord fifth = demo.User(4);
    const std::string name(fifth.NameView());
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A name without capitals would make the lower-case row the same as the first and prove
    // nothing about case.
    ASSERT_NE(lower, name);
    // The last row is the user's name without its final letter: a mere beginning of a name must
    // give a guest and not the user.
    struct Row {
        std::string answer;
        int userNumber;  // 0: the guest
    } rows[] = {{name, 5}, {lower, 5}, {"", 0}, {"Nobody Of That Name", 0}, {name.substr(0, name.size() - 1), 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.answer);
        std::string who;
        const std::string drop = doorhost::DropFileFor(templateDrop, demo.Users().string(), row.answer, &who);
        ASSERT_EQ(drop.size(), doorlayer::ExitInfoRecord::kSize);
        doorlayer::ExitInfoRecord record;
        std::memcpy(record.data(), drop.data(), record.bytes.size());
        EXPECT_EQ(record.UserNumber(), row.userNumber);
        // The call's own fields are the template's.
        EXPECT_EQ(record.TimeLeft(), original.TimeLeft());
        EXPECT_EQ(record.Baud(), original.Baud());
        EXPECT_EQ(record.EventTime().view(), original.EventTime().view());
        if (row.userNumber != 0) {
            // The whole user record is compared byte for byte, so a field lost or altered on the
            // way into the drop file shows.
            EXPECT_EQ(record.UserInfo().bytes, fifth.bytes) << who;
        } else {
            const common::UserRecord guest = record.UserInfo();
            EXPECT_EQ(guest.NameView(), "Guest") << who;
            // Nothing of the template's caller but the screen and graphics wishes.
            EXPECT_EQ(guest.VoicePhone().view(), "");
            EXPECT_EQ(guest.TimesCalled(), 0);
            // The mask 0x0A picks bits 1 and 3 of the attribute; the other bits are not compared.
            EXPECT_EQ(guest.Attribute2() & 0x0A, original.UserInfo().Attribute2() & 0x0A);
            EXPECT_EQ(guest.Language(), original.UserInfo().Language());
        }
    }
    // Finding a user or making a guest must leave the user file as it was, to the byte.
    EXPECT_EQ(ReadFile(demo.Users()), users);
}

// Callers who give no name: each is let go with one log line, holds no node,
// touches no file, and the next caller is answered.
TEST(NameQuestion, CallersWhoGiveNoNameGetALogLineAndNothingElse) {
    DemoBbs demo;
    const std::string users = ReadFile(demo.Users());
    Program host;
    // Port 0 lets the kernel choose, and the log tells which. A time-out of 1 s keeps the silent
    // rows short and appears in their log line. --keep leaves the node directory in place after
    // the call, since its drop file is read at the end.
    host.Start({DOORHOST_PROGRAM, demo.bbs.string(), "--port", "0", "--nodes", "1", "--keep", "--login-timeout", "1",
                "--door", DOOR_PROGRAM});
    ASSERT_TRUE(host.ReadUntil("node directories", 10)) << host.text;
    const int port = host.Port();
    ASSERT_GT(port, 0);
    struct Row {
        const char* what;
        // A std::string and not a char pointer, because one row holds a NUL: its length, 7 + 1 + 5
        // + 2 = 15, is given explicitly.
        std::string sent;
        bool hangUp;       // the caller goes away after sending
        const char* logged;
        const char* told;  // the caller's last line
    } rows[] = {
        {"nothing at all", "", false, "no answer in 1 s", "No name in time; goodbye."},
        {"a name of 10,000 bytes", std::string(10000, 'N') + "\r\n", false, "longer than a name",
         "That is longer than a name; goodbye."},
        {"a name of 36 characters", std::string(36, 'N') + "\r\n", false, "longer than a name",
         "That is longer than a name; goodbye."},
        {"a name with ESC", "Hendrik\x1b[2J Sysop\r\n", false, "control bytes", "That is no name; goodbye."},
        {"a name with NUL", std::string("Hendrik\0Sysop\r\n", 15), false, "control bytes", "That is no name; goodbye."},
        {"a hang-up during the name", "Hendr", true, "hung up", ""},
        {"a hang-up before a word", "", true, "hung up", ""},
        {"telnet commands and then nothing", "\xff\xfd\x01\xff\xfb\x18", false, "no answer in 1 s",
         "No name in time; goodbye."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // One doorhost serves all the rows, so each looks only at what was logged after this point
        // and cannot pass on an earlier caller's line.
        const size_t logBefore = host.text.size();
        int fd = testsupport::ConnectLoopback(port);
        ASSERT_GE(fd, 0);
        EXPECT_NE(Receive(fd, 5, kQuestion).find(kQuestion), std::string::npos);
        // doorhost may have closed the connection before everything is sent. MSG_NOSIGNAL turns
        // that into an error result, where SIGPIPE would end the test program.
        if (!row.sent.empty()) send(fd, row.sent.data(), row.sent.size(), MSG_NOSIGNAL);
        if (row.hangUp) {
            close(fd);
            fd = -1;
        } else {
            bool ended = false;
            // Without a text to wait for, this reads until doorhost closes the connection; ended
            // tells that from 5 s running out.
            const std::string reply = Receive(fd, 5, "", &ended);
            EXPECT_TRUE(ended) << "the connection is still open";
            EXPECT_NE(reply.find(row.told), std::string::npos) << reply;
            // ESC [ marks the door's coloured output. For the row that sends this sequence itself,
            // the check also shows that it was not sent back.
            EXPECT_EQ(reply.find("\x1b["), std::string::npos) << "the door started: " << reply;
            close(fd);
        }
        ASSERT_TRUE(host.ReadUntil(row.logged, 5, logBefore)) << host.text.substr(logBefore);
        const std::string lines = host.text.substr(logBefore);
        EXPECT_NE(lines.find("let go at the name question"), std::string::npos) << lines;
        EXPECT_EQ(lines.find("node 1"), std::string::npos) << lines;
        // No node directory may exist after a refused caller, although --keep would have left one
        // standing.
        EXPECT_TRUE(demo.Nodes().empty());
    }
    EXPECT_EQ(ReadFile(demo.Users()), users);

    // The next caller, with a known name in another case, is that user on node 1.
    const common::UserRecord fifth = demo.User(4);
    // Upper case here, lower case in the telnet test further down: the name has to match either
    // way.
    std::string upper(fifth.NameView());
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    int fd = testsupport::ConnectLoopback(port);
    ASSERT_GE(fd, 0);
    Receive(fd, 5, kQuestion);
    // Telnet commands of the client's are no part of the name.
    const std::string answer = "\xff\xfb\x1f" + upper + "\r\n";
    send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    // The question was read off above, so if it appears in this text it was asked a second time.
    const std::string page = Receive(fd, 10, "you have to press");
    EXPECT_NE(page.find("you have to press"), std::string::npos) << page;
    EXPECT_EQ(page.find(kQuestion), std::string::npos) << "asked twice";
    close(fd);
    // The log line about the drop file is awaited before the file is read, as the hang-up alone
    // does not say that doorhost is done with the call.
    ASSERT_TRUE(host.ReadUntil("drop file", 10)) << host.text;
    EXPECT_NE(host.text.find("is user " + std::string(fifth.NameView()) + " (record 4)"), std::string::npos);
    doorlayer::ExitInfoRecord back;
    const std::string drop = ReadFile(demo.bbs / "doorhost" / "node1" / "EXITINFO.BBS");
    ASSERT_EQ(drop.size(), back.bytes.size());
    std::memcpy(back.data(), drop.data(), back.bytes.size());
    EXPECT_EQ(back.UserName().view(), fifth.NameView());
    // The log names record 4, counted from 0, and the drop file user 5, counted from 1: the same
    // user.
    EXPECT_EQ(back.UserNumber(), 5);
    EXPECT_EQ(ReadFile(demo.Users()), users);
}

// A socket-activation environment that names no socket, or a socket that
// will not do: one log line, exit status 2, no file made.
TEST(SocketActivation, AnEnvironmentWithoutAUsableListeningSocketIsRefusedWithOneLine) {
    DemoBbs demo;
    struct Row {
        const char* what;
        std::vector<std::string> before;  // in front of doorhost (a launcher)
        // Runs in the child, so getpid() there gives the number the program keeps after exec.
        // LISTEN_PID has to name that very process, and the parent could not know it beforehand.
        std::function<void()> prefix;     // the environment, in the child
        const char* logged;
    } rows[] = {
        {"LISTEN_FDS=0", {}, [] { setenv("LISTEN_FDS", "0", 1); setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1); },
         "LISTEN_FDS='0' names no socket"},
        {"LISTEN_FDS not a number", {},
         [] { setenv("LISTEN_FDS", "three", 1); setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1); },
         "names no socket"},
        {"LISTEN_FDS without LISTEN_PID", {}, [] { setenv("LISTEN_FDS", "1", 1); unsetenv("LISTEN_PID"); },
         "LISTEN_PID=unset is not a process number"},
        {"descriptor 3 a file",
         {},
         [] {
             // Opened without close-on-exec and copied to 3, the first descriptor of the
             // activation protocol, so that it is still open in doorhost.
             int fd = open("/etc/hostname", O_RDONLY);
             dup2(fd, 3);
             setenv("LISTEN_FDS", "1", 1);
             setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1);
         },
         "descriptor 3 is not a socket"},
        {"descriptor 3 closed",
         {},
         [] {
             // LISTEN_FDS promises one socket while descriptor 3 is closed for certain, whatever
             // the child was started with.
             close(3);
             setenv("LISTEN_FDS", "1", 1);
             setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1);
         },
         "descriptor 3 is not open"},
        {"descriptor 3 a connected socket, not a listening one",
         {},
         [] {
             int pair[2];
             socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
             dup2(pair[0], 3);
             setenv("LISTEN_FDS", "1", 1);
             setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1);
         },
         "descriptor 3 is not a TCP socket"},
        {"a datagram socket from systemd-socket-activate",
         {SOCKET_ACTIVATE_PROGRAM, "--datagram", "-l", "127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort())},
         {},
         "descriptor 3 is not a stream socket"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A launcher that is not installed fails its own row, and the remaining rows still run.
        if (!row.before.empty() && access(row.before[0].c_str(), X_OK) != 0) {
            ADD_FAILURE() << "no " << row.before[0] << " (apt-get install systemd)";
            continue;
        }
        // The launcher, if the row has one, comes first and doorhost's command line follows as its
        // arguments; without one, doorhost is started directly.
        std::vector<std::string> argv = row.before;
        for (const std::string& a : {std::string(DOORHOST_PROGRAM), demo.bbs.string(), std::string("--port"),
                                     std::string("0")})
            argv.push_back(a);
        Program host;
        host.Start(argv, row.prefix);
        if (!row.before.empty()) {
            // systemd-socket-activate starts doorhost at the first datagram.
            usleep(300000);
            // The launcher's last argument is address:port, so the number after the colon is the
            // port to send to. The pause comes first because a datagram sent before the port is
            // bound is lost.
            const int port = std::atoi(row.before.back().substr(row.before.back().find(':') + 1).c_str());
            int udp = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<uint16_t>(port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            sendto(udp, "x", 1, 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
            close(udp);
        }
        ASSERT_TRUE(host.ReadUntil(row.logged, 10)) << host.text;
        // With a launcher, its own lines share the pipe, so a count of one line and the exit
        // status are checked only where doorhost was started directly.
        if (row.before.empty()) {
            EXPECT_EQ(host.Wait(10), 2) << host.text;
            EXPECT_NE(host.text.find(" doorhost: error: socket activation: "), std::string::npos) << host.text;
            EXPECT_EQ(std::count(host.text.begin(), host.text.end(), '\n'), 1) << host.text;
        }
        EXPECT_FALSE(fs::exists(demo.bbs / "doorhost")) << "the run directory was made";
    }
}

// A TCP connection to address:port could be made (and is closed at once).
bool Answers(const std::string& address, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    // Takes a dotted IPv4 address only, not a host name.
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    const bool made = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return made;
}

// The number after what in text, or -1.
int NumberAfter(const std::string& text, const std::string& what) {
    // "port 4023 x" gives 4023, as atoi stops at the first character that is no digit. Text
    // without digits there gives 0, so callers ask for more than 0 and not merely for something
    // other than -1.
    const size_t at = text.find(what);
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + what.size());
}

// One address rule: the callers' sides (SSH, the web) listen where the
// telnet socket handed over does, or on --bind when it is given; the
// console stays on 127.0.0.1. Each side's address is in the log.
TEST(SocketActivation, CallersSidesListenWhereTheTelnetSideDoes) {
    if (access(SOCKET_ACTIVATE_PROGRAM, X_OK) != 0) GTEST_FAIL() << "no systemd-socket-activate (apt-get install systemd)";
    DemoBbs demo;
    struct Case {
        std::vector<std::string> options;
        std::string callers;  // where SSH and the web listen
    } const cases[] = {
        {{}, "127.0.0.2"},
        {{"--bind", "127.0.0.3"}, "127.0.0.3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.callers);
        // The launcher needs a definite port on its command line, so a free one is looked up
        // first; the other sides use 0 and are read from the log.
        const int port = testsupport::FreeLoopbackPort();
        std::vector<std::string> argv = {SOCKET_ACTIVATE_PROGRAM, "-l", "127.0.0.2:" + std::to_string(port),
                                         DOORHOST_PROGRAM, demo.bbs.string(), "--nodes", "1", "--web", "0",
                                         "--ssh", "0", "--console", "0"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        Program host;
        host.Start(argv);
        ASSERT_TRUE(host.ReadUntil("Listening on", 10)) << host.text;
        // The kernel completes the connection while the launcher merely listens, so this succeeds
        // before doorhost runs, and the waiting call is what starts it.
        ASSERT_TRUE(Answers("127.0.0.2", port));  // doorhost starts at the first call
        ASSERT_TRUE(host.ReadUntil("node directories in", 10)) << host.text;
        // The expected address is part of the text searched for, so a side that logs another
        // address gives -1 and fails below.
        const int web = NumberAfter(host.text, "caller page on http://" + c.callers + ":");
        const int ssh = NumberAfter(host.text, "ssh callers on " + c.callers + " port ");
        const int console = NumberAfter(host.text, "web console on http://127.0.0.1:");
        // Holds for both cases: --bind does not move the telnet socket that was handed over.
        EXPECT_NE(host.text.find("listening on 127.0.0.2:" + std::to_string(port)), std::string::npos) << host.text;
        ASSERT_GT(web, 0) << host.text;
        ASSERT_GT(ssh, 0) << host.text;
        ASSERT_GT(console, 0) << host.text;
        EXPECT_TRUE(Answers(c.callers, web));
        EXPECT_TRUE(Answers(c.callers, ssh));
        EXPECT_TRUE(Answers("127.0.0.1", console));
        EXPECT_FALSE(Answers("127.0.0.1", web)) << "the web side listens on 127.0.0.1 too";
    }
}

// cmake --install puts both units under the prefix; systemd-analyze finds
// nothing to say about them, with man's own search path: their
// Documentation= names the page installed under the prefix.
TEST(SystemdUnits, InstalledUnitsPassSystemdAnalyzeVerify) {
    if (access(SYSTEMD_ANALYZE_PROGRAM, X_OK) != 0) GTEST_FAIL() << "no systemd-analyze (apt-get install systemd)";
    char pattern[] = "/tmp/doorhost-prefix-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path prefix = pattern;
    // Installs from the build directory into a fresh prefix, so the paths written into the units
    // have to follow --prefix and not one fixed earlier.
    const std::string install = std::string(CMAKE_PROGRAM) + " --install " + BUILD_DIR + " --prefix " +
                                prefix.string() + " > /dev/null";
    ASSERT_EQ(std::system(install.c_str()), 0);
    const fs::path units = prefix / "lib" / "systemd" / "system";
    ASSERT_TRUE(fs::exists(units / "doorhost.service"));
    ASSERT_TRUE(fs::exists(units / "doorhost.socket"));
    const std::string service = ReadFile(units / "doorhost.service");
    // The space after the path makes sure the program's name ends there and arguments follow.
    EXPECT_NE(service.find("ExecStart=" + (prefix / "bin" / "doorhost").string() + " "), std::string::npos) << service;
    const std::string page =
        "Documentation=file://" + (prefix / "share" / "man" / "man1" / "doorhost.1").string() + "\n";
    EXPECT_NE(service.find(page), std::string::npos) << service;
    EXPECT_NE(ReadFile(units / "doorhost.socket").find(page), std::string::npos);
    ASSERT_TRUE(fs::exists(prefix / "share" / "man" / "man1" / "doorhost.1"));
    // popen reads standard output only, so 2>&1 is needed to bring in what the tool reports on
    // standard error.
    const std::string verify = std::string("env -u MANPATH ") + SYSTEMD_ANALYZE_PROGRAM + " verify " +
                               (units / "doorhost.socket").string() + " " +
                               (units / "doorhost.service").string() + " 2>&1";
    FILE* out = popen(verify.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string said;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, out)) > 0) said.append(buffer, n);
    // pclose gives the wait status, which is 0 only for a normal exit with 0. The output was read
    // to its end before, so the tool could not block on a full pipe.
    EXPECT_EQ(pclose(out), 0) << said;
    // A warning that leaves the exit status at 0 fails the test too.
    EXPECT_EQ(said, "");
    fs::remove_all(prefix);
}

// systemd-socket-activate holds the port and starts doorhost at the first
// call with the listening socket; a real telnet on a pseudo-terminal answers
// the name question with a user's name and goes through both pages.
TEST(SocketActivation, ARealTelnetCallerThroughSystemdSocketActivateIsAUser) {
    SKIP_WITHOUT_PSEUDO_TERMINALS();
    if (access(TELNET_PROGRAM, X_OK) != 0) GTEST_FAIL() << "no telnet client (apt-get install telnet)";
    if (access(SOCKET_ACTIVATE_PROGRAM, X_OK) != 0) GTEST_FAIL() << "no systemd-socket-activate (apt-get install systemd)";
    DemoBbs demo;
    const common::UserRecord fifth = demo.User(4);
    std::string lower(fifth.NameView());
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const int port = testsupport::FreeLoopbackPort();
    Program host;
    // Without --keep, unlike the test of callers who give no name, so the node directory has to be
    // gone when the call is over.
    host.Start({SOCKET_ACTIVATE_PROGRAM, "-l", "127.0.0.1:" + std::to_string(port), DOORHOST_PROGRAM,
                demo.bbs.string(), "--nodes", "1", "--door", DOOR_PROGRAM});
    ASSERT_TRUE(host.ReadUntil("Listening on", 10)) << host.text;

    int master = -1;
    pid_t client = testsupport::StartTelnet(TELNET_PROGRAM, std::to_string(port), "ansi", master);
    ASSERT_GT(client, 0);
    std::string data;
    // Waits up to 20 s until what has appeared count times in everything received since the start.
    // Both pages end in the same words and data is never emptied, so the second page needs a count
    // of 2; with 1 the first page would satisfy it at once.
    auto waitFor = [&](const std::string& what, size_t count = 1) {
        auto start = Clock::now();
        auto seen = [&] {
            size_t found = 0;
            for (size_t a = data.find(what); a != std::string::npos; a = data.find(what, a + 1)) ++found;
            return found >= count;
        };
        while (!seen()) {
            if (SecondsSince(start) > 20) return false;
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 20) > 0) {
                char buffer[65536];
                ssize_t n = read(master, buffer, sizeof buffer);
                // On Linux, reading the master fails once the client has ended. What arrived
                // before that still decides the result.
                if (n <= 0) return seen();
                data.append(buffer, size_t(n));
            }
        }
        return true;
    };
    ASSERT_TRUE(waitFor(kQuestion)) << data;
    // telnet keeps its own line, echoed, until the door negotiates: the name goes with Enter.
    const std::string answer = lower + "\r";
    ASSERT_EQ(write(master, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
    ASSERT_TRUE(waitFor("you have to press")) << data;
    ASSERT_EQ(write(master, " ", 1), 1);
    ASSERT_TRUE(waitFor("you have to press", 2)) << data;
    // The door shows the number from the drop file it was given, with colour codes around the 5,
    // so the name typed has passed through doorhost to the door's screen.
    EXPECT_NE(data.find("you are number \x1b[1;37;40m5\x1b[0;37;40m in our userlist"), std::string::npos) << data;
    ASSERT_EQ(write(master, " ", 1), 1);
    ASSERT_TRUE(waitFor("Connection closed")) << data;
    // The client has said that the connection is closed, so it ends by itself and is reaped here,
    // before its terminal is closed.
    waitpid(client, nullptr, 0);
    close(master);
    ASSERT_TRUE(host.ReadUntil("drop file", 10)) << host.text;
    EXPECT_NE(host.text.find("is user " + std::string(fifth.NameView()) + " (record 4)"), std::string::npos)
        << host.text;
    // The door ended normally at the second key, so its drop file is expected back; a caller who
    // hangs up is not what is tried here.
    EXPECT_NE(host.text.find("exit code 0, drop file written back"), std::string::npos) << host.text;
    EXPECT_NE(host.text.find("listening on 127.0.0.1:" + std::to_string(port)), std::string::npos) << host.text;
    // The log line about the drop file was awaited above; by now the finished call may leave no
    // node directory behind.
    EXPECT_TRUE(demo.Nodes().empty());
}

}  // namespace
