// Whole calls of the door program: a local caller on a small BBS, driven
// headless with keys from a file or a FIFO, its screen read from the dump.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "callfixture.h"
#include "platform/files/files.h"

namespace doortest {
namespace {

// Code page 437 bytes as the door sends them, 79 columns wide: a blank, a corner, 76 line
// characters and the other corner. The dump holds UTF-8, so tests pass these through Utf8() before
// comparing.
const std::string kBoxTop = " \xDA" + std::string(76, '\xC4') + "\xBF";
// 29 + 17 + 30 makes the same 76 columns between the sides. The title therefore starts in column 2
// + 29 + 1 = 32, which the colour checks rely on.
const std::string kBoxTitle = " \xB3" + std::string(29, ' ') + "Trivolozenda  ..." + std::string(30, ' ') + "\xB3";
const std::string kBoxBottom = " \xC0" + std::string(76, '\xC4') + "\xD9";

// The figures follow from the users the fixture adds, so a change there changes these lines.
// Kilobytes downloaded are 100 + 20 + 300 + 0 + 7 = 427; calls are 12 + 3 + 40 + 1 + 2 = 58, and
// messages are twice the calls, 116. The 17 lines fill rows 5 to 21 under the box.
const std::vector<std::string> kPage1 = {
    "   ... Zeke Longername-Smith has the longest name on this BBS",
    "   ... Al has the shortest name on this BBS",
    "   ... Zeke Longername-Smith is our oldest male user",
    "   ... Al is our youngest male user",
    "   ... Mona Brightwater is our oldest female user",
    "   ... Ida Young is our youngest female user",
    "   ... 2 users claimed they are male",
    "   ... 2 users claimed they are female",
    "   ... 1 users are not sure about their sex",
    "   ... that there are 427 kilobytes downloaded",
    "   ... that there are 52 files downloaded",
    "   ... that there are 805 kilobytes uploaded",
    "   ... that there are 38 files uploaded",
    "   ... that there are 0 kilobytes downloaded today",
    "   ... Harbour Lights BBS has been called 58 times",
    "   ... our users have written 116 messages",
    "   ... you have to press SPACE for the next page",
};

// The fixture stores its page hours from Sunday on, while the page starts with Monday and ends
// with Sunday. The birthday and TermPro lines, at index 14 and 16, depend on the settings; without
// them the 19 lines become 17.
const std::vector<std::string> kPage2 = {
    "   ... the sysop is available on Monday from 18:00 to 22:00",
    "   ... the sysop is available on Tuesday from 18:00 to 22:00",
    "   ... the sysop is available on Wednesday from 18:00 to 22:00",
    "   ... the sysop is available on Thursday from 18:00 to 22:00",
    "   ... the sysop is available on Friday from 17:30 to 23:00",
    "   ... the sysop is available on Saturday from 09:00 to 23:59",
    "   ... the sysop is available on Sunday from 10:00 to 12:00",
    "   ... you have to call at least at 300 baud to log on",
    "   ... you have to call at least at 1200 baud for ANSI/AVATAR graphics",
    "   ... you have to call at least at 2400 baud to download",
    "   ... when you fall asleep for 300 seconds you're thrown out of the BBS",
    "   ... you're allowed to spend 15 minutes for logging on",
    "   ... you can call the sysop with a maximum of 3 times per call",
    "   ... when you call the sysop, he will hear noise for 10 seconds",
    "   ... you have to verify your birthday every 5 calls",
    "   ... you are number -1 in our userlist",
    "   ... you logged in with TermPro 2.1",
    "   ... the previous caller was Bob Previous",
    "   ... you have to press SPACE to return to the BBS ! :-)",
};

// A step of a scripted call: wait until the dump shows what the step looks
// for, keep that dump, then act.
struct Step {
    // Must be a plain test of the dump without side effects, since it runs again at each poll
    // until it returns true.
    std::function<bool(const Dump&)> ready;
    std::function<void(pid_t)> act;
};

// Runs the steps in order while the door runs; the dumps each step saw.
class Script {
public:
    // Keeps a reference, so the Bbs must outlive the script.
    explicit Script(const Bbs& bbs) : bbs_(bbs) {}
    void Add(std::function<bool(const Dump&)> ready, std::function<void(pid_t)> act) {
        steps_.push_back({std::move(ready), std::move(act)});
    }
    // The returned function goes into RunOptions::whileRunning and is called between polls of the
    // door process. It captures this, so the script must stay in place until RunDoor returns.
    std::function<void(pid_t)> Driver() {
        return [this](pid_t pid) {
            // Once the steps are used up the driver does nothing, and RunDoor just waits for the
            // door to end.
            if (next_ >= steps_.size()) return;
            Dump d = Dump::Parse(ReadFile(bbs_.Dump()));
            // A dump that does not parse, for instance one with fewer than its 52 lines, counts as
            // not ready and is read afresh at the next poll. A step that never becomes ready
            // leaves the door waiting until RunDoor's timeout.
            if (!d.valid || !steps_[next_].ready(d)) return;
            // Kept before acting, so seen[i] is the screen that satisfied step i and shows the
            // effect of the key sent in step i - 1.
            seen.push_back(d);
            // At most one step is taken per call, so the next step gets a newly read dump and not
            // the one that satisfied this step.
            steps_[next_++].act(pid);
        };
    }
    // Tests assert this count before they index seen, which has one entry per finished step.
    size_t Done() const { return next_; }
    std::vector<Dump> seen;

private:
    const Bbs& bbs_;
    std::vector<Step> steps_;
    size_t next_ = 0;
};

// The blank after the column is part of the match; without it column 1 would also accept columns
// 10 to 19. rfind with position 0 is a test for a prefix.
bool AtCursor(const Dump& d, int row, int col) {
    return d.cursor.rfind("-- cursor " + std::to_string(row) + " " + std::to_string(col) + " ", 0) == 0;
}
// The text alone may already be there while the page is still being drawn. The cursor in row 22,
// just below the 17th line in row 21, shows that the page is complete.
bool AtPage1Prompt(const Dump& d) { return d.Contains("for the next page") && AtCursor(d, 22, 1); }
// Row 23 is the last one above the status bar, and page 2 is long enough to reach it.
bool AtPage2Prompt(const Dump& d) { return d.Contains("return to the BBS") && AtCursor(d, 23, 1); }

// The drop file as the door left it, apart from what the door writes.
void ExpectDropFileWrittenBack(const std::string& before, const std::string& after) {
    // Equal lengths come first, as the byte comparison below needs them. A failed ASSERT leaves
    // this helper but not the test that called it.
    ASSERT_EQ(after.size(), before.size());
    doorlayer::ExitInfoRecord b, a;
    std::copy(before.begin(), before.end(), b.bytes.begin());
    std::copy(after.begin(), after.end(), a.bytes.begin());
    // The fixture stores "--:--" as the time, so another value shows that the door wrote the file.
    EXPECT_NE(a.WriteTime(), "--:--");
    ASSERT_EQ(a.WriteTime().size(), 5u);
    EXPECT_EQ(a.WriteTime()[2], ':');
    // A minute may pass during the call; the two counts move together.
    EXPECT_EQ(a.TimeLeft() + a.TimeUsed(), b.TimeLeft() + b.TimeUsed());
    // The sum above would also hold if many minutes had moved from left to used, say 50 and 22 for
    // 60 and 12. This limits the move to one minute.
    EXPECT_LE(b.TimeLeft() - a.TimeLeft(), 1);
    for (size_t off : {size_t(1307), size_t(1308), size_t(1309), size_t(1310), size_t(1311), size_t(1312),
                       size_t(1293), size_t(1294), size_t(721), size_t(722)}) {
        // The bytes the door may change are set back to their old values, so one comparison of the
        // whole record covers the remaining bytes.
        a.bytes[off] = b.bytes[off];
    }
    EXPECT_TRUE(a == b) << "bytes the door does not own changed";
}

TEST(DoorCall, LocalCallShowsBothPagesAndTheClosingBanner) {
    Bbs bbs("full");
    bbs.Write();
    // Created after the Bbs, whose constructor empties and remakes the root directory, and before
    // the door starts, which is given this path.
    KeyFifo keys(bbs.root / "keys");
    Script script(bbs);
    script.Add(AtPage1Prompt, [&](pid_t) { keys.Send(" "); });
    script.Add(AtPage2Prompt, [&](pid_t) { keys.Send(" "); });
    // Read before the run, because the door writes to the same file.
    const std::string before = bbs.DropFile();

    RunOptions options;
    options.keysPath = keys.Path();
    options.whileRunning = script.Driver();
    DoorRun run = RunDoor(bbs, options);
    // A door killed at the timeout has no meaningful exit code or last screen, so the test stops
    // here.
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "");
    ASSERT_EQ(script.Done(), 2u);

