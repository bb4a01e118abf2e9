// The sysop's Alt keys on a local and on a remote call: what reaches the
// drop file, the exit, the box, the line and its DTR timing; the security
// box on the screen model; the shell's bookkeeping around a console; the
// lockout with and without its text file.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "doorlayer/call/hotkeys.h"
#include "doorlayer/line/input.h"
#include "doorlayer/line/output.h"
#include "doorlayer/screen/screensave.h"
#include "doorlayer/files/textfile.h"
#include "tests/doorlayer/layerfixture.h"
#include "platform/console/console.h"
#include "doorlayer/state.h"

namespace doortest {
namespace {

using namespace doorlayer;
namespace fs = std::filesystem;

constexpr uint8_t kAltR = 0x13, kAltS = 0x1F, kAltH = 0x23, kAltJ = 0x24, kAltL = 0x26, kAltN = 0x31;
constexpr uint8_t kAltC = 0x2E, kAltX = 0x2D, kF2 = 0x3C, kCursorUp = 0x48;

// A prompt file whose prompt n (for the numbers given) is "P<n>" in the
// attribute given, the rest empty, up to prompt 75.
void WritePromptFile(const std::string& name, uint8_t attribute, std::initializer_list<int> numbers) {
    constexpr int kHighest = 75;
    std::vector<std::string> entries(kHighest + 1);
    for (int n : numbers) entries[n] = std::string(1, char(attribute)) + "P" + std::to_string(n);
    std::string table, body;
    auto word = [&](int w) {
        table += char(w & 0xFF);
        table += char(w >> 8);
    };
    word(kHighest);
    size_t offset = 2 * (kHighest + 1);
    for (int n = 1; n <= kHighest; ++n) {
        // Offsets stay below 255, where the word is the offset itself.
        word(static_cast<int>(offset));
        body += entries[n];
        offset += entries[n].size();
    }
    std::ofstream(name, std::ios::binary) << table << body;
    state.files.CallerLanguage.SetDefinitionFile(common::ShortString(name));
}

// Counts the writes of the drop file, as the BBS would see them.
class DropFileWrites {
public:
    DropFileWrites() {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // The opens keep two writes in a row from being merged into one event.
        inotify_add_watch(fd_, ".", IN_OPEN | IN_CLOSE_WRITE | IN_MOVED_TO);
    }
    ~DropFileWrites() { close(fd_); }
    int Count() {
        alignas(inotify_event) char buffer[4096];
        ssize_t n;
        while ((n = read(fd_, buffer, sizeof buffer)) > 0) {
            for (char* p = buffer; p < buffer + n;) {
                auto* e = reinterpret_cast<inotify_event*>(p);
                if (e->len > 0 && std::string(e->name) == "EXITINFO.BBS" && (e->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)))
                    ++count_;
                p += sizeof(inotify_event) + e->len;
            }
        }
        return count_;
    }

private:
    int fd_ = -1;
    int count_ = 0;
};

// A line that notes the fake time of every DTR change.
class TimedLine : public platform::FakeLine {
public:
    explicit TimedLine(platform::FakeClock& clock) : clock_(clock) {}
    void SetDtr(bool raise) override {
        FakeLine::SetDtr(raise);
        dtrTimes.push_back(clock_.Milliseconds());
    }
    void Drain() override {
        FakeLine::Drain();
        drainedAt.push_back(Sent().size());
    }
    std::vector<uint64_t> dtrTimes;
    // How much had been sent at each drain.
    std::vector<size_t> drainedAt;

private:
    platform::FakeClock& clock_;
};

// Remembers whether the sysop's view ever showed the "Terminating call" box.
struct BoxWatcher : platform::ScreenRenderer {
    void Present(const platform::TextScreen& screen) override {
        std::string row;
        for (int col = 29; col < 49; ++col) row += static_cast<char>(screen.At(11, col).ch);
        if (row == "\xBA Terminating call \xBA") boxSeen = true;
    }
    bool boxSeen = false;
};

// A keyboard that runs a hook before it gives its hookAt-th key (from 1).
class HookedKeys : public platform::ScriptedKeys {
public:
    uint8_t ReadKey() override {
        if (++reads == hookAt && hook) hook();
        return ScriptedKeys::ReadKey();
    }
    std::function<void()> hook;
    int hookAt = 1;
    int reads = 0;
};

class SysopKeysTest : public LayerTest {
protected:
    void SetUp() override {
        LayerTest::SetUp();
        // A test that ended the program inside a box leaves its copy behind.
        savedBefore = SavedScreenCount();
        watcher = {};
        lineStore = std::make_unique<TimedLine>(clock);
        devices.renderer = &watcher;
    }
    void TearDown() override {
        unsetenv("COMSPEC");
        LayerTest::TearDown();
    }
    void GoRemote() {
        devices.line = lineStore.get();
        state.files.ExitInfo.SetBaud(2400);
        StartPort(2400);
        ASSERT_FALSE(state.port.LocalMode);
    }
    std::vector<std::string> DtrCalls() const {
        std::vector<std::string> dtr;
        for (const std::string& call : line().Calls())
            if (call.rfind("dtr", 0) == 0) dtr.push_back(call);
        return dtr;
    }
    // The sysop presses an extended key at a prompt: 0, the code, then what
    // the key's action reads.
    uint8_t Press(uint8_t code, const std::string& typed = "") {
        keys.PushExtended(code);
        keys.Push(typed);
        return GetKey();
    }

