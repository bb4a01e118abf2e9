// The real door on a pseudo-terminal: the sysop's shell gets the terminal
// in its own mode and gives it back; stop signals from outside do the same.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "ptydoor.h"
#include "tests/support/pty.h"

namespace doortest {
namespace {

const std::string kEnterScreen = "\x1b[?1049h";
const std::string kLeaveScreen = "\x1b[?1049l";
const std::string kAltH = "\x1bh", kAltJ = "\x1bj";

bool AtFirstPage(const Bbs& bbs) {
    Dump d = Dump::Parse(ReadFile(bbs.Dump()));
    return d.valid && d.Contains("for the next page");
}

TEST(DoorConsole, TheShellGetsTheTerminalAndTheDoorTakesItBack) {
    SKIP_WITHOUT_PSEUDO_TERMINALS();
    Bbs bbs("shell");
    // A remote call: the caller's line is a socket the door inherited.
    bbs.exitInfo.SetBaud(38400);
    bbs.Write();
    const fs::path out = bbs.root / "shell";
    fs::create_directories(out);
    // The sysop's shell: what it was given, then a change of directory of its own.
    const fs::path script = bbs.root / "sysop-shell";
    WriteFile(script,
              "#!/bin/sh\n"
              "pwd > " + (out / "pwd").string() + "\n"
              "stty -a > " + (out / "stty").string() + "\n"
              "ls -l /proc/$$/fd > " + (out / "fd").string() + "\n"
              "env > " + (out / "env").string() + "\n"
              "cd /\n"
              "exit 0\n");
    fs::permissions(script, fs::perms::owner_all);
    // The caller's line, inherited as a BBS hands it over.
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);

    PtyDoor door(bbs,
                 {"SHELL=" + script.string(), "SHELL_MARK=from-the-door",
                  "DOOR_LINE=socket:" + std::to_string(pair[0])},
                 pair[0]);
    close(pair[0]);
    ASSERT_GT(door.Door(), 0);
    ASSERT_TRUE(door.WaitFor([&] { return AtFirstPage(bbs); })) << door.Output();
    EXPECT_TRUE(IsRaw(door.Modes()));

    const size_t before = door.Output().size();
    door.Type(kAltJ);
    ASSERT_TRUE(door.WaitFor([&] { return fs::exists(out / "env") && door.OutputHas(kEnterScreen, before); }))
        << door.Output().substr(before);
    // The terminal was given back for the shell: the main screen, the notice.
    const std::string during = door.Output().substr(before);
    EXPECT_LT(during.find(kLeaveScreen), during.find("Type \"EXIT\" to return"));
    EXPECT_LT(during.find("Type \"EXIT\" to return"), during.rfind(kEnterScreen));
    // ... in its own modes, line editing and echo on.
    const std::string stty = ReadFile(out / "stty");
    for (const char* on : {"icanon", "echo", "isig"}) {
        EXPECT_NE(stty.find(on), std::string::npos) << on << "\n" << stty;
        EXPECT_EQ(stty.find(std::string("-") + on + " "), std::string::npos) << on << "\n" << stty;
    }
    // In the node directory, with the door's environment, and nothing of the
    // door's own: no socket, pipe or event descriptor.
    EXPECT_EQ(ReadFile(out / "pwd"), bbs.node.string() + "\n");
    EXPECT_NE(ReadFile(out / "env").find("SHELL_MARK=from-the-door"), std::string::npos);
    const std::string fds = ReadFile(out / "fd");
    for (const char* kind : {"socket:", "pipe:", "anon_inode:"}) EXPECT_EQ(fds.find(kind), std::string::npos) << fds;

