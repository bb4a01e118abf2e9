// The display through the door's two screens: what the caller on the fake
// line receives, byte for byte, and what the local screen shows.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "doorlayer/line/port.h"
#include "doorlayer/files/textfile.h"
#include "platform/files/files.h"
#include "tests/doorlayer/files/textfilefixture.h"
#include "doorlayer/state.h"

namespace textfile_test {
namespace {

using doorlayer::testing::EndsProgramWith;
using doorlayer::testing::S;

class DisplayTest : public TextFileTest {};

// Moves on by one character after a hit, so overlapping occurrences count too: "aa" occurs twice
// in "aaa".
size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Compares the whole output byte for byte, so a prompt that is missing, doubled or one line late
// fails. The closing "\n\r" is expected where the text leaves the cursor inside a line: "abcd"
// gets it, while Lines(1, 60) ends with an LF and does not.
TEST_F(DisplayTest, PagePromptsByScreenLengthAndAnswer) {
    const std::string P = Prompt();
    struct Case {
        const char* what;
        uint16_t screenLength;
        std::string file;
        // One key for each prompt, in order. Y, Enter and other keys such as x go on, N or n ends
        // the display, and = goes on without further prompts. With "Yx=" on "abcd" the prompts
        // come after a, b and c, and d follows without one.
        std::string answers;
        std::string sent;
    } cases[] = {
        {"after the 24th LF and every 24 after", 24, Lines(1, 60), "Y\r",
         Lines(1, 24) + P + Lines(25, 48) + P + Lines(49, 60) + kDefaultColour},
        {"exactly 48 lines: the 48th LF still prompts", 24, Lines(1, 48), "YY",
         Lines(1, 24) + P + Lines(25, 48) + P + kDefaultColour},
        // FF also turns the local foreground cyan: the prompt returns to it.
        {"an FF starts the count again", 24, Lines(1, 20) + "\x0c" + Lines(21, 50), "Y",
         Lines(1, 20) + "\x0c" + Lines(21, 44) + Prompt("\x1b[0;36;40m") + Lines(45, 50) + kDefaultColour},
        {"ScreenLength 0: after every byte until =", 0, "abcd", "Yx=",
         "a" + P + "b" + P + "c" + P + "d" + kDefaultColour + "\n\r"},
        {"ScreenLength 0: N ends at once", 0, "abcd", "N", "a" + P},
        {"ScreenLength 0: the reader's closing ^Z prompts too", 0, "ab", "YYY",
         "a" + P + "b" + P + P + kDefaultColour + "\n\r"},
        {"ScreenLength 0: N at the closing prompt ends at once", 0, "ab", "YYN", "a" + P + "b" + P + P},
        {"ScreenLength 0: an empty file prompts once", 0, "", "Y", P + kDefaultColour},
        {"ScreenLength 0: a ^Z in the file prompts once more", 0, "a\x1a" "b", "YY", "a" + P + P + kDefaultColour + "\n\r"},
        {"N ends at once: no drain, colour or fresh line", 24, Lines(1, 60), "N", Lines(1, 24) + P},
        {"n as N", 24, Lines(1, 60), "n", Lines(1, 24) + P},
        {"= runs the rest without prompts", 24, Lines(1, 80), "=", Lines(1, 24) + P + Lines(25, 80) + kDefaultColour},
        {"^E switches prompts off, ^D on again; the lines count meanwhile", 24,
         "\x05" + Lines(1, 10) + "\x04" + Lines(11, 30), "Y", Lines(1, 24) + P + Lines(25, 30) + kDefaultColour},
        {"^E for the rest of the file", 24, Lines(1, 10) + "\x05" + Lines(11, 60), "", Lines(1, 60) + kDefaultColour},
        {"an LF ending a sequence is not counted", 24, "\x1b[\n" + Lines(1, 25), "Y",
         "\x1b[\n" + Lines(1, 24) + P + Lines(25, 25) + kDefaultColour},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NextCase();
        RemoteCall();
        SetScreenLength(c.screenLength);
        WriteText("PAGES.ASC", c.file);
        // The answers are set up before the display starts, because ShowTextFile returns only when
        // the file is done or stopped.
        CallerAnswers(c.answers);
        // The result is true even when N cuts the display short; it does not tell whether the
        // whole file went out.
        EXPECT_TRUE(doorlayer::ShowTextFile("PAGES"));
        EXPECT_EQ(caller.Sent(), c.sent);
    }
}

TEST_F(DisplayTest, PromptLeavesNoTraceOnEitherScreen) {
    // Coloured text across two prompts; each answered with Enter.
    std::string file = "\x1b[1;33;44m";
    for (int i = 1; i <= 40; ++i) file += "Yellow on blue line " + std::to_string(i) + "\r\n";
    file += "\x1b[0;32mgreen end";
    WriteText("COLOURS.ANS", file);
    RemoteCall();
    CallerAnswers("\r\r");
    ASSERT_TRUE(doorlayer::ShowTextFile("COLOURS"));
    EXPECT_EQ(Count(caller.Sent(), "More (Y/n/=) ?"), 1u);
    // The prompt comes back to yellow on blue: the text goes on in it.
    EXPECT_NE(caller.Sent().find("\x1b[1;33;44m"
                                 "Yellow on blue line 25"),
              std::string::npos);
    // What would have been sent without a prompt. "green end" leaves the cursor inside a line,
    // hence the fresh line after the default colour.
    const std::string expected = file + kDefaultColour + "\n\r";
    // Both byte streams are played into text screens and compared there. The raw bytes must
    // differ, since the prompt and its erasure were sent, but the resulting screens may not.
    platform::TextScreen callerScreen = Rendered(caller.Sent());
    platform::TextScreen withoutPrompts = Rendered(expected);
    EXPECT_TRUE(callerScreen == withoutPrompts) << "the caller's screen keeps a trace of the prompt";
    EXPECT_TRUE(screen == withoutPrompts) << "the local screen keeps a trace of the prompt";
}

TEST_F(DisplayTest, PromptComesBackToItsOwnColourAfterAnInactivityWarning) {
    // The caller answers only after the inactivity warning, which saves and
    // restores the prompt's own light magenta: the text still goes on in the
    // colour it had before the prompt.
    WriteText("PAGES.ASC", Lines(1, 30));
    RemoteCall();
    // The Y is held back until the bell has gone out, so the door has to sit through the warning
    // while its prompt is still open.
    caller.After("\x07", "Y");
    EXPECT_TRUE(doorlayer::ShowTextFile("PAGES"));
    const std::string sent = caller.Sent();
    const size_t warning = sent.find("\x07");
    ASSERT_NE(warning, std::string::npos);
    // The bell must come after the prompt; a bell sent earlier would not test the saved colour.
    EXPECT_GT(warning, sent.find("More (Y/n/=) ?"));
    std::string erase;
    for (int i = 0; i < 14; ++i) erase += "\b \b";
    EXPECT_NE(sent.find(erase + "\x1b[0;37;40mLine 25"), std::string::npos) << sent.substr(warning);
}

// S or s stops the display. P or p pauses it until one more key, which is used up by that. Other
// keys are dropped without effect on the output.
TEST_F(DisplayTest, DisplayKeysFromTheCaller) {
    const std::string file = Lines(1, 200);
    struct Case {
        const char* keys;
        bool stops;
    } cases[] = {{"S", true}, {"s", true}, {"Px", false}, {"p\r", false}, {"x", false}, {"Q", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        NextCase();
        RemoteCall();
        SetScreenLength(0);
        // The leading ^E switches page prompts off. With a screen length of 0 a prompt would
        // otherwise follow each byte and take the keys as answers.
        WriteText("LONG.ASC", "\x05" + file);
        caller.After("Line 05", c.keys);
        EXPECT_TRUE(doorlayer::ShowTextFile("LONG"));
        const std::vector<std::string>& calls = caller.Calls();
        // A stop also purges the line, so that output still waiting there does not go on to the
        // caller; a pause or an ignored key must leave the line alone.
        const bool purged = std::find(calls.begin(), calls.end(), "purge") != calls.end();
        EXPECT_EQ(purged, c.stops);
        if (c.stops) {
            EXPECT_LT(caller.Sent().size(), file.size() / 2);
            // Default colour, a fresh line; then the end's colour again.
            const std::string sent = caller.Sent();
            // Where the S is noticed decides the ending: at the left edge the two colours follow
            // each other directly, while inside a line a fresh line comes between them.
            EXPECT_TRUE(sent.ends_with(kDefaultColour + std::string(kDefaultColour)) ||
                        sent.ends_with(kDefaultColour + std::string("\n\r") + kDefaultColour))
                << sent.substr(sent.size() - 30);
            EXPECT_EQ(Rendered(sent).WhereX(), 1);
        } else {
            EXPECT_EQ(caller.Sent(), file + kDefaultColour);
        }
        EXPECT_EQ(caller.Pending(), 0u) << "every key is taken and acted on or dropped";
    }
}

TEST_F(DisplayTest, AKeyThatCameWithAnotherStopsBeforeTheNextByte) {
    // Keys the door has already read along with the one it took are seen
    // before anything more goes out.
    struct Case {
        const char* what;
        std::string file;
        const char* after;  // the caller's keys arrive once this is sent
        std::string keys;
        std::string sent;
    } cases[] = {
        {"Enter and S at a ^A", "before\x01" + std::string(300, 'a') + "after", "before", "\rs",
         "before" + std::string(kDefaultColour) + "\n\r" + kDefaultColour},
        {"a key and S during the display", "\x05" + Lines(1, 200), "Line 05", "xS",
         Lines(1, 4) + "Line 05\r" + kDefaultColour + kDefaultColour},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NextCase();
        RemoteCall();
        WriteText("KEYS.ASC", c.file);
        caller.After(c.after, c.keys);
        EXPECT_TRUE(doorlayer::ShowTextFile("KEYS"));
        EXPECT_EQ(caller.Sent(), c.sent);
        EXPECT_EQ(caller.Pending(), 0u);
    }
}

TEST_F(DisplayTest, TheSysopsSTypedWithEnterAtAPagePromptStopsALocalDisplay) {
    // 25 lines, a page of 10: Enter and S together at the first prompt.
    WriteText("PAGES.ASC", Lines(1, 25));
    SetScreenLength(10);
    // Both keys are typed once the prompt shows, and wait from then on.
    auto typed = std::make_shared<bool>(false);
    // The keys are released once the condition holds. The flag latches, as the prompt is erased
    // again after the Enter and a fresh look at the screen would then hold back the S. It sits
    // behind a shared pointer so that copies of the lambda share it.
    local.Push("\rS", [this, typed] {
        for (int row = 1; row <= 25 && !*typed; ++row)
            if (Row(row).find("More (Y/n/=) ?") != std::string::npos) *typed = true;
        return *typed;
    });
    EXPECT_TRUE(doorlayer::ShowTextFile("PAGES"));
    EXPECT_EQ(local.Pending(), 0u);
    for (int row = 1; row <= 25; ++row) EXPECT_EQ(Row(row).find("Line 11"), std::string::npos) << "row " << row;
}

TEST_F(DisplayTest, SFromTheLocalKeyboardStopsALocalDisplayWithoutPurge) {
    WriteText("LONG.ASC", "\x05" + Lines(1, 3000));
    // The S is held until the top row has text, so it arrives while the display is running and not
    // before it has started.
    local.Push("s", [this] { return !Row(1).empty(); });
    EXPECT_TRUE(doorlayer::ShowTextFile("LONG"));
    // Without a caller the line must not be touched at all, not even for the purge that a stop
    // brings on a remote call.
    EXPECT_TRUE(caller.Calls().empty());
    EXPECT_EQ(local.Pending(), 0u);
    for (int row = 1; row <= 25; ++row) EXPECT_NE(Row(row), "Line 3000") << "the display went on to the end";
}

TEST_F(DisplayTest, StopKeysOffAfterControlBUntilControlC) {
    // The sysop presses S once the first part shows: ignored after ^B. S once
    // the second part shows: after ^C it stops.
    const std::string part1 = "PART1\r\n" + Lines(1, 30);
    const std::string part2 = "PART2\r\n" + Lines(31, 200);
    // ^E keeps page prompts out of the way and ^B turns the stop keys off before any text. ^C
    // between the parts turns them on again, with no effect on what was pressed before.
    WriteText("STOPS.ASC", "\x05\x02" + part1 + "\x03" + part2);
    RemoteCall();
    // Each S waits for its own marker in the sent text, which ties the first key to the part after
    // ^B and the second to the part after ^C.
    local.Push("S", [this] { return caller.Sent().find("PART1") != std::string::npos; });
    local.Push("S", [this] { return caller.Sent().find("PART2") != std::string::npos; });
    EXPECT_TRUE(doorlayer::ShowTextFile("STOPS"));
    EXPECT_EQ(local.Pending(), 0u);
    // The first S must be dropped for good. Were it kept until ^C, the display would still stop,
    // but the first part has to arrive whole either way.
    EXPECT_NE(caller.Sent().find(part1), std::string::npos) << "S stopped the display after ^B";
    EXPECT_EQ(caller.Sent().find("Line 200"), std::string::npos) << "S did not stop the display after ^C";
}

TEST_F(DisplayTest, PauseWaitsForTheNextKey) {
    WriteText("PAUSE.ASC", "\x05" + Lines(1, 100));
    RemoteCall();
    caller.After("Line 10", "P");
    size_t sentAtPause = 0;
    // The hook runs when the door waits. It notes how much had been sent at the first wait and
    // then supplies the key that ends the pause; without that key the display would not go on.
    clock.OnWait([&] {
        if (sentAtPause == 0) sentAtPause = caller.Sent().size();
        caller.Push("z");
    });
    EXPECT_TRUE(doorlayer::ShowTextFile("PAUSE"));
    EXPECT_GT(sentAtPause, 0u);
    EXPECT_LT(sentAtPause, Lines(1, 100).size()) << "the pause came only at the end";
    // The output equals an undisturbed display: neither P nor z is echoed, and the pause loses no
    // byte.
    EXPECT_EQ(caller.Sent(), Lines(1, 100) + kDefaultColour);
}

TEST_F(DisplayTest, ControlAWaitsForEnter) {
    WriteText("WAIT.ASC", "before\x01" "after");
    RemoteCall();
    std::vector<std::string> sentAtWaits;
    std::string keys = "x \r";
    // Hands out one key per wait, and only after the last one has been taken. The text sent so far
    // is noted before each key, so three entries of "before" prove that x and the blank did not
    // release the ^A.
    clock.OnWait([&] {
        if (caller.Pending() != 0 || keys.empty()) return;
        sentAtWaits.push_back(caller.Sent());
        caller.Push(keys.substr(0, 1));
        keys.erase(0, 1);
    });
    EXPECT_TRUE(doorlayer::ShowTextFile("WAIT"));
    ASSERT_EQ(sentAtWaits.size(), 3u) << "x and the blank are dropped; only CR goes on";
    for (const std::string& sent : sentAtWaits) EXPECT_EQ(sent, "before");
    EXPECT_EQ(caller.Sent(), std::string("beforeafter") + kDefaultColour + "\n\r");
}

// A byte with a meaning of its own is passed through as it is while a sequence is open, and
// regains its meaning afterwards. In the first row the ^F inside ESC [ is sent, m closes the
// sequence, and the later ^F A becomes the name.
TEST_F(DisplayTest, BytesInsideSequencesAreNeverCommands) {
    struct Case {
        const char* what;
        bool avatar;
        std::string file;
        std::string sent;
    } cases[] = {
        {"ESC [ holding ^F", false, "\x1b[1\x06;31mX\x06" "A", "\x1b[1\x06;31mXAda Lovelace"},
        {"ESC [ holding ^K", false, "\x1b[\x0b" "W\x0bW", "\x1b[\x0bW1"},
        {"ESC [ holding ^Z", false, "\x1b[2\x1a" "ab", "\x1b[2\x1a" "ab"},
        {"AVATAR attribute ^F", true, "\x16\x01\x06Z\x06" "A", "\x16\x01\x06ZAda Lovelace"},
        {"AVATAR goto of ^B ^E", true, "\x16\x08\x02\x05Q", "\x16\x08\x02\x05Q"},
        {"a ^Z inside a sequence is written", false, "\x1b[M\x1a\x03" "ab", "\x1b[M\x1a\x03" "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NextCase();
        RemoteCall();
        SetScreenLength(0);
        doorlayer::state.screen.AvatarGraphics = c.avatar;
        WriteText("SEQ.ASC", "\x05" + c.file);
        EXPECT_TRUE(doorlayer::ShowTextFile("SEQ"));
        // The default colour at the end follows the graphics mode, so the AVATAR rows end with an
        // AVATAR attribute and not with an ANSI sequence.
        const std::string ending = c.avatar ? "\x16\x01\x03" : kDefaultColour;
        // Checks the text and the colour right behind it. A fresh line after that depends on the
        // cursor and is left out of the comparison.
        EXPECT_EQ(caller.Sent().substr(0, c.sent.size()), c.sent);
        EXPECT_EQ(caller.Sent().substr(c.sent.size(), ending.size()), ending);
    }
}

TEST_F(DisplayTest, AFileThatEndsInsideASequenceEndsTheDisplay) {
    // Each text breaks off where a sequence still needs bytes, such as a lone ESC or a ^Y with
    // nothing to repeat. The display must notice the end of the file and not wait for the rest.
    const std::string endings[] = {"music \x1b[MT120CDE", "string \x1b[\"abc", "avatar \x16\x19\x05" "ab",
                                   "repeat \x19", "escape \x1b"};
    for (const std::string& file : endings) {
        SCOPED_TRACE(file);
        NextCase();
        RemoteCall();
        WriteText("CUT.ANS", "\x05" + file);
        EXPECT_TRUE(doorlayer::ShowTextFile("CUT"));
        EXPECT_TRUE(caller.Sent().starts_with(file));
        // Leaves room for a closing colour and a fresh line, but not for a byte repeated on and on
        // after the file has run out.
        EXPECT_LT(caller.Sent().size(), file.size() + 20);
    }
}

TEST_F(DisplayTest, ControlBytesOfTheTable) {
    doorlayer::state.files.CallerLanguage = {};
    struct Case {
        const char* what;
        // For ^K [ the first hex digit is the foreground and the second the background, whose high
        // bit is dropped. "1F" gives blue (34) on white (47), as F becomes 7; "F9" gives bright
        // white (1;37) on blue (44), as 9 becomes 1.
        std::string file;
        std::string sent;
    } cases[] = {
        {"TAB is eight blanks", "a\tb", "a        b"},
        {"^W is ignored", "a\x17" "b", "ab"},
        {"^Z ends the display", "ab\x1a" "cd", "ab"},
        {"^F A is the name", "Hi \x06" "A!", "Hi Ada Lovelace!"},
        {"^F and a code that is not one", "[\x06" "7]", "[]"},
        {"^K [ colour", "\x0b[1F", "\x1b[0;34;47m"},
        {"^K [ bright white on blue", "\x0b[F9", "\x1b[1;37;44m"},
        {"^K W node", "node \x0bW", "node 1"},
        {"^K \\ clears to the end of the line", "x\x0b\\y", "x\x1b[Ky"},
        {"other control bytes are written", "\x07\x08\x0e\x1f", "\x07\x08\x0e\x1f"},
        {"^F at the end of the file", "end\x06", "end"},
        {"^K at the end of the file", "end\x0b", "end"},
        {"^K ] at the end of the file", "end\x0b]0", "end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NextCase();
        RemoteCall();
        WriteText("CODES.ASC", "\x05" + c.file);
        EXPECT_TRUE(doorlayer::ShowTextFile("CODES"));
        std::string sent = caller.Sent();
        // The ending: the default colour and perhaps a fresh line.
        size_t end = sent.rfind(kDefaultColour);
        ASSERT_NE(end, std::string::npos);
        // Compares what was sent before the last default colour. Codes cut off by the end of the
        // file must leave nothing behind: "end" followed by ^F or by an unfinished ^K ] gives just
        // "end".
        EXPECT_EQ(sent.substr(0, end), c.sent);
    }
}

TEST_F(DisplayTest, LanguagePromptByThreeDigits) {
    // The prompt file: prompt 66 with attribute 0Ch, nothing else.
    std::string table(2 * 101, '\0');
    auto word = [&](int i, int w) {
        table[2 * i] = static_cast<char>(w & 0xFF);
        table[2 * i + 1] = static_cast<char>(w >> 8);
    };
    word(0, 100);
    const std::string text = "\x0c" "Wake up!";
    // An entry starts after position W - (W div 256) - 1; find the words.
    auto wordFor = [](int position) {
        // Searches for the word because the rule has no plain inverse: 255 and 256 both stand for
        // position 254. The lower one is taken.
        for (int w = position + 1;; ++w)
            if (w - w / 256 - 1 == position) return w;
    };
    const int start = static_cast<int>(table.size()) - 1;
    // Prompts 1 to 66 share the start, 201 (word 202), and those above 66 share the end, 210 (word
    // 211). That leaves prompt 66 as the nine bytes between them and the other prompts empty.
    for (int n = 1; n <= 100; ++n) word(n, wordFor(n <= 66 ? start : start + static_cast<int>(text.size())));
    WriteText("TEST.RAL", table + text);
    doorlayer::state.files.CallerLanguage.SetDefinitionFile("TEST.RAL");
    // Checks the lookup by itself first, so that a later failure points to the ^K ] code and not
    // to the table. Attribute 0Ch comes out as bright red on black.
    ASSERT_EQ(doorlayer::LanguagePrompt(66).str(), "\x1b[1;31;40mWake up!");
    RemoteCall();
    // The code takes exactly three digits, so the > behind 066 is ordinary text. It stays in the
    // prompt's colour, since nothing switches back before the end of the file.
    WriteText("PROMPT.ASC", "\x05<\x0b]066>");
    EXPECT_TRUE(doorlayer::ShowTextFile("PROMPT"));
    EXPECT_EQ(caller.Sent(), std::string("<\x1b[1;31;40mWake up!>") + kDefaultColour + "\n\r");
}

TEST_F(DisplayTest, ControlKXEndsTheCallWithTheDropFileWritten) {
    WriteText("BYE.ASC", "bye\x0bXnever");
    RemoteCall();
    // A value set by this test, so that finding it in the drop file proves the file was written on
    // the way out.
    doorlayer::state.call.MinutesLeft = 33;
    EXPECT_TRUE(EndsProgramWith(0, [] { doorlayer::ShowTextFile("BYE"); }));
    EXPECT_NE(caller.Sent().find("bye"), std::string::npos);
    EXPECT_EQ(caller.Sent().find("never"), std::string::npos);
    EXPECT_EQ(WrittenExitInfo().TimeLeft(), 33);
    // DTR is down, which means the line was dropped and the caller is no longer connected.
    EXPECT_FALSE(caller.Dtr());
}

// The descriptor of the open file whose path is given, or -1.
int OpenDescriptorOf(const std::filesystem::path& file) {
    // The links under /proc/self/fd hold resolved absolute paths, so the name asked for is
    // resolved in the same way before comparing.
    const std::filesystem::path want = std::filesystem::canonical(file);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target == want) return std::stoi(entry.path().filename().string());
    }
    return -1;
}

TEST_F(DisplayTest, AReadErrorPartWayThroughEndsWithTheRunTimeError) {
    // More than one read block: the first page comes from the first block,
    // the next read fails (the descriptor no longer reads, as a failing disk).
    std::string big;
    // 500 lines of 100 bytes make 50000 bytes, so much of the file is still unread when the first
    // prompt appears.
    for (int i = 0; i < 500; ++i) big += std::string(98, 'x') + "\r\n";
    WriteText("LONG.ASC", big);
    RemoteCall();
    bool broken = false;
    clock.OnWait([&] {
        // Waits may come before the prompt and after the swap; the flag makes the swap happen
        // once, at the first wait with the prompt on the line.
        if (broken || caller.Sent().find("More (Y/n/=) ?") == std::string::npos) return;
        broken = true;
        const int fd = OpenDescriptorOf("LONG.ASC");
        ASSERT_GE(fd, 0);
        const int writeOnly = open("/dev/null", O_WRONLY | O_CLOEXEC);
        // Puts a write-only descriptor under the same number the door already holds. The door
        // notices nothing until its next read, which then fails. Closing the spare copy leaves the
        // replaced one open.
        dup2(writeOnly, fd);
        close(writeOnly);
        caller.Push("=");
    });
    EXPECT_TRUE(EndsProgramWith(platform::kInvalidHandle, [] { doorlayer::ShowTextFile("LONG"); }))
        << "a failed read was taken as the end of the file";
    EXPECT_TRUE(broken);
}

TEST_F(DisplayTest, PromptOnlyOnceTheLineHasEmptied) {
    WriteText("DRAIN.ASC", Lines(1, 30));
    RemoteCall();
    caller.SlowAfter("Line 24\r\n", 40);
    CallerAnswers("\r");
    EXPECT_TRUE(doorlayer::ShowTextFile("DRAIN"));
    EXPECT_EQ(caller.Sent(), Lines(1, 24) + Prompt() + Lines(25, 30) + kDefaultColour);
    // The line ran empty when just the 24 lines had been sent, with no byte of the prompt among
    // them.
    EXPECT_EQ(caller.EmptiedAt(), Lines(1, 24).size()) << "the prompt went out before the line had emptied";
    const std::vector<std::string>& calls = caller.Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "drain"), calls.end());
}

TEST_F(DisplayTest, SWhileTheLineDrainsStopsBeforeThePrompt) {
    WriteText("DRAIN.ASC", Lines(1, 30));
    RemoteCall();
    // The S arrives during the slow drain at the page end. The display stops there without showing
    // the prompt, and as the cursor is in column 1 the two colours follow without a fresh line.
    caller.SlowAfter("Line 24\r\n", 1000, "S");
    EXPECT_TRUE(doorlayer::ShowTextFile("DRAIN"));
    EXPECT_EQ(caller.Sent(), Lines(1, 24) + kDefaultColour + kDefaultColour);
    const std::vector<std::string>& calls = caller.Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "purge"), calls.end());
}