    // Page 1 under the heading box.
    const Dump& page1 = script.seen[0];
    EXPECT_EQ(page1.Row(1), Utf8(kBoxTop));
    EXPECT_EQ(page1.Row(2), Utf8(kBoxTitle));
    EXPECT_EQ(page1.Row(3), Utf8(kBoxBottom));
    // The dump drops trailing blanks, so a blank row reads as an empty string.
    EXPECT_EQ(page1.Row(4), "");
    for (size_t i = 0; i < kPage1.size(); ++i) EXPECT_EQ(page1.Row(5 + int(i)), kPage1[i]) << "line " << i + 1;
    EXPECT_EQ(page1.Row(22), "");
    EXPECT_EQ(page1.Row(23), "");

    // The box's colours: white top and left, dark grey right and bottom,
    // the blue title, all on grey; the leading blank grey on black.
    EXPECT_EQ(page1.Attr(1, 1), 0x07);
    // An attribute has the background in its high four bits and the foreground in the low four:
    // 0x7F is white (15) on grey (7), 0x78 dark grey on grey, 0x71 blue on grey.
    EXPECT_TRUE(page1.AllAttr(1, 2, 77, 0x7F));
    EXPECT_EQ(page1.Attr(1, 79), 0x78);
    EXPECT_TRUE(page1.AllAttr(2, 2, 30, 0x7F));
    // The 17 columns of the title, 32 to 48; the checks before and after it cover columns 2 to 31
    // and 49 to 78.
    EXPECT_TRUE(page1.AllAttr(2, 32, 17, 0x71));
    EXPECT_TRUE(page1.AllAttr(2, 49, 30, 0x7F));
    EXPECT_EQ(page1.Attr(2, 79), 0x78);
    EXPECT_EQ(page1.Attr(3, 2), 0x7F);
    EXPECT_TRUE(page1.AllAttr(3, 3, 77, 0x78));
    EXPECT_EQ(page1.Attr(3, 80), 0x07);
    // Values in white, the rest in grey.
    EXPECT_TRUE(page1.AllAttr(5, 1, 7, 0x07));
    // The "   ... " lead takes columns 1 to 7, so the name of 21 characters fills columns 8 to 28
    // and the grey text goes on at 29.
    EXPECT_TRUE(page1.AllAttr(5, 8, 21, 0x0F));
    EXPECT_TRUE(page1.AllAttr(5, 29, 33, 0x07));
    EXPECT_TRUE(page1.AllAttr(21, 26, 5, 0x0F));  // SPACE