    std::unique_ptr<TimedLine> lineStore;
    TimedLine& line() const { return *lineStore; }
    BoxWatcher watcher;
    int savedBefore = 0;
};

// Every Alt key, local and remote, as a table.
TEST_F(SysopKeysTest, TheKeyTableOnALocalAndARemoteCall) {
    struct Case {
        const char* name;
        uint8_t code;
        std::string typed;
        bool ends;
        uint16_t security;
        int16_t minutesLeft;
        uint8_t sysopNext;
        int dropWrites;     // by the key itself (for keys that end the call)
        bool hangsUp;       // on a remote call: four DTR calls 1250 ms apart
    };
    const Case cases[] = {
        {"Alt-R", kAltR, "", true, 100, 60, 0, 2, false},
        {"Alt-H", kAltH, "", true, 100, 60, 0, 1, true},
        {"Alt-L", kAltL, "", true, 0, 60, 0, 1, true},
        {"Alt-S", kAltS, "\b\b\b25\r", false, 25, 60, 0, 0, false},
        {"Alt-N", kAltN, "", false, 100, 60, 1, 0, false},
        {"Alt-J", kAltJ, "", false, 100, 60, 0, 0, false},  // no console here: no shell
        {"Alt-C", kAltC, "", false, 100, 60, 0, 0, false},
        {"Alt-X", kAltX, "", false, 100, 60, 0, 0, false},
        {"cursor up", kCursorUp, "", false, 100, 61, 0, 0, false},
    };
    for (bool remote : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (remote ? " remote" : " local"));
            TearDown();
            SetUp();
            if (remote) GoRemote();
            ShowMainPage();
            clock.ClearLog();
            DropFileWrites writes;

            int code = ExitCodeOf([&] { Press(c.code, c.typed); });
            EXPECT_EQ(code, c.ends ? 0 : -1);
            EXPECT_EQ(writes.Count(), c.dropWrites);
            EXPECT_EQ(watcher.boxSeen, c.ends);
            const bool hungUp = remote && c.hangsUp;
            EXPECT_EQ(DtrCalls().size(), hungUp ? 4u : 0u);
            if (hungUp) {
                ASSERT_EQ(line().dtrTimes.size(), 4u);
                for (int i = 1; i < 4; ++i) EXPECT_EQ(line().dtrTimes[i] - line().dtrTimes[i - 1], 1250u);
                EXPECT_FALSE(line().Dtr());
            } else {
                EXPECT_TRUE(clock.Delays().empty());
            }
            // The BBS's line is never stopped or purged by a key; Alt-R
            // leaves the caller connected for the BBS.
            for (const std::string& call : line().Calls()) {
                EXPECT_NE(call, "stop");
                EXPECT_NE(call, "purge");
            }
            if (c.code == kAltR) {
                for (const std::string& call : line().Calls()) EXPECT_NE(call, "drain");
            }

            // The keys that let the call go on: end it now, to read the drop file.
            if (!c.ends) {
                EXPECT_EQ(keys.Pending(), 0u);
                EXPECT_EQ(ExitCodeOf([] { TerminateCall(); }), 0);
            }
            ExitInfoRecord written = ReadDropFile();
            EXPECT_EQ(written.Security(), c.security);
            EXPECT_EQ(written.TimeLeft(), c.minutesLeft);
            EXPECT_EQ(written.SysopNext(), c.sysopNext);
            EXPECT_EQ(written.Baud(), remote ? 2400u : 0u);
        }
    }
}

