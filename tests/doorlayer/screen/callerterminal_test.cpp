// The caller's terminal kinds: a UTF-8 VT terminal (libvterm) fed what the
// line sends shows, cell by cell, what the door's own interpreter shows for
// the same bytes on a code page 437 screen; a cp437 caller gets the bytes
// as they are; keys come back as code page 437.
#include <gtest/gtest.h>
#include <vterm.h>

#include <memory>
#include <string>

#include "common/cp437.h"
#include "doorlayer/screen/callerscreen.h"
#include "doorlayer/devices.h"
#include "doorlayer/screen/localscreen.h"
#include "doorlayer/files/systemfiles.h"
#include "tests/support/fakeline.h"
#include "doorlayer/state.h"

namespace {

using doorlayer::CallerTerminalLine;
using doorlayer::TerminalFacts;
using doorlayer::TerminalSetting;
using platform::TerminalKind;
using platform::TextScreen;

// A fake line that knows the caller's window and notes what had been sent
// when DTR dropped.
class WindowLine : public platform::FakeLine {
public:
    // A width of 0 stands for a line that cannot tell its window size. The fields are public so
    // that a test can resize the window in the middle of a call.
    bool WindowSize(unsigned& c, unsigned& r) const override {
        if (columns == 0) return false;
        c = columns;
        r = rows;
        return true;
    }
    void SetDtr(bool raise) override {
        // The length is taken before the drop is passed on, so a test can cut Sent() at this point
        // and see what the caller received while still connected.
        if (!raise) sentAtHangup = Sent().size();
        FakeLine::SetDtr(raise);
    }
    unsigned columns = 80, rows = 25;
    size_t sentAtHangup = 0;
};

TerminalFacts Forced(TerminalSetting setting) {
    TerminalFacts facts;
    facts.setting = setting;
    return facts;
}

// The caller object owns the line, and the plain pointer only looks into it. It is valid as long
// as caller lives and has not been replaced.
struct Call {
    WindowLine* line;
    std::unique_ptr<CallerTerminalLine> caller;
};

Call StartCall(TerminalSetting setting, unsigned columns = 80, unsigned rows = 25) {
    auto inner = std::make_unique<WindowLine>();
    // The address has to be taken before the move below empties inner.
    WindowLine* raw = inner.get();
    raw->columns = columns;
    raw->rows = rows;
    Call call{raw, std::make_unique<CallerTerminalLine>(std::move(inner), Forced(setting), nullptr)};
    EXPECT_NE(call.caller->Start(), 0);
    return call;
}

void SendAll(platform::Line& line, const std::string& bytes) {
    uint16_t status = 0;
    size_t done = 0;
    // SendRun may accept fewer bytes than it is offered, so its result moves the start of the next
    // run until everything has gone.
    while (done < bytes.size())
        done += line.SendRun(reinterpret_cast<const uint8_t*>(bytes.data()) + done, bytes.size() - done, status);
}

// The door's local interpreter on a fresh 80 x 25 screen: what a code page
// 437 ANSI/AVATAR terminal shows.
TextScreen Reference(const std::string& bytes) {
    // The interpreter draws on the global screen, so that is swapped for a local one and put back
    // at the end. Speaker and clock are taken away and the bell is silenced, so music in the text
    // neither sounds nor takes time.
    TextScreen screen;
    platform::TextScreen* saved = doorlayer::devices.screen;
    doorlayer::devices.screen = &screen;
    auto* speaker = doorlayer::devices.speaker;
    auto* clock = doorlayer::devices.clock;
    doorlayer::devices.speaker = nullptr;
    doorlayer::devices.clock = nullptr;
    const bool quiet = doorlayer::state.files.QuietBell;
    doorlayer::state.files.QuietBell = true;
    // The reset before the text drops any half-read sequence left by an earlier user. The one
    // after it keeps an unfinished sequence in these bytes from leaking into the next text.
    doorlayer::ResetLocalInterpreter();
    doorlayer::InterpretLocalText(bytes);
    doorlayer::ResetLocalInterpreter();
    doorlayer::state.files.QuietBell = quiet;
    doorlayer::devices.screen = saved;
    doorlayer::devices.speaker = speaker;
    doorlayer::devices.clock = clock;
    return screen;
}

// A VT terminal that reads UTF-8.
class Vt {
public:
    // Wraps a libvterm terminal in UTF-8 mode. The screen handle belongs to the terminal and goes
    // away with it, so only vt_ is freed.
    Vt(int rows, int columns) : rows_(rows), columns_(columns) {
        vt_ = vterm_new(rows, columns);
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_reset(screen_, 1);
    }
    ~Vt() { vterm_free(vt_); }
    void Feed(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
    VTermScreenCell At(int row, int col) const {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
        return cell;
    }
    VTermPos Cursor() const {
        VTermPos pos{};
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
        return pos;
    }
    // Terminal row r shows screen row screenRow: empty when they agree, else the first difference.
    std::string RowDifference(int r, const TextScreen& screen, int screenRow) const {
        static constexpr int kPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};  // ANSI index to PC colour
        for (int c = 0; c < columns_; ++c) {
            VTermScreenCell cell = At(r, c);
            const platform::Cell want = screen.At(screenRow, c);
            // An erased cell holds no character in libvterm, while the PC screen holds a blank, so
            // 0 is compared as a space.
            const char32_t ch = cell.chars[0] ? cell.chars[0] : U' ';
            const char32_t wantCh = common::Cp437ToUnicode(want.ch);
            // A colour that is not a palette index stays at -1 and is reported as a difference,
            // even if it would look the same.
            int fg = -1, bg = -1;
            // Indexes 8 to 15 are the bright colours, and only their low three bits are reordered.
            // Bright yellow is index 11, which gives 8 + kPc[3] = 14.
            if (VTERM_COLOR_IS_INDEXED(&cell.fg)) fg = cell.fg.indexed.idx < 8 ? kPc[cell.fg.indexed.idx] : 8 + kPc[cell.fg.indexed.idx - 8];
            // A PC attribute has three bits of background beside the blink bit, so a bright
            // background can never match and is left at -1.
            if (VTERM_COLOR_IS_INDEXED(&cell.bg) && cell.bg.indexed.idx < 8) bg = kPc[cell.bg.indexed.idx];
            // Packs the cell as a PC attribute byte: blink in the top bit, background in the next
            // three, foreground in the low four. Bright yellow on blue is 1 * 16 + 14 = 0x1E.
            const int attr = (cell.attrs.blink ? 0x80 : 0) | (bg << 4) | fg;
            if (ch != wantCh || fg < 0 || bg < 0 || attr != want.attr)
                return "row " + std::to_string(r + 1) + " column " + std::to_string(c + 1) + ": terminal U+" +
                       std::to_string(unsigned(ch)) + " attribute " + std::to_string(attr) + ", screen U+" +
                       std::to_string(unsigned(wantCh)) + " attribute " + std::to_string(want.attr);
        }
        return {};
    }

private:
    int rows_, columns_;
    VTerm* vt_;
    VTermScreen* screen_;
};

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

struct Case {
    const char* name;
    std::string bytes;
};

// The texts a code page 437 terminal shows differently from a VT terminal
// given the same bytes.
const Case kCases[] = {
    {"AVATAR codes",
     "\x0c\x16\x01\x1f" "AVATAR \x16\x01\x4e" "yellow on red\x16\x08\x05\x0a" "at 5,10 \x19\xdb\x08 \x16\x19\x02\xc4\xcd\x05"
     "\x16\x02" "blink\x16\x08\x03\x01\x16\x07\x16\x03\x16\x06\x16\x06X\x16\x05\x16\x04Y"},
    {"ANSI music", "before \x1b[MT120L8CDEFGAB\x0e" "after\r\nnext \x1b[MFT200O4C\x03" "row\x1b[M\x0e" "end"},
    {"clear homes the cursor", "\x1b[10;40Hsomewhere\x1b[2Jhome"},
    {"DOS wrap at column 80", Repeat("0123456789", 12) + "\x1b[5;75H" + Repeat("wrap", 4) + "\x1b[25;70H" + Repeat("scroll", 3)},
    {"16 colours, bright and blinking", "\x1b[1;33;44mbright yellow on blue\x1b[0;5;37;41mblinking\x1b[7;32mreverse\x1b[0m "
     "\x1b[1;30mgrey\x1b[0;24mred"},
    {"glyphs of control codes", "\x19\x01\x03\x19\x02\x02\x10\x11\x12\x13\x14\x15\x16\x17\x7f\x18\x1a\x1b\x1c\x1d\x1e\x1f"
     " \xda\xc4\xbf\xb3\xc0\xd9\xb0\xb1\xb2\xdb\xfe"},
    {"scrolling", [] {
         std::string s;
         for (int i = 0; i < 40; ++i) s += "\x1b[" + std::to_string(31 + i % 7) + "mline " + std::to_string(i) + "\n\r";
         return s;
     }()},
    {"insert and delete rows", "a\r\nb\r\nc\r\nd\r\n\x1b[2;1H\x1b[2L\x1b[4;1H\x1b[1M\x1b[1;5H\x1b[K\x1b[3;1H\x1b[0J"},
};

// Two comparisons are made for each text: the line's own copy of the screen against the reference,
// and the libvterm screen against the same reference. If only the second fails, the text was
// understood but drawn wrongly.
TEST(CallerTerminal, AUtf8TerminalShowsWhatTheDoorsInterpreterShows) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const TextScreen reference = Reference(c.bytes);
        // Whole, and in pieces with a picture after each (the changes on
        // top of the changes), the terminal ends the same.
        for (size_t piece : {c.bytes.size(), size_t(1), size_t(7)}) {
            SCOPED_TRACE(piece);
            Call call = StartCall(TerminalSetting::Utf8);
            Vt vt(25, 80);
            // Pieces of 1 and 7 bytes cut through escape sequences, so the line must keep a
            // half-read sequence across Drain. substr shortens the last piece by itself.
            for (size_t at = 0; at < c.bytes.size(); at += piece) {
                SendAll(*call.caller, c.bytes.substr(at, piece));
                call.caller->Drain();
                vt.Feed(call.line->Sent());
                // The terminal keeps its state between pieces. Bytes left here would be fed a
                // second time and acted on twice.
                call.line->ClearSent();
            }
            EXPECT_TRUE(call.caller->CallerScreen() == reference);
            for (int r = 0; r < 25; ++r) ASSERT_EQ(vt.RowDifference(r, reference, r), "");
            EXPECT_EQ(vt.Cursor().row, reference.CursorRow());
            EXPECT_EQ(vt.Cursor().col, reference.CursorCol());
        }
    }
}