    // The status bar's main page.
    EXPECT_EQ(page1.Row(24),
              "Zeke Longername-Smith of  at 0 BPS                         (PAGE ON) (Node 1)");
    // The 17 columns between this piece and the next are left out of the comparison.
    EXPECT_EQ(page1.Row(25).substr(0, 17), "Security: 100    ");
    EXPECT_EQ(page1.Row(25).substr(34), "(IEMSI)(ANSI)                      (F9)=Help");
    // Yellow on blue from the fixture's status bar colours: background 1 and foreground 14 give 1
    // * 16 + 14 = 0x1E.
    EXPECT_TRUE(page1.AllAttr(24, 1, 80, 0x1E));

    // Page 2: with both optional lines the page is one line too long, and
    // the top of the box has scrolled away.
    const Dump& page2 = script.seen[1];
    // Three box rows, a blank and 19 lines fill rows 1 to 23 exactly. The line end after the last
    // one then moves the window up by one row.
    EXPECT_EQ(page2.Row(1), Utf8(kBoxTitle));
    EXPECT_EQ(page2.Row(2), Utf8(kBoxBottom));
    EXPECT_EQ(page2.Row(3), "");
    // Messages count on from page 1's 17 lines, so the first line here is number 18.
    for (size_t i = 0; i < kPage2.size(); ++i) EXPECT_EQ(page2.Row(4 + int(i)), kPage2[i]) << "line " << i + 18;
    EXPECT_EQ(page2.Row(23), "");
    EXPECT_TRUE(page2.AllAttr(4, 1, 45, 0x07));
    EXPECT_TRUE(page2.AllAttr(4, 46, 5, 0x0F));  // 18:00
    EXPECT_TRUE(page2.AllAttr(4, 51, 4, 0x07));  // " to "
    EXPECT_TRUE(page2.AllAttr(4, 55, 5, 0x0F));  // 22:00
    // The scroll stops above the bar, which keeps its text.
    EXPECT_EQ(page2.Row(24), page1.Row(24));