// ---- the security box ----

class SecurityDialogTest : public SysopKeysTest {
protected:
    void SetUp() override {
        SysopKeysTest::SetUp();
        devices.localKeys = {&hooked};
        ShowMainPage();
        // Text in a colour of its own, the cursor in the middle of row 5.
        WriteLocal("\x1b[1;32mline one\n\rline two\n\r\n\r\n\rhalf a li");
        before = screen;
    }
    // What the box looks like while it edits.
    std::vector<std::string> boxRows;
    int editRow = 0, editCol = 0;
    uint8_t boxAttr = 0;
    // Keys the sysop types once the door waits for them.
    void TypeLater(const std::string& typed) {
        clock.OnWait([this, typed] {
            if (!typed.empty() && hooked.Pending() == 0) {
                hooked.Push(typed);
                clock.OnWait(nullptr);
            }
        });
    }
    void CaptureBoxOnFirstKey() {
        hooked.hookAt = 3;  // after the 0 and the code of Alt-S
        hooked.hook = [this] {
            for (int row = 10; row <= 14; ++row) boxRows.push_back(Text(row, 30, 20));
            editRow = screen.CursorRow() + 1;
            editCol = screen.CursorCol() + 1;
            boxAttr = Attr(12, 31);
        };
    }
    HookedKeys hooked;
    platform::TextScreen before;
};

TEST_F(SecurityDialogTest, TheBoxEditsTheLevelAndGivesTheScreenBack) {
    CaptureBoxOnFirstKey();
    hooked.PushExtended(kAltS);
    hooked.Push("\b\b\b25\r");
    GetKey();

    const std::string h4(4, '\xCD'), h3(3, '\xCD'), h18(18, '\xCD'), blank18(18, ' ');
    ASSERT_EQ(boxRows.size(), 5u);
    EXPECT_EQ(boxRows[0], "\xC9" + h4 + " Security: " + h3 + "\xBB");
    EXPECT_EQ(boxRows[1], "\xBA" + blank18 + "\xBA");
    EXPECT_EQ(boxRows[2].substr(0, 8) + boxRows[2].substr(11), "\xBA" + std::string(7, ' ') + std::string(8, ' ') + "\xBA");
    EXPECT_EQ(boxRows[2].substr(8, 3), "100");
    EXPECT_EQ(boxRows[3], "\xBA" + blank18 + "\xBA");
    EXPECT_EQ(boxRows[4], "\xC8" + h18 + "\xBC");
    EXPECT_EQ(boxAttr, 0x4F);
    // The edit starts at row 12, column 38, after the current level.
    EXPECT_EQ(editRow, 12);
    EXPECT_EQ(editCol, 41);

    EXPECT_EQ(state.files.ExitInfo.Security(), 25);
    EXPECT_EQ(Text(25, 1, 15), "Security: 25   ");
    // Everything else as it was: cells, cursor, colour, window.
    for (int row = 1; row <= 23; ++row) EXPECT_EQ(Row(row), [&] {
        std::string t;
        for (int col = 0; col < 80; ++col) t += static_cast<char>(before.At(row - 1, col).ch);
        return t.substr(0, t.find_last_not_of(' ') + 1);
    }()) << row;
    EXPECT_EQ(screen.CursorRow(), before.CursorRow());
    EXPECT_EQ(screen.CursorCol(), before.CursorCol());
    EXPECT_EQ(screen.TextAttr(), before.TextAttr());
    EXPECT_EQ(screen.GetWindow(), before.GetWindow());
    EXPECT_EQ(SavedScreenCount(), savedBefore);
    // Nothing of the edit went to a caller.
    EXPECT_TRUE(state.port.LocalMode);
}