// On a VT terminal ESC [ M deletes a line, while in ANSI music it opens a tune. If it went
// through, the caller would lose a row and see the notes as text.
TEST(CallerTerminal, MusicAndLineDeletionsNeverReachTheVtTerminal) {
    Call call = StartCall(TerminalSetting::Utf8);
    SendAll(*call.caller, "top\r\nmiddle\r\n\x1b[MT120L8CDE\x0e" "bottom");
    call.caller->Drain();
    EXPECT_EQ(call.line->Sent().find("\x1b[M"), std::string::npos);
    EXPECT_EQ(call.line->Sent().find("T120"), std::string::npos);
}

TEST(CallerTerminal, An80By24WindowKeepsTheCursorRowOnTheScreen) {
    // The line does not know the window: 80 x 24 is assumed.
    Call call = StartCall(TerminalSetting::Utf8, 0, 0);
    Vt vt(24, 80);
    std::string page = "\x0c";
    // After 22 rows and their line ends the cursor stands on the 23rd row, index 22. That still
    // fits a window of 24 rows, so terminal and screen rows agree without any shift.
    for (int i = 1; i <= 22; ++i) page += "row " + std::to_string(i) + "\n\r";
    SendAll(*call.caller, page);
    call.caller->Drain();
    vt.Feed(call.line->Sent());
    call.line->ClearSent();
    TextScreen reference = Reference(page);
    for (int r = 0; r < 24; ++r) ASSERT_EQ(vt.RowDifference(r, reference, r), "");
    EXPECT_EQ(vt.Cursor().row, 22);
    // Down to the 25th row and past it: the window follows the cursor.
    const std::string more = "row 23\n\rrow 24\n\rrow 25\n\rrow 26";
    SendAll(*call.caller, more);
    call.caller->Drain();
    vt.Feed(call.line->Sent());
    reference = Reference(page + more);
    for (int r = 0; r < 24; ++r) ASSERT_EQ(vt.RowDifference(r, reference, r + 1), "");
    EXPECT_EQ(vt.Cursor().row, 23);
    EXPECT_EQ(vt.Cursor().col, 6);
}