    // The closing banner, the last picture of the call.
    Dump last = Dump::Parse(ReadFile(bbs.Dump()));
    // The dump file still holds the last screen after the door has ended, so it can be read once
    // RunDoor is back.
    ASSERT_TRUE(last.valid);
    EXPECT_EQ(last.Row(1), Utf8("\xFE Trivolozenda ...  (v1.0)"));
    // Just the start of this row is compared; the colour check below covers its first 30 cells.
    EXPECT_TRUE(last.Row(2).rfind(Utf8("\xFE "), 0) == 0);
    EXPECT_EQ(last.Row(3), Utf8("\xFE Made for the RA 2.0x BBS software"));
    for (int row = 4; row <= 23; ++row) EXPECT_EQ(last.Row(row), "") << row;
    EXPECT_TRUE(last.AllAttr(1, 1, 26, 0x0C));
    EXPECT_TRUE(last.AllAttr(2, 1, 30, 0x0F));
    EXPECT_TRUE(last.AllAttr(3, 1, 35, 0x09));
    EXPECT_EQ(last.Row(24), page1.Row(24));
    // The pause before the door hands the call back.
    EXPECT_GE(run.seconds, 3.0);

    ExpectDropFileWrittenBack(before, bbs.DropFile());
}

TEST(DoorCall, PlainTextCallerGetsTheSameCharactersWithoutColours) {
    Bbs bbs("plain");
    common::UserRecord caller = bbs.exitInfo.UserInfo();
    // The caller in the drop file is a record of its own, so the user of the same name in
    // bbs.users keeps the old attributes.
    caller.SetAttribute2(0);  // no ANSI, no clear-screen codes
    bbs.exitInfo.SetUserInfo(caller);
    // An interval of 0 takes the birthday line off page 2.
    bbs.config.SetBirthdayCheckInterval(0);
    // With 2 in place of the fixture's 1, the line naming the caller's terminal program is left
    // out.
    bbs.exitInfo.SetIemsiCall(2);
    bbs.Write();
    KeyFifo keys(bbs.root / "keys");
    Script script(bbs);
    // Without a clear code the first heading starts one line down.
    script.Add([](const Dump& d) { return d.Contains("for the next page") && AtCursor(d, 23, 1); },
               [&](pid_t) { keys.Send(" "); });
    // Both prompts now wait at row 23, column 1, so the text alone tells them apart.
    script.Add([](const Dump& d) { return d.Contains("return to the BBS") && AtCursor(d, 23, 1); },
               [&](pid_t) { keys.Send(" "); });

    RunOptions options;
    options.keysPath = keys.Path();
    options.whileRunning = script.Driver();
    DoorRun run = RunDoor(bbs, options);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0);
    ASSERT_EQ(script.Done(), 2u);