TEST_F(DisplayTest, ADisplayInsideADisplayHasItsOwnState) {
    // The outer display waits at ^A; the sysop's key meanwhile shows another
    // file (as the lockout key does). The inner one switches prompts off and
    // counts its own lines; the outer one goes on with its own count.
    WriteText("INNER.ASC", "\x05" + Lines(101, 110) + "\x02");
    WriteText("OUTER.ASC", Lines(1, 10) + "\x01" + Lines(11, 30));
    RemoteCall();
    bool innerShown = false;
    int waits = 0;
    // The first wait (^A): the sysop's key shows the inner file, then Enter.
    // The second (the outer prompt): the caller's Y.
    clock.OnWait([&] {
        // The hook can run more than once during one wait, so it acts only when the number of
        // waits has grown.
        if (clock.Waits().size() == static_cast<size_t>(waits)) return;
        waits = static_cast<int>(clock.Waits().size());
        if (waits == 1) {
            local.Push("\r");
            // Runs when the door reads the local key, which nests the second display inside the
            // outer one's wait at ^A.
            local.onRead = [&] { innerShown = doorlayer::ShowTextFile("INNER"); };
        } else if (caller.Pending() == 0) {
            caller.Push("Y");
        }
    });
    EXPECT_TRUE(doorlayer::ShowTextFile("OUTER"));
    EXPECT_TRUE(innerShown);
    EXPECT_EQ(caller.Sent(), Lines(1, 10) + Lines(101, 110) + kDefaultColour + Lines(11, 24) +
                                 Prompt(kDefaultColour) + Lines(25, 30) + kDefaultColour);
}

TEST_F(DisplayTest, ExtendedLocalKeyDuringTheDisplayGoesToTheSysopKeys) {
    WriteText("LONG.ASC", "\x05" + Lines(1, 50));
    // Starts with no page shown, so that the user page at the end can only come from the key.
    doorlayer::state.screen.StatusPage = doorlayer::statuspage::kNone;
    // F2: the status bar's user page.
    local.Push(std::string("\0\x3c", 2));
    EXPECT_TRUE(doorlayer::ShowTextFile("LONG"));
    EXPECT_EQ(doorlayer::state.screen.StatusPage, doorlayer::statuspage::kUser);
}

}  // namespace
}  // namespace textfile_test
