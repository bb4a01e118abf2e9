// The descriptor numbers a BBS may name for the caller's line: with every
// device of the door in use (a terminal screen and keyboard, a second
// keyboard on a FIFO, a speaker into a file, the screen dump, the watch
// socket), a number the BBS did not hand over is reported as not open,
// never taken for one of the door's own descriptors.
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/descriptors.h"
#include "tests/door/callfixture.h"
#include "tests/support/pty.h"

namespace linetest {
namespace {

using doortest::Bbs;
using doortest::ReadFile;

struct DoorRun {
    int exitCode = -1;
    std::string err;
    std::string out;  // what the terminal got
};

// The door with standard input and output on a pseudo-terminal, standard
// error in a file, and no other descriptor than those three (and line on
// descriptor 3, when given).
DoorRun RunDoor(const Bbs& bbs, const std::vector<std::string>& extraEnv, int line = -1) {
    DoorRun run;
    int master = -1, slave = -1;
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return run;
    const std::string errPath = (bbs.root / "err.txt").string();
    testsupport::Launch launch;
    launch.program = DOOR_PROGRAM;
    launch.cwd = bbs.node.string();
    launch.locale = "C.UTF-8";
    launch.env = {"TERM=xterm", "RA=" + bbs.ra.string(), "DOOR_SCREEN_DUMP=" + bbs.Dump().string()};
    launch.env.insert(launch.env.end(), extraEnv.begin(), extraEnv.end());
    launch.terminal = slave;
    launch.errPath = errPath;
    if (line >= 0) launch.descriptors = {{line, 3}};
    launch.onlyThese = true;  // the point of these tests: nothing else is open
    pid_t pid = testsupport::Start(launch);
    close(slave);
    // Whatever the door draws is read, so that it never waits for the terminal.
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 20) > 0) {
            char buffer[4096];
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0)
                run.out.append(buffer, static_cast<size_t>(n));
            else
                usleep(1000);
        }
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(20)) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
    }
    for (;;) {
        pollfd p{master, POLLIN, 0};
        char buffer[4096];
        ssize_t n = poll(&p, 1, 0) > 0 ? read(master, buffer, sizeof buffer) : 0;
        if (n <= 0) break;
        run.out.append(buffer, static_cast<size_t>(n));
    }
    close(master);
    run.exitCode = testsupport::ExitCode(status);
    run.err = ReadFile(errPath);
    return run;
}

TEST(DoorDescriptors, ANumberTheBbsDidNotHandOverIsNotOpenWhateverTheDoorHasOpened) {
    SKIP_WITHOUT_PSEUDO_TERMINALS();
    Bbs bbs("descriptors");
    bbs.exitInfo.SetBaud(38400);
    bbs.Write();
    const std::string fifo = (bbs.root / "keys.fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::string> devices = {"DOOR_KEYS=" + fifo,
                                              "DOOR_SPEAKER=wav:" + (bbs.root / "tones.wav").string()};
    // The door's descriptors would take the lowest free numbers first.
    std::vector<int> numbers;
    for (int fd = 3; fd <= 12; ++fd) numbers.push_back(fd);
    numbers.push_back(platform::kFirstOwnDescriptor - 1);
    for (int fd : numbers) {
        for (const char* kind : {"telnet", "socket"}) {
            std::vector<std::string> env = devices;
            env.push_back(std::string("DOOR_LINE=") + kind + ":" + std::to_string(fd));
            DoorRun run = RunDoor(bbs, env);
            EXPECT_EQ(run.exitCode, 0) << kind << ":" << fd;
            EXPECT_NE(run.err.find("descriptor " + std::to_string(fd) + " is not open"), std::string::npos)
                << kind << ":" << fd << ": " << run.err;
        }
    }
    // DOOR32.SYS's handle is looked at after the file has been read and closed.
    doortest::WriteFile(bbs.node / "DOOR32.SYS", "2\r\n3\r\n");
    std::vector<std::string> env = devices;
    env.push_back("DOOR_LINE=door32");
    DoorRun run = RunDoor(bbs, env);
    EXPECT_NE(run.err.find("descriptor 3 is not open"), std::string::npos) << run.err;
}

// A caller whose connection was reset before the door started is not a
// missing driver: the sysop reads that the caller had gone.
TEST(DoorDescriptors, ACallerWhoHungUpBeforeTheStartIsToldApartFromAMissingDriver) {
    SKIP_WITHOUT_PSEUDO_TERMINALS();
    Bbs bbs("gone");
    bbs.exitInfo.SetBaud(38400);
    bbs.Write();
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    int caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(caller, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    linger reset{1, 0};
    setsockopt(caller, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(caller);
    usleep(50 * 1000);

    DoorRun run = RunDoor(bbs, {"DOOR_LINE=telnet:3"}, accepted);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find("The caller hung up before the door started"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Fossil driver"), std::string::npos) << run.out;
    // The call ends as a hang-up does: the drop file goes back to the BBS.
    doorlayer::ExitInfoRecord written;
    const std::string drop = ReadFile(bbs.node / "EXITINFO.BBS");
    ASSERT_EQ(drop.size(), size_t(doorlayer::ExitInfoRecord::kSize));
    std::copy(drop.begin(), drop.end(), reinterpret_cast<char*>(written.data()));
    EXPECT_NE(written.WriteTime(), "--:--");
    close(accepted);
    close(listener);

    // A descriptor that is no line at all keeps the driver's own message.
    run = RunDoor(bbs, {"DOOR_LINE=telnet:9"});
    EXPECT_NE(run.out.find("Fossil driver not found or not compatible"), std::string::npos) << run.out;
}

// The help and the man page name every kind of line DOOR_LINE takes.
TEST(DoorHelp, NamesEveryKindOfLine) {
    std::string help;
    FILE* p = popen(DOOR_PROGRAM " --help", "r");
    ASSERT_NE(p, nullptr);
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) help.append(buffer, n);
    EXPECT_EQ(pclose(p), 0);
    std::string man = ReadFile(DOOR_MAN_PAGE);
    for (const char* kind : {"telnet:N", "socket:N", "tty:DEVICE", "stdio", "door32"})
        EXPECT_NE(help.find(kind), std::string::npos) << kind << "\n" << help;
    for (const char* kind : {".BI telnet: n", ".BI socket: n", ".BI tty: device", ".B stdio", ".B door32"})
        EXPECT_NE(man.find(kind), std::string::npos) << kind;
}

}  // namespace
}  // namespace linetest
