// The status bar on the local screen: its pages, its colours, the field
// updates and the removed state.
#include <gtest/gtest.h>

#include <string>

#include "doorlayer/line/input.h"
#include "doorlayer/line/output.h"
#include "doorlayer/screen/localscreen.h"
#include "tests/doorlayer/layerfixture.h"
#include "doorlayer/state.h"

namespace doortest {
namespace {

using namespace doorlayer;

// Draws the status bar's pages on a virtual 80 by 25 screen and compares the cells with exact text
// and colours. Each test puts the caller, configuration and clock in place first, calls a Show,
// Hide, Update or Toggle function, then reads the screen back. state.screen.StatusPage ties the
// calls together: it names the page on show, decides whether a field update may draw, and turns a
// second request for the same page into nothing. Row, Text and Attr count rows and columns from 1,
// while the screen's own Put, cursor and window calls count from 0.
class StatusBarTest : public LayerTest {};

constexpr uint8_t kBarAttr = 0x1E;  // yellow (14) on blue (1)

TEST_F(StatusBarTest, MainPageShowsTheCallerInTheBarColours) {
    state.files.ExitInfo.SetBaud(0);
    screen.SetTextAttr(0x07);
    WriteLocal("door text");
    // The text and colour above are laid down before the page, since the test also pins that
    // drawing it leaves both as they were: "door text" is nine characters, so the cursor must be
    // back at column 9, counted from 0.
    ShowMainPage();

    EXPECT_EQ(Row(24), "Ada Tester of Springfield at 0 BPS                         (PAGE ON) (Node 1)");
    EXPECT_EQ(Row(25), "Security: 100    Time: 60 mins           (ANSI)                      (F9)=Help");
    EXPECT_TRUE(AllAttr(24, 1, 80, kBarAttr));
    EXPECT_TRUE(AllAttr(25, 1, 80, kBarAttr));
    // The door's output has rows 1 to 23, its cursor and colour back.
    EXPECT_EQ(screen.GetWindow(), (platform::Window{0, 0, 79, 22}));
    EXPECT_EQ(screen.CursorRow(), 0);
    EXPECT_EQ(screen.CursorCol(), 9);
    EXPECT_EQ(screen.TextAttr(), 0x07);
    EXPECT_EQ(state.screen.StatusPage, statuspage::kMain);
}

TEST_F(StatusBarTest, MainPageMarksOnlyWhatHolds) {
    state.files.SysopAvailable = false;
    state.screen.AnsiGraphics = false;
    state.screen.AvatarGraphics = true;
    state.files.ExitInfo.SetIemsiCall(1);
    state.files.ExitInfo.SetSysopNext(1);
    state.files.ExitInfo.SetBaud(19200);
    ShowMainPage();
    EXPECT_EQ(Text(24, 60, 10), "(PAGE OFF)");
    EXPECT_EQ(Text(24, 27, 12), "at 19200 BPS");
    // The marks have fixed places: (IEMSI) from column 35, (ANSI) from 42, (AVT) from 48 and (SN)
    // from 53. The six blanks in the middle are the empty place of (ANSI), so a missing mark does
    // not shift those after it.
    EXPECT_EQ(Text(25, 35, 22), "(IEMSI)      (AVT)(SN)");
}

TEST_F(StatusBarTest, WantsChatIsDrawnInItsOwnColoursAndTheDoorColourComesBack) {
    state.files.ExitInfo.SetWantsChat(true);
    screen.SetTextAttr(0x0B);
    ShowMainPage();
    EXPECT_EQ(Text(25, 57, 12), "(Wants Chat)");
    // ESC [0;1;5;34;44m: bright, blinking, blue on blue.
    EXPECT_TRUE(AllAttr(25, 57, 12, 0x99));
    // Column 56 is the last before the mark, so this catches the mark's colours spilling to the
    // left.
    EXPECT_EQ(Attr(25, 56), kBarAttr);
    EXPECT_EQ(screen.TextAttr(), 0x0B);
}

TEST_F(StatusBarTest, BarColoursFollowTheConfiguration) {
    // A foreground of 16 or more blinks in its low four bits; the
    // background takes the low three bits.
    state.files.Config.SetStatusBarForeground(16 + 2);
    state.files.Config.SetStatusBarBackground(8 + 3);
    ShowMainPage();
    // Foreground 18 is 16 + 2, giving blink (0x80) and colour 2; background 11 keeps its low three
    // bits, 3, giving 0x30. Together they make 0xB2.
    EXPECT_TRUE(AllAttr(24, 1, 80, 0x80 | 0x30 | 0x02));
}

TEST_F(StatusBarTest, TheKeyOfThePageShownChangesNothing) {
    ShowMainPage();
    // A mark put straight into the first cell of row 24 (row 23 counted from 0) shows whether the
    // next call draws: it survives only if the page is left alone.
    screen.Put(23, 0, {'#', 0x4F});
    ShowMainPage();
    EXPECT_EQ(Text(24, 1, 1), "#");

    // Another page and back: drawn again with the values of now.
    state.call.MinutesLeft = 42;
    ShowUserPage();
    ShowMainPage();
    EXPECT_EQ(Text(24, 1, 3), "Ada");
    EXPECT_EQ(Text(25, 18, 13), "Time: 42 mins");
}

TEST_F(StatusBarTest, FieldUpdatesLeaveNoStrayCharacters) {
    ShowMainPage();
    SetUser([](common::UserRecord& u) { u.SetSecurity(20); });
    UpdateSecurityField();
    // The field is padded to 17 columns. Without the padding the shorter "20" would leave the last
    // character of the earlier "Security: 100" behind it.
    EXPECT_EQ(Text(25, 1, 17), "Security: 20     ");

    state.call.MinutesLeft = 10;
    UpdateTimeField();
    EXPECT_EQ(Text(25, 18, 16), "Time: 10 mins   ");
    // Going from 10 to 9 shortens the text by one character, so without the trailing blanks the
    // row would read "Time: 9 minss".
    state.call.MinutesLeft = 9;
    UpdateTimeField();
    EXPECT_EQ(Text(25, 18, 16), "Time: 9 mins    ");
    // A negative number of minutes is shown as it is, not held at 0.
    state.call.MinutesLeft = -1;
    UpdateTimeField();
    EXPECT_EQ(Text(25, 18, 16), "Time: -1 mins   ");
    EXPECT_TRUE(AllAttr(25, 1, 80, kBarAttr));
}

TEST_F(StatusBarTest, FieldUpdatesDrawOnlyOnTheirPage) {
    ShowUserPage();
    std::string before24 = Row(24), before25 = Row(25);
    // Time and security belong to the main page and the clock to the system page, so with the user
    // page on show none of these calls may touch either row.
    state.call.MinutesLeft = 7;
    UpdateTimeField();
    UpdateSecurityField();
    UpdateClockField();
    ToggleSysopNext();  // the flag still changes
    EXPECT_EQ(Row(24), before24);
    EXPECT_EQ(Row(25), before25);
    EXPECT_EQ(state.files.ExitInfo.SysopNext(), 1);
}

TEST_F(StatusBarTest, SysopNextToggleShowsAndClearsItsMark) {
    ShowMainPage();
    ToggleSysopNext();
    EXPECT_EQ(state.files.ExitInfo.SysopNext(), 1);
    EXPECT_EQ(Text(25, 53, 4), "(SN)");
    ToggleSysopNext();
    EXPECT_EQ(state.files.ExitInfo.SysopNext(), 0);
    EXPECT_EQ(Text(25, 53, 4), "    ");
    // Any value other than 0 counts as set, so toggling 7 gives 0; flipping just the lowest bit
    // would give 6.
    state.files.ExitInfo.SetSysopNext(7);
    ToggleSysopNext();
    EXPECT_EQ(state.files.ExitInfo.SysopNext(), 0);
}

TEST_F(StatusBarTest, UserPageShowsDatesAndAge) {
    SetUser([](common::UserRecord& u) {
        u.SetVoicePhone("555-0100");
        u.SetDataPhone("555-0199");
        u.SetLastTime("21:15");
        // Dates are stored as month-day-year and shown as day-month name-year: 12-21-26 becomes
        // 21-Dec-26.
        u.SetLastDate("12-21-26");
        u.SetFirstDate("03-04-95");
        // The age comes from this date and the fixture's clock together, so moving that clock to
        // another year changes the expected 56.
        u.SetBirthDate("07-15-70");
        u.SetTimesCalled(321);
    });
    ShowUserPage();
    EXPECT_EQ(Row(24), "Voice#: 555-0100         Last call: 21:15 on 21-Dec-26    First call: 04-Mar-95");
    EXPECT_EQ(Row(25), "Data #: 555-0199      Times called: 321        Age: 56     Birthdate: 15-Jul-70");
}

TEST_F(StatusBarTest, UserPageWithoutAValidBirthDateShowsNoAge) {
    struct Case {
        const char* stored;
        const char* shown;
    };
    // The stored form must be two digits for each part and a real date: month 13, an empty field
    // and a one-digit month all count as invalid.
    for (Case c : {Case{"13-01-70", "Invalid"}, Case{"", "Invalid"}, Case{"7-15-70", "Invalid"}}) {
        SetUser([](common::UserRecord& u) { u.SetBirthDate(""); });
        common::UserRecord user = state.files.ExitInfo.UserInfo();
        user.SetBirthDate(c.stored);
        state.files.ExitInfo.SetUserInfo(user);
        // Resetting the page makes the next call draw; with the user page still recorded as shown,
        // the second and third cases would read the first one's text.
        state.screen.StatusPage = statuspage::kNone;
        ShowUserPage();
        EXPECT_EQ(Text(25, 58, 20), std::string("  Birthdate: ") + c.shown) << c.stored;
        // Column 48 is where "Age:" stands for a valid date; here the label goes as well as the
        // number.
        EXPECT_EQ(Text(25, 48, 5), "     ") << c.stored;
    }
}

TEST_F(StatusBarTest, TransferPageShowsTotalsAndFlags) {
    SetUser([](common::UserRecord& u) {
        u.SetUploadsK(1200);
        u.SetUploads(12);
        u.SetDownloadsK(-5);
        u.SetDownloads(3);
        // The lowest bit is drawn leftmost: 0x05 has bits 0 and 2 set and gives X-X-----, while
        // 0x80 marks the last place.
        u.SetFlags(0, 0x05);
        u.SetFlags(1, 0x80);
        u.SetFlags(2, 0xFF);
        u.SetFlags(3, 0x00);
    });
    ShowTransferPage();
    EXPECT_EQ(Row(24), "Uploads: 1200k (12)     Downloads: -5k (3)");
    EXPECT_EQ(Row(25), "Flags: (A):X-X-----  (B):-------X  (C):XXXXXXXX  (D):--------");
}

TEST_F(StatusBarTest, SystemPageShowsTheNextEventOnlyWhenItsTimeIsWellFormed) {
    state.files.ExitInfo.SetLastCaller("Bob Previous");
    state.files.ExitInfo.SetTotalCalls(98765);
    struct Case {
        const char* eventTime;
        const char* shown;
    };
    for (Case c : {Case{"04:30", "Next event 04:30, errorlevel 5"}, Case{"", "Next event None, errorlevel 0"},
                   Case{"4:30", "Next event None, errorlevel 0"}}) {
        state.files.ExitInfo.SetEventTime(c.eventTime);
        // The error level is 5 in all three cases, yet 0 is expected whenever the event time is
        // not in the form HH:MM, so the stored level is shown only beside a usable time.
        state.files.ExitInfo.SetEventErrorLevel(5);
        state.screen.StatusPage = statuspage::kNone;
        ShowSystemPage();
        EXPECT_EQ(Row(24), "Last caller: Bob Previous    Total system calls: 98765             (Time 10:00)");
        EXPECT_EQ(Row(25), std::string("(Printer OFF)      (Local Screen ON )        ") + c.shown);
    }
}

TEST_F(StatusBarTest, ClockFieldFollowsTheTimeOnTheSystemPageOnly) {
    ShowSystemPage();
    clock.SetTime(10, 7, 5);
    UpdateClockField();
    EXPECT_EQ(Text(24, 68, 12), "(Time 10:07)");
    ShowMainPage();
    clock.SetTime(11, 0, 0);
    UpdateClockField();
    EXPECT_EQ(Text(24, 1, 3), "Ada");
}

TEST_F(StatusBarTest, MessagePageShowsTheLanguageOnlyWithATextDirectory) {
    SetUser([](common::UserRecord& u) {
        u.SetMsgsPosted(77);
        u.SetHighread(1234);
        u.SetGroup(3);
        u.SetCredit(150);
        u.SetHandle("Adi");
    });
    // The name is set before the first drawing, so its absence from row 24 there is due to the
    // missing text directory and not to an empty name.
    state.files.CallerLanguage.SetLangName("Esperanto-Extended");
    ShowMessagePage();
    EXPECT_EQ(Row(24), "Msgs posted    : 77        Highread : 1234                           Group 3");
    EXPECT_EQ(Row(25), "Credit         : 150.00    Handle   : Adi");

    state.files.TextFileDir = "C:\\RA\\TXT\\";
    // Leaving for another page is needed, because asking for the message page while it is on show
    // would not draw it again.
    ShowMainPage();
    ShowMessagePage();
    // Thirteen characters from column 59; the group field overwrites the last two.
    EXPECT_EQ(Text(24, 59, 18), "Esperanto-EGroup 3");
}

TEST_F(StatusBarTest, NotePageContinuesALongNoteOnTheSecondRow) {
    // The longest note the record holds: 84 characters.
    std::string note(84, 'n');
    // Index 80 is the 81st character, the first that no longer fits on row 24, so Z must open row
    // 25.
    note[80] = 'Z';
    common::UserRecord user = state.files.ExitInfo.UserInfo();
    user.SetNote(common::ShortString(note));
    state.files.ExitInfo.SetUserInfo(user);
    ShowNotePage();
    EXPECT_EQ(Row(24), std::string(80, 'n'));
    EXPECT_EQ(Row(25), "Znnn");
}

TEST_F(StatusBarTest, FixedPagesAndProgramBanner) {
    state.screen.BannerLine1 = "Banner one";
    state.screen.BannerLine2 = "Banner two";
    ShowProgramPage();
    EXPECT_EQ(Row(24), "Banner one");
    EXPECT_EQ(Row(25), "Banner two");

    ShowHelpPage();
    EXPECT_EQ(Row(24), "ALT: (C)hat (H)angup (J)Shell (L)ockOut (S)ecurity (N)extOn (R)eturn bbs");
    EXPECT_EQ(Row(25), "     (ArrUp) Increase Time   (ArrDwn) Decrease time       (F1)-(F7)=Extra stats");

    ShowCreditsPage();
    EXPECT_FALSE(Row(24).empty());
    EXPECT_FALSE(Row(25).empty());
    // The wording of the credits is left open; what is pinned is that both rows hold text and that
    // it ends by column 79.
    EXPECT_LE(Row(24).size(), 79u);
    EXPECT_LE(Row(25).size(), 79u);
    EXPECT_EQ(state.screen.StatusPage, statuspage::kCredits);
}

TEST_F(StatusBarTest, RemovedBarGivesTheRowsToTheDoorAndTakesThemBack) {
    ShowMainPage();
    HideStatusBar();
    EXPECT_EQ(state.screen.StatusPage, statuspage::kRemoved);
    EXPECT_EQ(Row(24), "");
    EXPECT_EQ(Row(25), "");
    // Cleared in the door's colour on black.
    EXPECT_TRUE(AllAttr(24, 1, 80, 0x07));
    EXPECT_EQ(screen.GetWindow(), (platform::Window{0, 0, 79, 24}));

    // The door writes down to row 25; F1 scrolls its text up two rows and
    // the cursor goes on from row 23 in its column.
    for (int i = 1; i <= 24; ++i) WriteLocal(common::ShortString("line ") + std::to_string(i).c_str() + "\n\r");
    WriteLocal("tail");
    // The 24 line ends lead from the top row to row 25 (24 counted from 0). The scroll is tested
    // only if the cursor really stands on a row the bar takes back, so the test stops here
    // otherwise.
    ASSERT_EQ(screen.CursorRow(), 24);
    ShowMainPage();
    EXPECT_EQ(Row(23), "tail");
    EXPECT_EQ(Row(22), "line 24");
    EXPECT_EQ(Text(24, 1, 3), "Ada");
    EXPECT_EQ(screen.GetWindow(), (platform::Window{0, 0, 79, 22}));
    EXPECT_EQ(screen.CursorRow(), 22);
    EXPECT_EQ(screen.CursorCol(), 4);
}

TEST_F(StatusBarTest, RemovedBarWithTheCursorHighUpNeedsNoScroll) {
    ShowMainPage();
    WriteLocal("top");
    HideStatusBar();
    HideStatusBar();  // already removed: nothing
    ShowHelpPage();
    // The cursor is already inside rows 1 to 23, so the text stays on its row; an unconditional
    // scroll by two would have pushed "top" off the screen.
    EXPECT_EQ(Row(1), "top");
    EXPECT_EQ(screen.CursorRow(), 0);
    EXPECT_EQ(screen.CursorCol(), 3);
    EXPECT_EQ(screen.GetWindow(), (platform::Window{0, 0, 79, 22}));
}

// The bar's bytes are the door's own, never data of a sequence that the
// door's text left open: the bar is drawn whole, and the sequence goes on
// after it as it stood.
TEST_F(StatusBarTest, TheBarDrawsWholeInsideAnOpenSequence) {
    struct Case {
        const char* name;
        std::string before, after;
        void (*redraw)();
        std::string row1;
        uint8_t attr;  // of row 1, column 1
        int barRow, barColumn;
        std::string barText;  // what the redraw left there
    };
    const Case cases[] = {
        {"ESC [ parameters", "\x1b[3", "1mX", UpdateTimeField, "X", 0x04, 25, 18, "Time: 42 mins   "},
        {"a ^V ^Y pattern", "\x16\x19\x02" "a", "b\x03", UpdateTimeField, "ababab", 0x07, 25, 18, "Time: 42 mins   "},
        {"a ^Y repeat", "\x19", "*\x04", UpdateTimeField, "****", 0x07, 25, 18, "Time: 42 mins   "},
        {"^V ^A", "\x16\x01", "\x4E" "X", UpdateTimeField, "X", 0x4E, 25, 18, "Time: 42 mins   "},
        {"a page drawn", "\x16\x19\x01", "=\x05", ShowUserPage, "=====", 0x07, 24, 1, "Voice#:   "},
        {"the bar removed", "\x1b[4", "4mY", HideStatusBar, "Y", 0x17, 25, 1, std::string(80, ' ')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        screen = platform::TextScreen();
        screen.SetTextAttr(0x07);
        ResetLocalInterpreter();
        state.screen.StatusPage = statuspage::kNone;
        ShowMainPage();
        state.call.MinutesLeft = 42;
        WriteLocal(common::ShortString(c.before));
        c.redraw();
        EXPECT_TRUE(InterpreterBusy());
        WriteLocal(common::ShortString(c.after));
        EXPECT_FALSE(InterpreterBusy());
        EXPECT_EQ(Row(1), c.row1);
        EXPECT_EQ(Attr(1, 1), c.attr);
        EXPECT_EQ(Text(c.barRow, c.barColumn, static_cast<int>(c.barText.size())), c.barText);
    }
}

// A saved fuzz input: a prompt whose initial text and echo leave nested
// AVATAR patterns with bells in them open while the bar's clock runs, the
// bells moving the clock on. The keys are the input's as its harness gives
// them (each 0 an extended key for the hot keys, and the key after it too).
// The prompt ends with the window as the caller's screen shows the same
// bytes, the bar as drawn, and the repetition within the stream's credit.
TEST_F(StatusBarTest, ANestedBellPatternAtAPromptEndsWithBothScreensRight) {
    using namespace std::string_literals;
    state.files.QuietBell = false;  // each bell takes 120 ms of the clock
    state.call.MinutesLeft = 20000;
    ShowMainPage();
    const std::string initial = "\x16\x19\x0b";
    keys.Push("\x16\x19\x69\x07\x07\x07\x07\x07\x16\x00\x3b\x3b\x00\x3b\x3b\x00\x3b\x3b\x00\x3b\x3b\x00\x3b\x3b"
              "\x19\x7f\x0c\x07\x00\x3b\x3b\x00\x4b\x4b\x0d"s);
    const common::ShortString text = EditLine(common::ShortString(initial), 14);
    EXPECT_EQ(text.str(), "\x16\x19\x0b\x16\x19\x69\x07\x07\x07\x07\x07\x16\x0c\x07");
    EXPECT_GT(clock.Delays().size(), 0u) << "the bells rang";

    // The echo: the initial text, the keys taken, DEL as "\b \b", the line end.
    const std::string echo = initial + "\x16\x19\x69\x07\x07\x07\x07\x07\x16\x19" "\b \b" "\x0c\x07" "\n\r";
    platform::TextScreen callerScreen;
    callerScreen.SetWindow(1, 1, 80, 23);
    ModelInterpreter caller(callerScreen);
    caller.Feed(echo);
    for (int row = 0; row < 23; ++row)
        for (int col = 0; col < 80; ++col)
            ASSERT_EQ(screen.At(row, col), callerScreen.At(row, col)) << "row " << row + 1 << " column " << col + 1;
    EXPECT_EQ(Row(24), "Ada Tester of Springfield at 0 BPS                         (PAGE ON) (Node 1)");
    EXPECT_EQ(Text(25, 18, 17), "Time: " + std::to_string(state.call.MinutesLeft) + " mins ");
    EXPECT_TRUE(AllAttr(24, 1, 80, kBarAttr));
    EXPECT_TRUE(AllAttr(25, 1, 80, kBarAttr));

    const Interpreter& in = state.screen.interpreter;
    EXPECT_EQ(in.bytesIn, echo.size());
    EXPECT_LE(in.repeated, kMaxRepeatedBytes + kRepeatCreditPerByte * in.bytesIn);
}

}  // namespace
}  // namespace doortest