    // Taken back: raw again, redrawn, the call goes on.
    ASSERT_TRUE(door.WaitFor([&] { return IsRaw(door.Modes()); }));
    const size_t back = door.Output().rfind(kEnterScreen);
    ASSERT_TRUE(door.WaitFor([&] { return door.OutputHas("for the next page", back); }));
    door.Type(kAltH);
    EXPECT_EQ(door.Wait(), 0);
    EXPECT_TRUE(SameModes(door.Modes(), door.Initial()));
    doorlayer::ExitInfoRecord written;
    std::string drop = bbs.DropFile();
    ASSERT_EQ(drop.size(), size_t(doorlayer::ExitInfoRecord::kSize));
    std::copy(drop.begin(), drop.end(), reinterpret_cast<char*>(written.data()));
    EXPECT_EQ(written.TimeLeft(), 60);
    // The call was a remote one: the caller got the pages.
    char received[256];
    EXPECT_GT(recv(pair[1], received, sizeof received, MSG_DONTWAIT), 0);
    close(pair[1]);
}

TEST(DoorConsole, StopSignalsGiveTheTerminalBackAndContinueTakesItRedrawn) {
    SKIP_WITHOUT_PSEUDO_TERMINALS();
    // SIGSTOP cannot be caught: the terminal stays as it is, and SIGCONT
    // still takes it again and redraws it.
    for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU, SIGSTOP}) {
        SCOPED_TRACE(strsignal(sig));
        Bbs bbs("stop");
        bbs.Write();
        PtyDoor door(bbs, {});
        ASSERT_GT(door.Door(), 0);
        ASSERT_TRUE(door.WaitFor([&] { return AtFirstPage(bbs); })) << door.Output();

        const size_t before = door.Output().size();
        kill(door.Door(), sig);
        ASSERT_TRUE(door.WaitFor([&] { return door.State() == 'T'; }, 5));
        if (sig != SIGSTOP) {
            door.WaitFor([&] { return door.OutputHas(kLeaveScreen, before); }, 2);
            EXPECT_TRUE(door.OutputHas(kLeaveScreen, before));
            EXPECT_TRUE(SameModes(door.Modes(), door.Initial()));
        }

        const size_t stopped = door.Output().size();
        kill(door.Door(), SIGCONT);
        // Raw again, the alternate screen again, and everything drawn anew.
        ASSERT_TRUE(door.WaitFor(
            [&] { return door.OutputHas(kEnterScreen, stopped) && door.OutputHas("for the next page", stopped); }, 5))
            << testing::PrintToString(door.Output().substr(stopped));
        EXPECT_TRUE(IsRaw(door.Modes()));
        EXPECT_NE(door.State(), 'T');
        door.Type(kAltH);
        EXPECT_EQ(door.Wait(), 0);
        EXPECT_TRUE(SameModes(door.Modes(), door.Initial()));
    }
}

TEST(DoorConsole, AHeadlessDoorWithKeysFromTheTerminalGivesItsModesBackForAStop) {
    SKIP_WITHOUT_PSEUDO_TERMINALS();
    Bbs bbs("stop-headless");
    bbs.Write();
    PtyDoor door(bbs, {"DOOR_SCREEN=headless"});
    ASSERT_GT(door.Door(), 0);
    ASSERT_TRUE(door.WaitFor([&] { return AtFirstPage(bbs) && IsRaw(door.Modes()); }));
    kill(door.Door(), SIGTSTP);
    ASSERT_TRUE(door.WaitFor([&] { return door.State() == 'T'; }, 5));
    EXPECT_TRUE(SameModes(door.Modes(), door.Initial()));
    kill(door.Door(), SIGCONT);
    ASSERT_TRUE(door.WaitFor([&] { return IsRaw(door.Modes()); }, 5));
    door.Type(kAltH);
    EXPECT_EQ(door.Wait(), 0);
    EXPECT_TRUE(SameModes(door.Modes(), door.Initial()));
    // Headless: nothing was drawn on the terminal.
    EXPECT_FALSE(door.OutputHas(kEnterScreen));
}

TEST(DoorConsole, AHeadlessDoorRunsNoShell) {
    Bbs bbs("headless-shell");
    bbs.Write();
    const fs::path mark = bbs.root / "shell-ran";
    const fs::path script = bbs.root / "sysop-shell";
    WriteFile(script, "#!/bin/sh\ntouch " + mark.string() + "\n");
    fs::permissions(script, fs::perms::owner_all);
    KeyFifo keys(bbs.root / "keys");
    bool sent = false;
    int afterwards = 0;
    RunOptions options;
    options.keysPath = keys.Path();
    options.env = {"SHELL=" + script.string(), "COMSPEC=" + script.string()};
    options.whileRunning = [&](pid_t) {
        if (!sent && AtFirstPage(bbs)) {
            keys.Send(std::string("\0\x24", 2));  // Alt-J
            sent = true;
        } else if (sent && ++afterwards == 40) {
            keys.Send(std::string("\0\x23", 2));  // Alt-H, a moment later
        }
    };
    DoorRun run = RunDoor(bbs, options);
    ASSERT_FALSE(run.timedOut);
    EXPECT_TRUE(sent);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_FALSE(fs::exists(mark));
}

}  // namespace
}  // namespace doortest
