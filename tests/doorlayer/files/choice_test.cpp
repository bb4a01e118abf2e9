// Which file the display shows: the candidates by the caller's graphics
// mode, each in three places; and the text files of a demo BBS made by mkbbs
// shown from its node directory.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "doorlayer/files/exitinfo.h"
#include "doorlayer/files/systemfiles.h"
#include "doorlayer/files/textfile.h"
#include "tests/doorlayer/files/textfilefixture.h"
#include "tools/mkbbs/demobbs.h"
#include "doorlayer/state.h"

namespace textfile_test {
namespace {

// The table test and the drive test write small files whose text names their place, call
// ShowTextFile and read the screen back, so the visible text tells which file was chosen. The demo
// tests further down have mkbbs build a whole BBS, load it through the door's own readers and look
// for expected text on the screen. Both kinds steer the choice through the global
// doorlayer::state, which has to be set before the call.
class ChoiceTest : public TextFileTest {};

enum Mode { kPlain, kAnsi, kAvatar };  // AVATAR callers have ANSI too

struct File {
    const char* path;   // under the scratch directory; "lang/" is TextFileDir, "text/" TextFilesPath
    // An empty string differs from nullptr: it writes a file of no bytes, which still counts as
    // found.
    const char* marker; // its text; nullptr makes a directory of that name
};

// The extension outranks the place. With LOCKOUT.ANS in the current directory and
// text/Lockout.Avt, an AVATAR caller gets the AVT file, because that extension is tried in all
// three places before ANS is tried in any.
TEST_F(ChoiceTest, CandidatesByGraphicsModeEachInThreePlaces) {
    struct Case {
        const char* what;
        Mode mode;
        const char* name;
        std::vector<File> files;
        // An empty string here means that ShowTextFile returns true and row 1 stays blank; nullptr
        // means that it returns false.
        const char* shown;  // the marker of the file shown; nullptr: none
    } cases[] = {
        {"ANSI caller: ANS before ASC, both in the language's directory", kAnsi, "LOCKOUT",
         {{"lang/LOCKOUT.ASC", "lang-asc"}, {"lang/lockout.ans", "lang-ans"}}, "lang-ans"},
        {"AVATAR caller with only an ANS file", kAvatar, "LOCKOUT", {{"text/LOCKOUT.ANS", "text-ans"}}, "text-ans"},
        {"AVATAR file in the last place beats an ANS file in the first", kAvatar, "LOCKOUT",
         {{"LOCKOUT.ANS", "cwd-ans"}, {"text/Lockout.Avt", "text-avt"}}, "text-avt"},
        {"no AVATAR file for an ANSI caller", kAnsi, "LOCKOUT",
         {{"LOCKOUT.AVT", "cwd-avt"}, {"lang/LOCKOUT.ANS", "lang-ans"}}, "lang-ans"},
        {"plain caller: ASC, not ANS", kPlain, "LOCKOUT",
         {{"LOCKOUT.ANS", "cwd-ans"}, {"text/LOCKOUT.ASC", "text-asc"}}, "text-asc"},
        {"plain caller: the name without extension last", kPlain, "LOCKOUT",
         {{"LOCKOUT.ANS", "cwd-ans"}, {"text/lockout", "text-bare"}}, "text-bare"},
        {"plain caller: ASC anywhere before the bare name", kPlain, "LOCKOUT",
         {{"LOCKOUT", "cwd-bare"}, {"text/LOCKOUT.ASC", "text-asc"}}, "text-asc"},
        {"places in order: as named, language, configured", kAnsi, "LOCKOUT",
         {{"text/LOCKOUT.ANS", "text-ans"}, {"lang/LOCKOUT.ANS", "lang-ans"}, {"LOCKOUT.ANS", "cwd-ans"}},
         "cwd-ans"},
        {"the language's directory before the configured one", kAnsi, "LOCKOUT",
         {{"text/LOCKOUT.ANS", "text-ans"}, {"lang/LOCKOUT.ANS", "lang-ans"}}, "lang-ans"},
        {"a name with a dot: its own extension after ASC", kPlain, "NEWS.TXT",
         {{"text/news.txt", "text-txt"}}, "text-txt"},
        {"a name with a dot: ASC first", kPlain, "NEWS.TXT",
         {{"NEWS.TXT", "cwd-txt"}, {"lang/NEWS.ASC", "lang-asc"}}, "lang-asc"},
        {"a name with a dot: the base for the ANS version", kAnsi, "NEWS.TXT",
         {{"NEWS.TXT", "cwd-txt"}, {"text/NEWS.ANS", "text-ans"}}, "text-ans"},
        {"a path in the name", kPlain, "sub\\BULLETIN", {{"sub/bulletin.asc", "sub-asc"}}, "sub-asc"},
        {"a candidate that cannot be read is skipped", kAnsi, "LOCKOUT",
         {{"LOCKOUT.ANS", nullptr}, {"lang/LOCKOUT.ANS", "lang-ans"}}, "lang-ans"},
        {"an empty file is shown (as nothing)", kAnsi, "LOCKOUT", {{"LOCKOUT.ANS", ""}, {"lang/LOCKOUT.ANS", "x"}},
         ""},
        {"nothing opens", kAvatar, "LOCKOUT", {{"LOCKOUT.TXT", "cwd-txt"}, {"other/LOCKOUT.ANS", "o"}}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A case must not see the files or screen of the one before: a leftover LOCKOUT.ANS in the
        // current directory would win over the lang and text copies that later cases expect.
        NextCase();
        // kPlain sets neither flag, kAnsi only this one, and kAvatar both, which is what lets an
        // AVATAR caller fall back to an ANS file.
        doorlayer::state.screen.AnsiGraphics = c.mode != kPlain;
        doorlayer::state.screen.AvatarGraphics = c.mode == kAvatar;
        doorlayer::state.files.TextFileDir = "lang\\";
        doorlayer::state.files.Config.SetTextFilesPath("text\\");
        fs::create_directories("lang");
        fs::create_directories("text");
        for (const File& f : c.files) {
            if (f.marker == nullptr) {
                // A directory under a candidate's name exists but cannot be read as a text, so the
                // search has to move on to the next place.
                fs::create_directories(f.path);
            } else {
                WriteText(f.path, f.marker);
            }
        }
        // Taken after all the setup, so that only output from ShowTextFile itself can change the
        // count.
        const uint64_t before = screen.Generation();
        const bool shown = doorlayer::ShowTextFile(c.name);
        EXPECT_EQ(shown, c.shown != nullptr);
        if (c.shown != nullptr) {
            EXPECT_EQ(Row(1), c.shown);
        } else {
            EXPECT_EQ(screen.Generation(), before) << "output without a file";
        }
    }
}

// BULLETIN exists only as an ANS file, so this test needs the fixture to start with an ANSI
// caller; NEWS then shows the fallback to ASC.
TEST_F(ChoiceTest, DosPathsOfTheLanguageAndTheConfigurationMapToTheirDrives) {
    // The language's directory on drive L:, the configured one on drive T:,
    // both mapped to directories here; names found whatever their case.
    const fs::path here = fs::current_path();
    setenv("DOS_DRIVE_L", (here / "languages").c_str(), 1);
    setenv("DOS_DRIVE_T", (here / "texts").c_str(), 1);
    doorlayer::state.files.TextFileDir = "L:\\ENGLISH\\";
    doorlayer::state.files.Config.SetTextFilesPath("T:\\TXT\\");
    WriteText("texts/txt/news.asc", "configured");
    WriteText("languages/English/Bulletin.Ans", "language");
    EXPECT_TRUE(doorlayer::ShowTextFile("NEWS"));
    EXPECT_EQ(Row(1), "configured");
    EXPECT_TRUE(doorlayer::ShowTextFile("BULLETIN"));
    // Nothing clears the screen between the two calls, so the second text is expected below the
    // first.
    EXPECT_EQ(Row(2), "language");
    // The environment belongs to the whole process, so a mapping left set would reach later tests.
    // The EXPECT checks above do not return on failure, so these lines still run.
    unsetenv("DOS_DRIVE_L");
    unsetenv("DOS_DRIVE_T");
}

TEST_F(ChoiceTest, NothingFoundChangesNothingForARemoteCaller) {
    RemoteCall();
    EXPECT_FALSE(doorlayer::ShowTextFile("LOCKOUT"));
    EXPECT_EQ(caller.Sent(), "");
}

// The demo BBS: its drop file, configuration and language read as the door
// reads them, its text files shown by name.
class DemoBbsTest : public TextFileTest {
protected:
    // The environment variables and the current directory must be in place before the two readers
    // run. A failed ASSERT_TRUE returns from Make only; the calling test goes on.
    void Make(mkbbs::Graphics graphics) {
        mkbbs::DemoOptions options;
        options.dir = (fs::current_path() / "bbs").string();
        options.graphics = graphics;
        options.users = 5;
        options.year = 1994;
        options.month = 7;
        options.day = 4;
        mkbbs::DemoResult result;
        ASSERT_TRUE(mkbbs::MakeDemoBbs(options, result)) << result.error;
        if (!result.driveMapping.empty()) {
            const std::string& m = result.driveMapping;
            // The mapping has the form NAME=value and is split at its first equals sign: for
            // "AB=x" the sign is at 2, giving "AB" and "x".
            setenv(m.substr(0, m.find('=')).c_str(), m.substr(m.find('=') + 1).c_str(), 1);
        }
        setenv("RA", result.systemDir.c_str(), 1);
        fs::current_path(result.nodeDir);
        doorlayer::ReadSystemFiles();
        doorlayer::ReadExitInfo();
        doorlayer::state.port.LocalMode = true;
        // A copy of the drop file's user, kept so that tests can compare the screen with the data
        // it should come from.
        caller_ = doorlayer::state.files.ExitInfo.UserInfo();
    }
    void TearDown() override {
        unsetenv("RA");
        unsetenv("DOS_DRIVE_C");
        TextFileTest::TearDown();
    }
    // Rows are joined with line breaks, so a search matches only text that stands within one row.
    std::string Screen() const {
        std::string all;
        for (int row = 1; row <= 25; ++row) all += Row(row) + "\n";
        return all;
    }
    common::UserRecord caller_;
};

TEST_F(DemoBbsTest, LockoutForAnAnsiCaller) {
    Make(mkbbs::Graphics::Ansi);
    EXPECT_TRUE(doorlayer::ShowTextFile("LOCKOUT"));
    EXPECT_NE(Screen().find("You have been locked out"), std::string::npos) << Screen();
    // The ANSI version: its box in bright red.
    EXPECT_EQ(screen.At(0, 0).ch, 0xC9);
    // Low half 12 is bright red, high half 0 a black background.
    EXPECT_EQ(screen.At(0, 0).attr, 0x0C);
}

TEST_F(DemoBbsTest, LockoutForAPlainCaller) {
    Make(mkbbs::Graphics::Plain);
    EXPECT_TRUE(doorlayer::ShowTextFile("LOCKOUT"));
    // Searching backwards from position 0 can match only there, so the row must begin with the
    // text, with no box before it.
    EXPECT_EQ(Row(1).rfind("You have been locked out", 0), 0u) << Screen();
}

TEST_F(DemoBbsTest, TheCodesSampleShowsTheCallersData) {
    Make(mkbbs::Graphics::Ansi);
    // 4 July 1994 was a Monday, weekday 1 counted from Sunday as 0; the day and date expected
    // below follow from this.
    clock.Set({1994, 7, 4, 1, 9, 5, 0, 0});
    // Every wait (the pause, the page prompts) answered with Enter.
    clock.OnWait([this] {
        // Pushes only when no key is pending, so Enters do not pile up over repeated waits.
        if (local.Pending() == 0) local.Push("\r");
    });
    // Polled after the clock is set and before the minutes are read, so the expected number
    // belongs to the new time.
    doorlayer::PollClock();
    const int minutesLeft = doorlayer::state.call.MinutesLeft;
    EXPECT_TRUE(doorlayer::ShowTextFile("WELCOME"));
    const std::string shown = Screen();
    EXPECT_NE(shown.find(caller_.Name().str()), std::string::npos) << shown;
    EXPECT_NE(shown.find("Monday"), std::string::npos) << shown;
    EXPECT_NE(shown.find("04-Jul-94"), std::string::npos) << shown;
    // The expected date goes through DisplayDate, so the check follows that function's format
    // instead of fixing one.
    EXPECT_NE(shown.find(doorlayer::DisplayDate(caller_.LastDate()).str()), std::string::npos) << shown;
    EXPECT_NE(shown.find("You have " + std::to_string(minutesLeft) + " minute(s) left in this call!"),
              std::string::npos)
        << shown;
    // No code byte is left on the screen.
    for (int row = 0; row < 25; ++row)
        for (int col = 0; col < 80; ++col) {
            uint8_t ch = screen.At(row, col).ch;
            EXPECT_TRUE(ch != 0x06 && ch != 0x0b && ch != 0x01) << "row " << row + 1 << " col " << col + 1;
        }
}

}  // namespace
}  // namespace textfile_test