// Text sent while the window is too narrow is held back but not lost. It still goes into the
// screen copy, and the whole page is drawn once the window is wide enough.
TEST(CallerTerminal, ANarrowWindowIsToldWhatTheDoorNeedsAndTheCallGoesOn) {
    Call call = StartCall(TerminalSetting::Utf8, 60, 24);
    SendAll(*call.caller, "page one");
    call.caller->Drain();
    EXPECT_NE(call.line->Sent().find("The door needs 80 columns; this terminal is 60 x 24"), std::string::npos)
        << call.line->Sent();
    EXPECT_EQ(call.line->Sent().find("page one"), std::string::npos);
    call.line->ClearSent();
    SendAll(*call.caller, " more");
    call.caller->Drain();
    EXPECT_EQ(call.line->Sent(), "");  // said once
    // A window that is too narrow must not look like a lost carrier, or the door would end the
    // call.
    EXPECT_NE(call.caller->Status() & platform::Line::kCarrierDetect, 0);
    call.line->columns = 80;  // the caller widens the window
    // No new text is sent here, so Drain alone has to notice the new width and draw the page.
    call.caller->Drain();
    EXPECT_NE(call.line->Sent().find("page one more"), std::string::npos);
}

TEST(CallerTerminal, TheCallerSeesTheLastPictureBeforeTheHangUpAndTheTerminalIsGivenBack) {
    Call call = StartCall(TerminalSetting::Utf8);
    SendAll(*call.caller, "goodbye");
    call.caller->SetDtr(false);
    // Only the part sent before DTR dropped is searched, because anything after it would be too
    // late for the caller to see.
    EXPECT_NE(call.line->Sent().substr(0, call.line->sentAtHangup).find("goodbye"), std::string::npos);
    call.caller->Stop();
    const std::string& sent = call.line->Sent();
    // The last six bytes make the cursor visible again. Automatic wrapping is also switched back
    // on, though its place among the closing sequences is not fixed here.
    EXPECT_EQ(sent.substr(sent.size() - 6), "\x1b[?25h");
    EXPECT_NE(sent.find("\x1b[?7h"), std::string::npos);
}