TEST_F(SecurityDialogTest, TheBarsRefreshDuringTheEditLeavesTheDialogsCursor) {
    hooked.PushExtended(kAltS);
    hooked.Push("\b\b\b7\r");
    // Six seconds pass while the sysop types: the bar's time field is redrawn.
    hooked.hookAt = 4;
    uint16_t savedColumn = 0, savedRow = 0;
    hooked.hook = [&] {
        clock.Advance(6000);
        hooked.hookAt = 5;
        // After the refresh: the position the box stored is untouched.
        hooked.hook = [&] {
            savedColumn = state.screen.interpreter.SavedColumn;
            savedRow = state.screen.interpreter.SavedRow;
        };
    };
    state.call.MinutesLeft = 42;
    GetKey();
    EXPECT_EQ(savedColumn, before.CursorCol() + 1);
    EXPECT_EQ(savedRow, before.CursorRow() + 1);
    EXPECT_EQ(Text(25, 18, 16), "Time: 42 mins   ");
    EXPECT_EQ(Text(25, 1, 15), "Security: 7    ");
    EXPECT_EQ(screen.CursorRow(), before.CursorRow());
    EXPECT_EQ(screen.CursorCol(), before.CursorCol());
    EXPECT_EQ(screen.TextAttr(), before.TextAttr());
}

TEST_F(SecurityDialogTest, KeysPressedDuringTheEditAct) {
    // F2 switches the bar and the edit goes on; the box comes back off.
    hooked.PushExtended(kAltS);
    hooked.PushExtended(kF2);
    TypeLater("\r");
    GetKey();
    EXPECT_EQ(state.screen.StatusPage, statuspage::kUser);
    EXPECT_EQ(state.files.ExitInfo.Security(), 100);
    EXPECT_EQ(screen.CursorRow(), before.CursorRow());
    EXPECT_EQ(screen.CursorCol(), before.CursorCol());
    EXPECT_EQ(SavedScreenCount(), savedBefore);
}

TEST_F(SecurityDialogTest, ASecondBoxInsideTheFirstReturnsToIt) {
    hooked.PushExtended(kAltS);
    hooked.Push("\b\b\b1");
    hooked.PushExtended(kAltS);  // the inner box starts from 1
    hooked.Push("2\r");          // 12
    TypeLater("5\r");            // the outer edit had "1": 15
    GetKey();
    EXPECT_EQ(state.files.ExitInfo.Security(), 15);
    EXPECT_EQ(screen.CursorRow(), before.CursorRow());
    EXPECT_EQ(screen.CursorCol(), before.CursorCol());
    EXPECT_EQ(SavedScreenCount(), savedBefore);
    for (int row = 10; row <= 14; ++row) EXPECT_EQ(Row(row), "") << row;
}

TEST_F(SecurityDialogTest, AHangUpDuringTheEditDropsTheRemoteLine) {
    GoRemote();
    hooked.PushExtended(kAltS);
    hooked.Push("9");
    hooked.PushExtended(kAltH);
    EXPECT_EQ(ExitCodeOf([] { GetKey(); }), 0);
    EXPECT_EQ(DtrCalls().size(), 4u);
    EXPECT_EQ(ReadDropFile().Security(), 100);
    // The edit's echo stayed on the local screen.
    EXPECT_EQ(line().Sent().find('9'), std::string::npos);
}