    const Dump& page1 = script.seen[0];
    EXPECT_EQ(page1.Row(1), "");
    EXPECT_EQ(page1.Row(2), Utf8(kBoxTop));
    EXPECT_EQ(page1.Row(3), Utf8(kBoxTitle));
    EXPECT_EQ(page1.Row(4), Utf8(kBoxBottom));
    EXPECT_EQ(page1.Row(6), kPage1[0]);
    // 0x07 is grey on black; a single cell in another colour in the 23 rows fails the test.
    for (int row = 1; row <= 23; ++row) EXPECT_TRUE(page1.AllAttr(row, 1, 80, 0x07)) << row;
    EXPECT_EQ(page1.Row(25).find("(ANSI)"), std::string::npos);

    // No clear code: the heading of page 2 follows page 1's text, and the
    // two optional lines are left out.
    const Dump& page2 = script.seen[1];
    EXPECT_FALSE(page2.Contains("birthday"));
    EXPECT_FALSE(page2.Contains("logged in with"));
    // Where page 2 starts depends on the scrolling, so its title is searched for. The last match
    // wins, which would be page 2's even if page 1's title were still on screen.
    int title = -1;
    for (int row = 1; row <= 23; ++row)
        if (page2.Row(row) == Utf8(kBoxTitle)) title = row;
    // Stops if no title was found, since the rows below are counted from it.
    ASSERT_GT(title, 0);
    EXPECT_EQ(page2.Row(title + 3), kPage2[0]);
    // Title, box bottom and a blank row come before the text, hence + 3. This line has index 15 in
    // kPage2 and moves up to 14 because the birthday line before it is gone.
    EXPECT_EQ(page2.Row(title + 3 + 14), "   ... you are number -1 in our userlist");
    EXPECT_EQ(page2.Row(title + 3 + 15), "   ... the previous caller was Bob Previous");
}

TEST(DoorCall, FunctionKeysSwitchTheStatusBarDuringAPrompt) {
    Bbs bbs("fkeys");
    common::UserRecord caller = bbs.exitInfo.UserInfo();
    caller.SetVoicePhone("555-0100");
    bbs.exitInfo.SetUserInfo(caller);
    bbs.Write();
    KeyFifo keys(bbs.root / "keys");
    Script script(bbs);
    // Builds a step's test for the start of row 24. It copies the text, because the test runs long
    // after this call has returned. The cursor must still be at the prompt: changing the bar must
    // not move it.
    auto bar = [](const std::string& start) {
        return [start](const Dump& d) { return d.Row(24).rfind(start, 0) == 0 && AtCursor(d, 22, 1); };
    };
    // A function key arrives as a zero byte and a scan code. The length 2 is needed, as a string
    // built from the literal alone would end at the zero.
    script.Add(AtPage1Prompt, [&](pid_t) { keys.Send(std::string("\0\x3C", 2)); });      // F2
    // Sent once the F2 page is on screen, so the dumps prove the pages one after another and no
    // page is skipped.
    script.Add(bar("Voice#: 555-0100"), [&](pid_t) { keys.Send(std::string("\0\x43", 2)); });  // F9
    script.Add(bar("ALT: (C)hat"), [&](pid_t) { keys.Send(std::string("\0\x44", 2)); });       // F10
    // F10 blanks both rows of the bar. In the next keys, F1 brings back the main page, the letter
    // is ignored and the blank ends the prompt.
    script.Add([](const Dump& d) { return d.Row(24).empty() && d.Row(25).empty() && AtCursor(d, 22, 1); },
               [&](pid_t) { keys.Send(std::string("\0\x3B", 2) + "x "); });  // F1, a letter, space
    script.Add(AtPage2Prompt, [&](pid_t) { keys.Send(" "); });

    RunOptions options;
    options.keysPath = keys.Path();
    options.whileRunning = script.Driver();
    DoorRun run = RunDoor(bbs, options);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0);
    ASSERT_EQ(script.Done(), 5u);
    // The pages change only the bar; the door's text stays.
    EXPECT_EQ(script.seen[1].Row(5), kPage1[0]);
    EXPECT_TRUE(script.seen[1].AllAttr(24, 1, 80, 0x1E));
    EXPECT_EQ(script.seen[2].Row(25),
              "     (ArrUp) Increase Time   (ArrDwn) Decrease time       (F1)-(F7)=Extra stats");
    // Row 21 holds page 1's last line, next to the bar, and must survive the blanking.
    EXPECT_EQ(script.seen[3].Row(21), kPage1[16]);
    // Back on the main page for page 2.
    EXPECT_EQ(script.seen[4].Row(24).substr(0, 21), "Zeke Longername-Smith");
}