TEST(CallerTerminal, ACp437CallerGetsTheBytesAsTheyAre) {
    Call call = StartCall(TerminalSetting::Cp437);
    std::string all;
    for (const Case& c : kCases) all += c.bytes;
    SendAll(*call.caller, all);
    // This byte goes through Send and the rest through SendRun, so both ways of sending are shown
    // to leave bytes unchanged.
    call.caller->Send('\xff');
    call.caller->Drain();
    EXPECT_EQ(call.line->Sent(), all + "\xff");
    // These bytes would be a valid UTF-8 é followed by a cursor key. A cp437 caller must get all
    // five through unchanged.
    call.line->Push("\xc3\xa9\x1b[A");
    std::string keys;
    while (call.caller->Status() & platform::Line::kDataWaiting) keys += char(call.caller->Receive());
    EXPECT_EQ(keys, "\xc3\xa9\x1b[A");
}

TEST(CallerTerminal, Utf8KeysBecomeCodePage437) {
    struct KeyCase {
        const char* typed;
        std::string cp437;
    };
    // In the last case the lead byte C3 is followed by "a", so C3 is dropped and "a" kept. The
    // stray A9, the overlong C0 AF, the surrogate ED A0 80 and the FF give nothing, which leaves
    // "abc".
    const KeyCase cases[] = {
        {"a Z 7", "a Z 7"},
        {"\r\x08\x1b[A\x1bOP\x03", "\r\x08\x1b[A\x1bOP\x03"},  // controls and VT keys as they are
        {"\xc3\xa9\xc3\x84\xc3\xbf", "\x82\x8e\x98"},       // é Ä ÿ
        {"\xe2\x94\x8c\xe2\x96\x88\xce\xb1\xc2\xa3", "\xda\xdb\xe0\x9c"},  // ┌ █ α £
        {"\xe2\x82\xac\xf0\x9f\x98\x80x", "x"},                // € and an emoji have no code
        {"\xe2\x98\xba\xe2\x86\x90\xe2\x8c\x82", ""},          // glyphs of control codes are not keys
        {"\xc3" "a\xa9" "b\xc0\xaf\xed\xa0\x80\xff" "c", "abc"},  // broken, overlong, surrogate, invalid
    };
    for (const KeyCase& k : cases) {
        SCOPED_TRACE(k.typed);
        Call call = StartCall(TerminalSetting::Utf8);
        // Byte by byte as they trickle in, and all at once, give the same keys.
        std::string keys;
        // Status is asked after every byte, so a character or key sequence that is only half there
        // must be kept until the rest arrives.
        for (const char* p = k.typed; *p; ++p) {
            call.line->Push(std::string(1, *p));
            while (call.caller->Status() & platform::Line::kDataWaiting) keys += char(call.caller->Receive());
        }
        EXPECT_EQ(keys, k.cp437);
        // The same call is used again, so the second round also shows that nothing was left over
        // from the first.
        call.line->Push(k.typed);
        keys.clear();
        while (call.caller->Status() & platform::Line::kDataWaiting) keys += char(call.caller->Receive());
        EXPECT_EQ(keys, k.cp437);
    }
}