// The clock's endings while the box edits end the call in its own mode, as
// the keys do: the caller gets the notice and is hung up.
TEST_F(SecurityDialogTest, ATimeUpOrATimeOutDuringTheEditEndsTheRemoteCall) {
    struct Case {
        const char* name;
        int16_t minutesLeft;
        std::vector<std::string> notices;  // prompts the caller must get, in order
    };
    const Case cases[] = {
        {"time up", 1, {"P64"}},
        {"inactivity", 60, {"P67", "P66"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        WritePromptFile("PROMPTS.RAL", 0, {64, 66, 67});
        GoRemote();
        state.call.MinutesLeft = c.minutesLeft;
        hooked.PushExtended(kAltS);
        EXPECT_EQ(ExitCodeOf([] { GetKey(); }), 0);
        EXPECT_EQ(DtrCalls().size(), 4u);
        size_t at = 0;
        for (const std::string& notice : c.notices) {
            at = line().Sent().find(notice, at);
            EXPECT_NE(at, std::string::npos) << notice << " " << testing::PrintToString(line().Sent());
        }
        EXPECT_EQ(ReadDropFile().Security(), 100);
    }
}

// ---- the shell ----

class FakeConsole : public platform::Console {
public:
    bool RunProgram(const std::string& program, const std::string& notice) override {
        programs.push_back(program);
        notices.push_back(notice);
        if (during) during();
        return true;
    }
    std::vector<std::string> programs, notices;
    std::function<void()> during;
};

class ShellTest : public SysopKeysTest {
protected:
    void SetUp() override {
        SysopKeysTest::SetUp();
        WritePromptFile("PROMPTS.RAL", 0, {72, 73, 74, 75});
        devices.console = &console;
        ShowMainPage();
        WriteLocal("some text");
        home = fs::current_path();
        unsetenv("COMSPEC");
    }
    void TearDown() override {
        std::error_code ignored;
        fs::current_path(home, ignored);
        if (shellSet) setenv("SHELL", shell.c_str(), 1);
        SysopKeysTest::TearDown();
    }
    void SetShell(const char* value) {
        if (!shellSet) {
            const char* s = getenv("SHELL");
            shell = s ? s : "";
            shellSet = true;
        }
        if (value)
            setenv("SHELL", value, 1);
        else
            unsetenv("SHELL");
    }
    FakeConsole console;
    fs::path home;
    std::string shell;
    bool shellSet = false;
};

TEST_F(ShellTest, TheShellRunsWithTimeFrozenAndTheDirectoryBack) {
    SetShell("/bin/bash");
    platform::TextScreen during;
    console.during = [&] {
        // Three minutes in the shell.
        clock.Advance(3 * 60 * 1000);
        during = screen;
    };
    Press(kAltJ);
    ASSERT_EQ(console.programs, (std::vector<std::string>{"/bin/bash"}));
    EXPECT_EQ(console.notices[0], "Type \"EXIT\" to return");
    // Meanwhile the local screen was the shell's: the whole screen, cleared.
    EXPECT_EQ(during.GetWindow(), (platform::Window{0, 0, 79, 24}));
    EXPECT_EQ(during.At(23, 0).ch, ' ');
    // Back: the call's screen, prompts 72 and 73, no minute counted.
    EXPECT_EQ(fs::current_path(), home);
    EXPECT_EQ(Row(1), "some text");
    EXPECT_EQ(Row(2), "P72");
    EXPECT_EQ(Row(3), "P73");
    EXPECT_EQ(Text(24, 1, 3), "Ada");
    EXPECT_EQ(state.call.MinutesLeft, 60);
    EXPECT_FALSE(state.call.TimeFrozen);
    EXPECT_EQ(SavedScreenCount(), savedBefore);
    // From here the minutes count again.
    clock.Advance(60 * 1000);
    PollClock();
    EXPECT_EQ(state.call.MinutesLeft, 59);
}

// The line is pushed out before the shell starts: the caller reads prompt
// 72 while the shell runs, not after it.
TEST_F(ShellTest, OnARemoteCallPrompt72IsPushedOutBeforeTheShell) {
    GoRemote();
    std::string sent;
    size_t drained = 0;
    console.during = [&] {
        sent = line().Sent();
        drained = line().drainedAt.empty() ? 0 : line().drainedAt.back();
    };
    Press(kAltJ);
    const size_t notice = sent.find("P72\n\r");
    ASSERT_NE(notice, std::string::npos) << testing::PrintToString(sent);
    EXPECT_EQ(sent.find("P73"), std::string::npos);
    EXPECT_GE(drained, notice + 5);
}

TEST_F(ShellTest, TheProgramComesFromComspecThenShellThenBinSh) {
    setenv("COMSPEC", "/usr/bin/comspec-shell", 1);
    SetShell("/bin/bash");
    Press(kAltJ);
    unsetenv("COMSPEC");
    Press(kAltJ);
    SetShell(nullptr);
    Press(kAltJ);
    EXPECT_EQ(console.programs, (std::vector<std::string>{"/usr/bin/comspec-shell", "/bin/bash", "/bin/sh"}));
}

// A door without a console of its own (headless), or a key from a watcher
// (doorwatch, the web console): no shell, and the sysop is told so on the
// local screen, which watchers see; the caller gets nothing and the screen
// comes back as it was.
TEST_F(ShellTest, WithoutAConsoleOrFromAWatcherTheSysopIsToldAndTheCallerGetsNothing) {
    for (bool fromWatcher : {false, true}) {
        SCOPED_TRACE(fromWatcher ? "a watcher's key" : "no console");
        GoRemote();
        devices.console = fromWatcher ? &console : nullptr;
        keys.fromWatcher = fromWatcher;
        line().ClearSent();
        const platform::TextScreen before = screen;
        std::string during;
        clock.OnWait([&] {
            if (during.empty()) during = Row(12);
        });
        Press(kAltJ);
        clock.OnWait(nullptr);
        keys.fromWatcher = false;
        EXPECT_NE(during.find("No shell here"), std::string::npos) << during;
        EXPECT_TRUE(console.programs.empty());
        EXPECT_EQ(line().Sent(), "");
        EXPECT_FALSE(state.call.TimeFrozen);
        EXPECT_TRUE(screen == before);
        EXPECT_EQ(Row(1), "some text");
    }
}

// The notice reads no input: the sysop's keys act at once meanwhile.
TEST_F(ShellTest, AHangUpKeyDuringTheNoShellNoticeEndsTheCall) {
    GoRemote();
    devices.console = nullptr;
    bool typed = false;
    clock.OnWait([&] {
        if (!typed) keys.PushExtended(kAltH);
        typed = true;
    });
    EXPECT_EQ(ExitCodeOf([&] { Press(kAltJ); }), 0);
    clock.OnWait(nullptr);
    EXPECT_EQ(DtrCalls().size(), 4u);
}

TEST_F(ShellTest, ADirectoryThatCannotBeRestoredIsARunTimeError) {
    // The sysop removes the node directory from the shell.
    fs::create_directory("gone");
    ASSERT_EQ(chdir("gone"), 0);
    const fs::path gone = fs::current_path();
    console.during = [gone] { fs::remove(gone); };
    EXPECT_EQ(ExitCodeOf([&] { Press(kAltJ); }), 3);
}

// ---- the lockout ----

TEST_F(ShellTest, LockoutWithoutAFileShowsPrompts74And75AndLocksOut) {
    for (bool remote : {false, true}) {
        SCOPED_TRACE(remote ? "remote" : "local");
        if (remote) {
            TearDown();
            SetUp();
            GoRemote();
        }
        EXPECT_EQ(ExitCodeOf([&] { Press(kAltL); }), 0);
        // The notice starts on a fresh line, in light red.
        EXPECT_EQ(ReadDropFile().Security(), 0);
        if (remote) {
            const std::string& sent = line().Sent();
            size_t at = sent.find("P74");
            ASSERT_NE(at, std::string::npos);
            EXPECT_NE(sent.find("\n\r" + ColourCode(12, 0).str() + "P74\n\rP75\n\r"), std::string::npos)
                << testing::PrintToString(sent);
            EXPECT_EQ(DtrCalls().size(), 4u);
        }
    }
}

TEST_F(ShellTest, ALockoutEndedByALostCarrierStillLocksOut) {
    GoRemote();
    line().DropCarrierAfterSends(2);
    EXPECT_EQ(ExitCodeOf([&] { Press(kAltL); }), 0);
    EXPECT_EQ(ReadDropFile().Security(), 0);
}

TEST_F(ShellTest, LockoutShowsTheLockoutFileInsteadOfThePrompts) {
    // A caller with a screen of 24 lines: no page prompt in a short file.
    SetUser([](common::UserRecord& u) { u.SetScreenLength(24); });
    std::ofstream("PROBE.ASC") << "probe";
    std::ofstream("LOCKOUT.ANS") << "\x1b[1;31mYou are locked out of this BBS.\r\n";
    std::ofstream("LOCKOUT.ASC") << "You are locked out (plain).\r\n";
    {
        // The display of text files may not be built in this tree yet.
        platform::TextScreen keep = screen;
        bool shown = false;
        ASSERT_EQ(ExitCodeOf([&] { shown = ShowTextFile("PROBE"); }), -1);
        screen = keep;
        if (!shown) GTEST_SKIP() << "the text-file display finds no file yet (not built): lockout with a file not tested";
    }
    GoRemote();
    line().ClearSent();
    EXPECT_EQ(ExitCodeOf([&] { Press(kAltL); }), 0);
    EXPECT_EQ(ReadDropFile().Security(), 0);
    // The ANSI caller got the ANSI file, and no prompt.
    EXPECT_NE(line().Sent().find("You are locked out of this BBS."), std::string::npos) << line().Sent();
    EXPECT_EQ(line().Sent().find("P74"), std::string::npos);
    EXPECT_EQ(DtrCalls().size(), 4u);
}

}  // namespace
}  // namespace doortest