TEST(DoorCall, HangUpSignalEndsTheCallAtOnceWithTheDropFileWritten) {
    for (int signal : {SIGTERM, SIGHUP}) {
        // The signal number in the name gives the two runs separate directories.
        Bbs bbs("signal" + std::to_string(signal));
        bbs.Write();
        KeyFifo keys(bbs.root / "keys");
        Script script(bbs);
        // Set when the step fires. If it never does, the assertion on Done() fails before the
        // elapsed time is checked.
        std::chrono::steady_clock::time_point sent;
        script.Add(AtPage1Prompt, [&](pid_t pid) {
            sent = std::chrono::steady_clock::now();
            kill(pid, signal);
        });
        RunOptions options;
        options.keysPath = keys.Path();
        options.whileRunning = script.Driver();
        DoorRun run = RunDoor(bbs, options);
        double afterSignal = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
        ASSERT_FALSE(run.timedOut);
        ASSERT_EQ(script.Done(), 1u);
        // A process that died of the signal would give 128 plus its number, 143 for SIGTERM, so 0
        // shows that the door handled it and ended by itself.
        EXPECT_EQ(run.exitCode, 0) << signal;
        // Well under the 3 seconds of the closing pause, so the door must have skipped it.
        EXPECT_LT(afterSignal, 1.0) << signal;
        doorlayer::ExitInfoRecord written;
        std::string bytes = bbs.DropFile();
        std::copy(bytes.begin(), bytes.end(), written.bytes.begin());
        EXPECT_NE(written.WriteTime(), "--:--");
        // The window is cleared as the call ends; the bar stays.
        Dump last = Dump::Parse(ReadFile(bbs.Dump()));
        ASSERT_TRUE(last.valid);
        for (int row = 1; row <= 23; ++row) EXPECT_EQ(last.Row(row), "") << row;
        EXPECT_EQ(last.Row(24).substr(0, 4), "Zeke");
    }
}

TEST(DoorCall, KeysFromAFileRunTheWholeCall) {
    Bbs bbs("keyfile");
    bbs.Write();
    WriteFile(bbs.root / "keys.txt", "q  ");  // a letter the prompt ignores, two blanks
    // No whileRunning here: the door reads the keys at its own pace and the test looks only at the
    // final screen.
    RunOptions options;
    options.keysPath = (bbs.root / "keys.txt").string();
    DoorRun run = RunDoor(bbs, options);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0);
    Dump last = Dump::Parse(ReadFile(bbs.Dump()));
    ASSERT_TRUE(last.valid);
    // The banner comes after both prompts, so reaching it shows that the letter was passed over
    // and the two blanks were used.
    EXPECT_EQ(last.Row(1), Utf8("\xFE Trivolozenda ...  (v1.0)"));
}

