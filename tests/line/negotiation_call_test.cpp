// Whole calls of the real door with a scripted telnet terminal per answer
// to TERMINAL-TYPE: a code page 437 caller's stream is the same byte for
// byte whatever its terminal said, and as for a terminal that said nothing.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/line/caller.h"
#include "tests/line/scriptedterminal.h"

namespace linetest {
namespace {

using namespace std::string_literals;
using doortest::Bbs;
using doortest::ReadFile;
using Mode = TerminalScript::Mode;

// The count covers all the text received so far, so during a call it only grows: 1 at the first
// page's prompt, 2 at the second's.
int Prompts(const std::string& data) {
    int count = 0;
    for (size_t at = data.find("you have to press"); at != std::string::npos; at = data.find("you have to press", at + 1))
        ++count;
    return count;
}

// Polls every 5 ms and gives up after 20 seconds, or once the connection has ended and no further
// prompt can come.
bool WaitFor(ScriptedTerminal& terminal, int prompts) {
    const auto start = Clock::now();
    while (Prompts(terminal.Data()) < prompts) {
        if (SecondsSince(start) > 20 || terminal.Ended()) return false;
        usleep(5000);
    }
    return true;
}

// A whole call: both pages passed with a space; the door's data bytes.
std::string WholeCall(const std::string& name, const TerminalScript& script) {
    Bbs bbs(name);
    bbs.exitInfo.SetBaud(38400);
    bbs.Write();
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    DoorProcess door;
    StartDoor(door, bbs, {"DOOR_LINE=telnet:3"}, {{fds[0], 3}}, (bbs.root / "err.txt").string());
    // The door process has its own copy as descriptor 3. Were this one left open, the terminal
    // would not see the stream end when the door exits.
    close(fds[0]);
    std::string data;
    {
        ScriptedTerminal terminal(fds[1], script);
        EXPECT_TRUE(WaitFor(terminal, 1)) << terminal.Data();
        // For the record (not a goal): how late page 1 began.
        if (auto first = terminal.FirstData())
            std::printf("%s: first data byte %.1f ms after the door started\n", name.c_str(),
                        std::chrono::duration<double, std::milli>(*first - door.started).count());
        terminal.Key(" ");
        EXPECT_TRUE(WaitFor(terminal, 2)) << terminal.Data();
        terminal.Key(" ");
        EXPECT_TRUE(door.Wait());
        EXPECT_EQ(door.exitCode, 0) << ReadFile(bbs.root / "err.txt");
        // The door's last bytes may still be in the socket when it exits, so the terminal gets up
        // to 2 seconds to read to the end. Stop joins its thread before the data is copied.
        const auto end = Clock::now();
        while (!terminal.Ended() && SecondsSince(end) < 2) usleep(5000);
        terminal.Stop();
        data = terminal.Data();
    }
    // ScriptedTerminal does not close its descriptor, so this waits until its thread is gone.
    close(fds[1]);
    return data;
}

struct Row {
    const char* name;
    TerminalScript script;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class Cp437Terminal : public ::testing::TestWithParam<Row> {};

TEST_P(Cp437Terminal, GetsTodaysBytesAfterTheNegotiation) {
    const Row& row = GetParam();
    const std::string reference = WholeCall(std::string("ttype-ref-") + row.name, {Mode::Refuses, {}, std::nullopt});
    // Without two prompts in the reference, two calls cut short at the same place would pass as
    // equal.
    ASSERT_EQ(Prompts(reference), 2);
    const std::string got = WholeCall(std::string("ttype-") + row.name, row.script);
    EXPECT_EQ(got.size(), reference.size());
    // Comparing inside EXPECT_TRUE keeps both whole streams out of a failure message, which gives
    // the offset of the first difference instead.
    EXPECT_TRUE(got == reference) << "first difference at byte "
                                  << std::mismatch(got.begin(), got.end(), reference.begin(), reference.end()).first -
                                         got.begin();
}

// The rows vary the window as well as the name: none, 0 x 0, and 65535 x 65535, whose four bytes
// are all 255 and go out doubled. The silent row's type and size are never sent, because that mode
// lets only keys through.
INSTANTIATE_TEST_SUITE_P(
    Types, Cp437Terminal,
    ::testing::Values(Row{"ansi", {Mode::Answers, {"ANSI"}, NawsBytes(80, 25)}},
                      Row{"ansibbs", {Mode::Answers, {"ansi-bbs"}, NawsBytes(80, 25)}},
                      Row{"pcansi", {Mode::Answers, {"PCANSI"}, std::nullopt}},
                      Row{"syncterm", {Mode::Answers, {"syncterm"}, NawsBytes(80, 25)}},
                      Row{"cterm", {Mode::Answers, {"cterm"}, NawsBytes(80, 25)}},
                      Row{"qodem", {Mode::Answers, {"qodem"}, NawsBytes(80, 24)}},
                      Row{"other", {Mode::Answers, {"vt52"}, NawsBytes(0, 0)}},
                      Row{"hostile", {Mode::Answers, {"\x1b[2J\0"s + std::string(1000, '\x07')}, NawsBytes(65535, 65535)}},
                      Row{"silent", {Mode::Silent, {"ansi"}, NawsBytes(80, 25)}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace linetest