// An explicit setting wins over everything else. Under Auto, a stdio line goes by TERM, and needs
// both a terminal and a UTF-8 locale, while other lines go by the type the caller's terminal
// reported and ignore TERM.
TEST(CallerTerminal, TheKindIsChosenBySettingLineAndTerminal) {
    struct ChoiceCase {
        TerminalFacts facts;
        TerminalKind kind;
    };
    auto facts = [](TerminalSetting s, bool stdio, bool tty, const char* term, bool utf8, const char* type) {
        TerminalFacts f;
        f.setting = s;
        f.stdioLine = stdio;
        f.stdioIsTerminal = tty;
        f.term = term;
        f.localeUtf8 = utf8;
        f.terminalType = type;
        return f;
    };
    // The expected kind is asked from the platform, so these cases check which name is looked up
    // and not what the name maps to.
    const auto vt = platform::KindForTerminalType("xterm-256color");
    const ChoiceCase cases[] = {
        {facts(TerminalSetting::Cp437, false, false, "", false, "xterm"), TerminalKind::Cp437},
        {facts(TerminalSetting::Cp437, true, true, "xterm", true, ""), TerminalKind::Cp437},
        {facts(TerminalSetting::Utf8, false, false, "", false, "ansi-bbs"), TerminalKind::Utf8},
        {facts(TerminalSetting::Utf8, true, false, "", false, ""), TerminalKind::Utf8},
        // Auto: a socket or serial line whose terminal said nothing, or a BBS terminal.
        {facts(TerminalSetting::Auto, false, false, "xterm-256color", true, ""), TerminalKind::Cp437},
        {facts(TerminalSetting::Auto, false, false, "", true, "ansi-bbs"), TerminalKind::Cp437},
        {facts(TerminalSetting::Auto, false, false, "", true, "syncterm"), TerminalKind::Cp437},
        // Auto on stdio: a pipe or socket, or a locale that is not UTF-8, keeps the bytes.
        {facts(TerminalSetting::Auto, true, false, "xterm-256color", true, ""), TerminalKind::Cp437},
        {facts(TerminalSetting::Auto, true, true, "xterm-256color", false, ""), TerminalKind::Cp437},
        {facts(TerminalSetting::Auto, true, true, "ansi", true, ""), TerminalKind::Cp437},
        {facts(TerminalSetting::Auto, true, true, "xterm-256color", true, "ansi"), vt},
        {facts(TerminalSetting::Auto, false, false, "", false, "xterm-256color"), vt},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.facts.term + "/" + c.facts.terminalType);
        EXPECT_EQ(doorlayer::ChooseTerminalKind(c.facts), c.kind);
    }
    // An empty setting counts as Auto and case does not matter. An unknown word gives no value, so
    // the caller of the parser can tell it from a chosen Auto.
    EXPECT_EQ(doorlayer::ParseTerminalSetting(""), TerminalSetting::Auto);
    EXPECT_EQ(doorlayer::ParseTerminalSetting("AUTO"), TerminalSetting::Auto);
    EXPECT_EQ(doorlayer::ParseTerminalSetting("cp437"), TerminalSetting::Cp437);
    EXPECT_EQ(doorlayer::ParseTerminalSetting("UTF-8"), TerminalSetting::Utf8);
    EXPECT_EQ(doorlayer::ParseTerminalSetting("utf8"), TerminalSetting::Utf8);
    EXPECT_FALSE(doorlayer::ParseTerminalSetting("latin1").has_value());
}

TEST(CallerTerminal, TheSettingWrapsTheLineOrLeavesItAlone) {
    setenv("DOOR_TERMINAL", "cp437", 1);
    auto inner = std::make_unique<platform::FakeLine>();
    platform::Line* raw = inner.get();
    std::string error;
    // With cp437 the very same line object comes back without a wrapper. Only its address is
    // compared, as the returned owner lasts no longer than this statement.
    EXPECT_EQ(doorlayer::WithCallerTerminal(std::move(inner), false, nullptr, &error).get(), raw);
    // An unknown value falls back to auto, which wraps the line. The escape character in it must
    // not reach the error text, since that may be shown on a terminal.
    setenv("DOOR_TERMINAL", "bogus\x1b", 1);
    auto line = doorlayer::WithCallerTerminal(std::make_unique<platform::FakeLine>(), false, nullptr, &error);
    EXPECT_NE(dynamic_cast<CallerTerminalLine*>(line.get()), nullptr);
    EXPECT_NE(error.find("not cp437, utf8 or auto; auto is used"), std::string::npos) << error;
    EXPECT_EQ(error.find('\x1b'), std::string::npos);
    // The environment is shared by the whole test program, so the variable must not stay behind.
    unsetenv("DOOR_TERMINAL");
}

}  // namespace