#ifdef MKBBS_PROGRAM
// Built only where the build names the program that makes the demo BBS. That program writes the
// files here in place of bbs.Write().
TEST(DoorCall, RunsOnTheDemoBbs) {
    Bbs bbs("demo");
    // The fixture has made the (empty) directories already.
    const std::string command = std::string(MKBBS_PROGRAM) + " --force '" + bbs.root.string() + "' > '" +
                                (bbs.root / "mkbbs.txt").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // It tells how to run the door there.
    EXPECT_NE(ReadFile(bbs.root / "mkbbs.txt").find("RA=" + bbs.ra.string()), std::string::npos);
    // Read after the demo files are written, so the comparison at the end starts from the demo's
    // own drop file.
    const std::string before = bbs.DropFile();
    WriteFile(bbs.root / "keys.txt", "  ");
    RunOptions options;
    options.keysPath = (bbs.root / "keys.txt").string();
    // Its files name drive C:, as bbs.env says.
    options.env = {"DOS_DRIVE_C=" + bbs.root.string()};
    DoorRun run = RunDoor(bbs, options);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "");
    Dump last = Dump::Parse(ReadFile(bbs.Dump()));
    ASSERT_TRUE(last.valid);
    EXPECT_EQ(last.Row(1), Utf8("\xFE Trivolozenda ...  (v1.0)"));
    ExpectDropFileWrittenBack(before, bbs.DropFile());
}
#endif

// The start-up failures: one console line, the exit code, no drop file
// written back.
TEST(DoorCall, StartUpFailuresReportOnTheConsole) {
    // spoil damages a BBS that is already written. line is a function because the expected message
    // may contain that BBS's paths, which do not exist when the table is built.
    struct Case {
        const char* name;
        std::function<void(Bbs&)> spoil;
        std::function<std::string(const Bbs&)> line;
        int exitCode;
        // The no-ra case alone turns this off; the others rely on the default.
        bool setRa = true;
    };
    const std::vector<Case> cases = {
        {"no-ra", [](Bbs&) {}, [](const Bbs&) { return std::string("\xFE ERROR: RA environment variable not found"); },
         0, false},
        {"no-config", [](Bbs& b) { fs::remove(b.ra / "CONFIG.RA"); },
         [](const Bbs& b) { return "\xFE ERROR: " + b.ra.string() + "\\CONFIG.RA not found"; }, 0},
        {"short-config", [](Bbs& b) { WriteFile(b.ra / "CONFIG.RA", std::string(100, '\0')); },
         [](const Bbs& b) { return "\xFE ERROR: Cannot read " + b.ra.string() + "\\CONFIG.RA"; }, 0},
        {"no-exitinfo", [](Bbs& b) { fs::remove(b.node / "EXITINFO.BBS"); },
         [](const Bbs&) { return std::string("\xFE ERROR: Could not open exitinfo.bbs"); }, 1},
        {"short-exitinfo", [](Bbs& b) { WriteFile(b.node / "EXITINFO.BBS", std::string(2362, '\0')); },
         [](const Bbs&) { return std::string("\xFE ERROR: Could not read exitinfo.bbs"); }, 1},
        {"no-users", [](Bbs& b) { fs::remove(b.ra / "USERS.BBS"); },
         [](const Bbs& b) {
             return "\xFE ERROR: Runtime error 103, " + std::string(platform::DosErrorText(103)) + ": " +
                    b.ra.string() + "\\USERS.BBS";
         },
         103},
        {"cut-users",
         [](Bbs& b) {
             std::string users = ReadFile(b.ra / "USERS.BBS");
             // Cutting 10 bytes leaves the last of the five records incomplete while the four
             // before it stay whole, so reading fails at the end of the file and not at its start.
             WriteFile(b.ra / "USERS.BBS", users.substr(0, users.size() - 10));
         },
         [](const Bbs& b) {
             // The path is joined in the host's way here, while the message for a missing file has
             // a backslash. Both are compared exactly.
             return "\xFE ERROR: Runtime error 100, " + std::string(platform::DosErrorText(100)) + ": " +
                    (b.ra / "USERS.BBS").string();
         },
         100},
    };
    for (const Case& c : cases) {
        // Adds the case name to a failure message, as the checks are shared. A failed ASSERT ends
        // the whole test, so later cases do not run.
        SCOPED_TRACE(c.name);
        Bbs bbs(c.name);
        bbs.Write();
        c.spoil(bbs);
        // Taken after spoil, so that a drop file cut to 2362 bytes is compared with its cut state.
        const std::string before = bbs.DropFile();
        RunOptions options;
        options.setRa = c.setRa;
        DoorRun run = RunDoor(bbs, options);
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, c.exitCode);
        // The Part's line, then at most one line on standard error with the
        // real reason.
        const std::string line = c.line(bbs) + "\r\n";
        EXPECT_EQ(run.out.substr(0, line.size()), line);
        // The start is limited to the output's length, because substr throws when it lies beyond
        // the end, as it would with output shorter than the expected line.
        const std::string reason = run.out.substr(std::min(line.size(), run.out.size()));
        if (!reason.empty()) {
            EXPECT_EQ(reason.rfind("trivolozenda: ", 0), 0u) << reason;
            // The first line end must also be the last character, which allows exactly one line.
            EXPECT_EQ(reason.find('\n'), reason.size() - 1) << reason;
        }
        EXPECT_EQ(bbs.DropFile(), before);
    }
}

}  // namespace
}  // namespace doortest

