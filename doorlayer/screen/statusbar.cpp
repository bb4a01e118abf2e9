/*
 * Draws the sysop's status bar in a two-row window at the bottom of the local screen, then gives
 * the upper 23 rows back to the door's output. A page runs through ShowPage and a single field
 * through UpdateField, and both bracket their writes with OpenStatusBar and CloseStatusBar, which
 * save and restore the cursor, window and colour. StatusPage decides what happens: a page already
 * shown is not drawn again, a field of another page is skipped, and a removed bar first needs room
 * made for it. StartStatusBar has to set the start values before that state means anything.
 */
#include "doorlayer/screen/statusbar.h"

#include "common/records.h"
#include "common/strings.h"
#include "doorlayer/call/callclock.h"
#include "doorlayer/screen/colours.h"
#include "doorlayer/devices.h"
#include "doorlayer/files/exitinfo.h"
#include "doorlayer/screen/localscreen.h"
#include "doorlayer/line/output.h"
#include "doorlayer/files/systemfiles.h"
#include "doorlayer/files/textfile.h"
#include "doorlayer/state.h"

namespace doorlayer {

namespace {

using common::LongToText;
using common::AvatarAt;
using common::ShortString;

constexpr char kEsc = 27;

// Uses one of two stores. While CursorHolds is above zero the position goes to heldRow and
// heldColumn, which leaves the interpreter's single ESC [s position alone; otherwise that position
// is overwritten. RestoreCursor makes the same choice again, so CursorHolds must not change
// between zero and non-zero within a pair.
void SaveCursor() {
    if (state.screen.CursorHolds > 0) {
        state.screen.heldRow = devices.screen->CursorRow();
        state.screen.heldColumn = devices.screen->CursorCol();
    } else {
        WriteLocal(ShortString() + kEsc + "[s");
    }
}

void RestoreCursor() {
    if (state.screen.CursorHolds > 0) {
        const platform::Window& w = devices.screen->GetWindow();
        // The held position counts from the screen's corner but GotoXY from the window's, hence
        // the conversion. In a window whose top is 1, held row 10 stays 10; with a top of 5 it
        // would become 6.
        devices.screen->GotoXY(state.screen.heldColumn - w.left + 1, state.screen.heldRow - w.top + 1);
    } else {
        WriteLocal(ShortString() + kEsc + "[u");
    }
}

// The caller's age in whole years, from the stored birth date to today.
int AgeInYears(const ShortString& birthDate) {
    // The fields are taken by position: characters 1-2 are the month, 4-5 the day and the last two
    // the year, as in 07-15-80. The year counts from 1900, so today's year is reduced the same way
    // below: 2024 becomes 124.
    auto month = static_cast<uint16_t>(common::TextToNumber(common::LeftPart(birthDate, 2)));
    auto day = static_cast<uint16_t>(common::TextToNumber(common::RightPart(common::LeftPart(birthDate, 5), 2)));
    auto year = static_cast<uint16_t>(common::TextToNumber(common::RightPart(birthDate, 2)));
    platform::DosDateTime today = SystemDateTime();
    return static_cast<int>(DaysBetween(year, month, day, static_cast<uint16_t>(today.year - 1900), today.month,
                                        today.day) /
                            365);
}

// The lowest bit comes first, so the text reads in the opposite direction to a binary number: 5
// gives X-X-----.
ShortString FlagSet(uint8_t bits) {
    ShortString s;
    for (int bit = 0; bit < 8; ++bit) s += (bits & (1 << bit)) ? 'X' : '-';
    return s;
}

ShortString ClockField() { return "(Time " + common::LeftPart(TimeText(), 5) + ")"; }

// Run at the start of every page: when the bar was removed and the cursor
// stands on row 24 or 25, scroll the text up so that its line is on row 23.
void LeaveRemovedState() {
    if (state.screen.StatusPage != statuspage::kRemoved) return;
    // The window is the whole screen here: the cursor's row is the screen row.
    uint16_t row = 0, at = 0;
    if (state.screen.CursorHolds > 0) {
        row = static_cast<uint16_t>(devices.screen->WhereY());
        at = static_cast<uint16_t>(devices.screen->WhereX());
    } else {
        // Storing the position with ESC [s is also how it is read here: the interpreter puts the
        // row and column into its saved fields.
        WriteLocal(ShortString() + kEsc + "[s");
        row = state.screen.interpreter.SavedRow;
        at = state.screen.interpreter.SavedColumn;
    }
    if (row == 24 || row == 25) {
        // The carriage returns below move the cursor to column 1, so the old column is kept for
        // placing it again.
        uint8_t column = static_cast<uint8_t>(at);
        // Two line feeds suit both rows in the 25-row window. From row 24 the first only moves
        // down and the second scrolls once; from row 25 both scroll. Either way the cursor's line
        // ends on row 23.
        WriteLocal("\n\r\n\r");
        devices.screen->SetWindow(1, 1, 80, 23);
        WriteLocal(AvatarAt(23, column));
    }
}

// Rows and columns in the page functions count from the bar's window, so row 1 is screen row 24.
// The first field of a page has no position because it starts at the corner of the freshly cleared
// window.
void DrawMainPage() {
    const common::UserRecord user = state.files.ExitInfo.UserInfo();
    WriteLocal(user.Name() + " of " + user.Location() + " at " + LongToText(state.files.ExitInfo.Baud()) + " BPS");
    WriteLocal(AvatarAt(1, 60) + (state.files.SysopAvailable ? "(PAGE ON) " : "(PAGE OFF)"));
    WriteLocal(AvatarAt(1, 70) + "(Node " + LongToText(state.screen.NodeNumber) + ")");
    WriteLocal(AvatarAt(2, 1) + "Security: " + LongToText(user.Security()));
    WriteLocal(AvatarAt(2, 18) + "Time: " + LongToText(state.call.MinutesLeft) + " mins");
    WriteLocal(AvatarAt(2, 70) + "(F9)=Help");
    if (state.files.ExitInfo.IemsiCall() != 0) WriteLocal(AvatarAt(2, 35) + "(IEMSI)");
    if (state.screen.AnsiGraphics) WriteLocal(AvatarAt(2, 42) + "(ANSI)");
    if (state.screen.AvatarGraphics) WriteLocal(AvatarAt(2, 48) + "(AVT)");
    if (state.files.ExitInfo.SysopNext() != 0) WriteLocal(AvatarAt(2, 53) + "(SN)");
    // Has to stay the last field: its blinking colour remains set until CloseStatusBar restores
    // the attribute, so a field written after it would blink too.
    if (state.files.ExitInfo.WantsChat()) WriteLocal(AvatarAt(2, 57) + kEsc + "[0;1;5;34;44m" + "(Wants Chat)");
}

void DrawUserPage() {
    const common::UserRecord user = state.files.ExitInfo.UserInfo();
    WriteLocal("Voice#: " + user.VoicePhone());
    WriteLocal(AvatarAt(1, 23) + "   Last call: " + user.LastTime() + " on " + DisplayDate(user.LastDate()));
    WriteLocal(AvatarAt(1, 58) + " First call: " + DisplayDate(user.FirstDate()));
    WriteLocal(AvatarAt(2, 1) + "Data #: " + user.DataPhone());
    WriteLocal(AvatarAt(2, 23) + "Times called: " + LongToText(user.TimesCalled()));
    ShortString birth = DisplayDate(user.BirthDate());
    WriteLocal(AvatarAt(2, 58) + "  Birthdate: " + birth);
    if (!(birth == "Invalid")) WriteLocal(AvatarAt(2, 48) + "Age: " + LongToText(AgeInYears(user.BirthDate())));
}

void DrawTransferPage() {
    const common::UserRecord user = state.files.ExitInfo.UserInfo();
    WriteLocal("Uploads: " + LongToText(user.UploadsK()) + "k (" + LongToText(user.Uploads()) + ")");
    WriteLocal(AvatarAt(1, 25) + "Downloads: " + LongToText(user.DownloadsK()) + "k (" + LongToText(user.Downloads()) +
               ")");
    WriteLocal(AvatarAt(2, 1) + "Flags: (A):" + FlagSet(user.Flags(0)) + "  (B):" + FlagSet(user.Flags(1)) +
               "  (C):" + FlagSet(user.Flags(2)) + "  (D):" + FlagSet(user.Flags(3)));
}

void DrawSystemPage() {
    WriteLocal("Last caller: " + state.files.ExitInfo.LastCaller());
    WriteLocal(AvatarAt(1, 30) + "Total system calls: " + LongToText(state.files.ExitInfo.TotalCalls()));
    WriteLocal(AvatarAt(1, 68) + ClockField());
    WriteLocal(AvatarAt(2, 1) + "(Printer OFF)      (Local Screen ON )");
    // Only a time of exactly five characters counts as an event; with another length the page
    // shows None and errorlevel 0.
    bool event = state.files.ExitInfo.EventTime().size() == 5;
    WriteLocal(AvatarAt(2, 46) + "Next event " + (event ? state.files.ExitInfo.EventTime() : ShortString("None")) +
               ", errorlevel " + LongToText(event ? state.files.ExitInfo.EventErrorLevel() : 0));
}

void DrawMessagePage() {
    const common::UserRecord user = state.files.ExitInfo.UserInfo();
    WriteLocal("Msgs posted    : " + LongToText(user.MsgsPosted()));
    WriteLocal(AvatarAt(1, 28) + "Highread : " + LongToText(user.Highread()));
    if (!state.files.TextFileDir.empty()) WriteLocal(AvatarAt(1, 59) + common::LeftPart(state.files.CallerLanguage.LangName(), 13));
    WriteLocal(AvatarAt(1, 70) + "Group " + LongToText(user.Group()));
    WriteLocal(AvatarAt(2, 1) + "Credit         : " + LongToText(user.Credit()) + ".00");
    WriteLocal(AvatarAt(2, 28) + "Handle   : " + user.Handle());
}

void DrawNotePage() { WriteLocal(state.files.ExitInfo.UserInfo().Note()); }

void DrawCreditsPage() {
    WriteLocalLine("Door layer: caller's line and local screen, colour codes, status bar");
    WriteLocal("Sysop keys, call clock and time limit, ANSI/AVATAR screen and music");
}

void DrawProgramPage() {
    WriteLocalLine(state.screen.BannerLine1);
    WriteLocal(state.screen.BannerLine2);
}

void DrawHelpPage() {
    WriteLocalLine("ALT: (C)hat (H)angup (J)Shell (L)ockOut (S)ecurity (N)extOn (R)eturn bbs");
    WriteLocal("     (ArrUp) Increase Time   (ArrDwn) Decrease time       (F1)-(F7)=Extra stats");
}

// The common frame of every page but the removed one.
void ShowPage(uint8_t page, void (*draw)()) {
    if (state.screen.StatusPage == page) return;
    // Must exist before the first write and outlive CloseStatusBar, since the cursor sequences of
    // both ends also pass through the interpreter.
    LocalDrawing drawing;
    // Runs while StatusPage still says kRemoved and the window is still the whole screen.
    // OpenStatusBar must come later, so that it saves the cursor's position after the scroll.
    LeaveRemovedState();
    state.screen.StatusPage = page;
    OpenStatusBar(true);
    draw();
    CloseStatusBar();
}

// The common frame of the field updates.
void UpdateField(uint8_t page, const ShortString& text) {
    // The window is not cleared for a field, so the text itself has to cover what stood there
    // before; callers add blanks where the new text can be shorter.
    if (state.screen.StatusPage != page) return;
    LocalDrawing drawing;
    OpenStatusBar(false);
    WriteLocal(text);
    CloseStatusBar();
}

}  // namespace

void SetLocalColours(uint8_t foreground, uint8_t background) {
    uint8_t attr = devices.screen->TextAttr();
    // Between them the two masks drop every old bit: this step keeps blink and foreground, the
    // next keeps only the background just set. Foreground 30 on background 1 gives 0x10, then 0x0E
    // and the blink bit, so 0x9E.
    attr = static_cast<uint8_t>((attr & 0x8F) | ((background & 7) << 4));
    attr = static_cast<uint8_t>((attr & 0x70) | (foreground & 0x0F) | (foreground > 15 ? 0x80 : 0));
    devices.screen->SetTextAttr(attr);
}

void StartStatusBar() {
    // kNone equals no page, so the first page asked for is drawn, field updates are skipped until
    // then, and no room is made as for a removed bar.
    state.screen.StatusPage = statuspage::kNone;
    state.screen.CursorHolds = 0;
    state.screen.BannerLine1 = {};
    state.screen.BannerLine2 = {};
}

// There is one slot for the attribute and one for the cursor, so each call needs its
// CloseStatusBar before the next; a nested call would overwrite both with the bar's own values.
void OpenStatusBar(bool clear) {
    state.screen.savedAttribute = devices.screen->TextAttr();
    SaveCursor();
    devices.screen->SetWindow(1, 24, 80, 25);
    SetLocalColours(state.files.Config.StatusBarForeground(), state.files.Config.StatusBarBackground());
    if (clear) devices.screen->ClrScr();
}

void CloseStatusBar() {
    // The window comes back before the cursor, because the position was taken in the door's window
    // and would land elsewhere in the bar's.
    devices.screen->SetWindow(1, 1, 80, 23);
    RestoreCursor();
    devices.screen->SetTextAttr(state.screen.savedAttribute);
}

void ShowMainPage() { ShowPage(statuspage::kMain, DrawMainPage); }
void ShowUserPage() { ShowPage(statuspage::kUser, DrawUserPage); }
void ShowTransferPage() { ShowPage(statuspage::kTransfer, DrawTransferPage); }
void ShowSystemPage() { ShowPage(statuspage::kSystem, DrawSystemPage); }
void ShowMessagePage() { ShowPage(statuspage::kMessage, DrawMessagePage); }
void ShowNotePage() { ShowPage(statuspage::kNote, DrawNotePage); }
void ShowCreditsPage() { ShowPage(statuspage::kCredits, DrawCreditsPage); }
void ShowProgramPage() { ShowPage(statuspage::kProgram, DrawProgramPage); }
void ShowHelpPage() { ShowPage(statuspage::kHelp, DrawHelpPage); }

void HideStatusBar() {
    if (state.screen.StatusPage == statuspage::kRemoved) return;
    state.screen.StatusPage = statuspage::kRemoved;
    LocalDrawing drawing;
    SaveCursor();
    devices.screen->SetWindow(1, 24, 80, 25);
    WriteLocal(ShortString() + kEsc + "[40m");
    devices.screen->ClrScr();
    // The full window stays in force while the bar is away; LeaveRemovedState relies on it to read
    // the cursor's row as a screen row.
    devices.screen->SetWindow(1, 1, 80, 25);
    RestoreCursor();
}

void UpdateSecurityField() {
    UpdateField(statuspage::kMain,
                AvatarAt(2, 1) + "Security: " + common::PadRight(LongToText(state.files.ExitInfo.Security()), 5));
}

// The two trailing blanks cover what a shorter number leaves behind: going from 100 to 9 shortens
// the text by two characters.
void UpdateTimeField() { UpdateField(statuspage::kMain, AvatarAt(2, 18) + "Time: " + LongToText(state.call.MinutesLeft) + " mins  "); }

void UpdateClockField() { UpdateField(statuspage::kSystem, AvatarAt(1, 68) + ClockField()); }

void ToggleSysopNext() {
    // The record changes whichever page is shown, and the main page reads it when next drawn. Any
    // non-zero value becomes 0.
    state.files.ExitInfo.SetSysopNext(state.files.ExitInfo.SysopNext() != 0 ? 0 : 1);
    // The four blanks are as wide as the mark, so they erase columns 53 to 56 and stop short of
    // the chat notice at 57.
    UpdateField(statuspage::kMain, AvatarAt(2, 53) + (state.files.ExitInfo.SysopNext() != 0 ? "(SN)" : "    "));
}

}  // namespace doorlayer