namespace doortest {
namespace {

TEST(DoorCall, AKeyboardThatCannotBeOpenedIsReportedBeforeTheCall) {
    Bbs bbs("badkeys");
    bbs.Write();
    const std::string before = bbs.DropFile();
    RunOptions options;
    // The directory "missing" is never made, so opening a file in it must fail.
    options.keysPath = (bbs.root / "missing" / "keys").string();
    DoorRun run = RunDoor(bbs, options);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out.rfind("\xFE ERROR: DOOR_KEYS", 0), 0u) << run.out;
    // An unchanged drop file shows that the door stopped before it took over the call.
    EXPECT_EQ(bbs.DropFile(), before);
}

}  // namespace
}  // namespace doortest

namespace doortest {
namespace {

TEST(DoorCall, EmptyUserbaseShowsNoNamesAndZeroTotals) {
    Bbs bbs("empty");
    // USERS.BBS is then written with no records. The caller still has a name and rights, since the
    // drop file carries its own user record.
    bbs.users.clear();
    bbs.Write();
    KeyFifo keys(bbs.root / "keys");
    Script script(bbs);
    script.Add(AtPage1Prompt, [&](pid_t) { keys.Send(std::string("\0\x42", 2)); });  // F8
    // The program's name at the start of row 24 marks the F8 page. The signal then ends the call
    // there, without page 2 or the closing pause.
    script.Add([](const Dump& d) { return d.Row(24).rfind("Trivolozenda v1.0", 0) == 0; },
               [](pid_t pid) { kill(pid, SIGTERM); });
    RunOptions options;
    options.keysPath = keys.Path();
    options.whileRunning = script.Driver();
    DoorRun run = RunDoor(bbs, options);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0);
    ASSERT_EQ(script.Done(), 2u);
    const Dump& page1 = script.seen[0];
    // The name is empty, so the blanks on both sides of it stand together.
    EXPECT_EQ(page1.Row(5), "   ...  has the longest name on this BBS");
    EXPECT_EQ(page1.Row(10), "   ...  is our youngest female user");
    EXPECT_EQ(page1.Row(11), "   ... 0 users claimed they are male");
    EXPECT_EQ(page1.Row(19), "   ... Harbour Lights BBS has been called 0 times");
    // The program's banner lines on the F8 page.
    const Dump& f8 = script.seen[1];
    // size() counts UTF-8 bytes, of which a character has at least one, so 79 bytes can never take
    // more than 79 columns.
    EXPECT_LE(f8.Row(24).size(), 79u);
    EXPECT_FALSE(f8.Row(25).empty());
    EXPECT_LE(f8.Row(25).size(), 79u);
}

}  // namespace
}  // namespace doortest
