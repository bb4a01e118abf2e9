#include "doorlayer/screen/interpreter.h"

#include <algorithm>
#include <array>
#include <span>

namespace doorlayer {

namespace {

using State = InterpreterState;

constexpr uint8_t kCtrlA = 1, kCtrlB = 2, kCtrlC = 3, kCtrlD = 4, kCtrlE = 5, kCtrlF = 6, kCtrlG = 7, kCtrlH = 8;
constexpr uint8_t kCtrlI = 9, kCtrlJ = 10, kCtrlK = 11, kCtrlL = 12, kCtrlM = 13, kCtrlN = 14, kCtrlV = 22, kCtrlY = 25;
constexpr uint8_t kBel = 7, kBs = 8, kTab = 9, kLf = 10, kFf = 12, kCr = 13, kEsc = 27;

// What the handlers work on for the length of one call that feeds bytes:
// the interpreter's state, the screen and the colour lock its sink gave,
// the sink and the tracer.
struct Run {
    Interpreter& in;
    platform::TextScreen& screen;
    InterpreterSink& sink;
    InterpreterTracer* tracer;
    bool colourLocked;
};

// ---- Cursor and window ------------------------------------------------------

// The window's far edges as screen coordinates from 0 (R and B), and its size.
int RightEdge(Run& r) { return r.screen.GetWindow().right; }
int BottomEdge(Run& r) { return r.screen.GetWindow().bottom; }
int WindowWidth(Run& r) { return r.screen.GetWindow().right - r.screen.GetWindow().left + 1; }
int WindowHeight(Run& r) { return r.screen.GetWindow().bottom - r.screen.GetWindow().top + 1; }
int Column(Run& r) { return r.screen.WhereX(); }
int Row(Run& r) { return r.screen.WhereY(); }

// The one place every cursor move goes through: window-relative, from 1; a
// target outside the window leaves the cursor where it is.
void MoveTo(Run& r, int column, int row) {
    if (column < 1 || row < 1 || column > WindowWidth(r) || row > WindowHeight(r)) return;
    r.screen.GotoXY(column, row);
}

// Fills columns first to last (window-relative, clipped) of a window row with
// blanks in the current colour; the cursor stays.
void Blank(Run& r, int row, int first, int last) {
    platform::TextScreen& screen = r.screen;
    const platform::Window& window = screen.GetWindow();
    first = std::max(first, 1);
    last = std::min(last, WindowWidth(r));
    if (row < 1 || row > WindowHeight(r)) return;
    platform::Cell blank{' ', screen.TextAttr()};
    for (int column = first; column <= last; ++column) {
        screen.Put(window.top + row - 1, window.left + column - 1, blank);
    }
}

void BlankRows(Run& r, int first, int last) {
    for (int row = std::max(first, 1); row <= std::min(last, WindowHeight(r)); ++row) Blank(r, row, 1, WindowWidth(r));
}

void SetColour(Run& r, uint8_t colour) {
    if (!r.colourLocked) r.screen.SetTextAttr(colour);
}

// ---- Control handler --------------------------------------------------------

// BEL, BS, TAB and FF act; every other byte goes to the screen output: CR to
// column 1, LF to the next row, anything else as its glyph.
void Control(Run& r, uint8_t c) {
    platform::TextScreen& screen = r.screen;
    switch (c) {
        case kBel:
            r.sink.Bell();
            break;
        case kBs:  // erase the character before the cursor
            if (Column(r) > 1) {
                MoveTo(r, Column(r) - 1, Row(r));
                screen.Put(screen.CursorRow(), screen.CursorCol(), {' ', screen.TextAttr()});
            }
            break;
        case kTab:  // to the next stop of 9, 17, ... 73, not past the window
            if (Column(r) <= 70) {
                int column = Column(r);
                do {
                    if (column + 1 > WindowWidth(r)) break;
                    ++column;
                } while (column % 8 != 1);
                MoveTo(r, column, Row(r));
            }
            break;
        case kFf:
            SetColour(r, static_cast<uint8_t>((screen.TextAttr() & ~0x07) | 0x03));
            screen.ClrScr();
            break;
        case kCr: screen.CarriageReturn(); break;
        case kLf: screen.LineFeed(); break;
        default: screen.WriteGlyph(c); break;
    }
}

// ---- Colour -----------------------------------------------------------------

// What one colour parameter does to the unreversed attribute.
struct ColourRule {
    uint8_t keep = 0xFF;  // attribute bits kept
    uint8_t set = 0x00;   // then bits set
    int8_t reverse = -1;  // reverse video: -1 unchanged, 0 off, 1 on
};

// ANSI colour number to PC colour number.
constexpr uint8_t kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr std::array<ColourRule, 48> BuildColourRules() {
    std::array<ColourRule, 48> rules{};
    rules[0] = {0x00, kNormalColour, 0};  // all off: light grey on black
    rules[1] = {0xFF, 0x08};              // high intensity
    rules[2] = {0xF7, 0x00};              // normal intensity
    rules[22] = {0xF7, 0x00};
    rules[4] = {0xF8, 0x01};              // underline shows as blue
    rules[5] = {0xFF, 0x80};              // blink
    rules[7] = {0xFF, 0x00, 1};           // reverse on
    rules[24] = {0xF8, 0x04};             // underline off shows as red
    rules[25] = {0x7F, 0x00};             // blink off
    rules[27] = {0xFF, 0x00, 0};          // reverse off
    for (int i = 0; i < 8; ++i) {
        rules[30 + i] = {0xF8, kPcColour[i]};
        rules[40 + i] = {0x8F, static_cast<uint8_t>(kPcColour[i] << 4)};
    }
    return rules;
}
constexpr std::array<ColourRule, 48> kColourRules = BuildColourRules();

uint8_t SwapHalves(uint8_t colour) { return static_cast<uint8_t>((colour << 4) | (colour >> 4)); }

int ParamCount(Run& r) { return std::min<int>(r.in.count, kMaxParams); }

// ESC [ ... m: each parameter applies to the unreversed colour.
void Colour(Run& r) {
    if (r.colourLocked) return;
    platform::TextScreen& screen = r.screen;
    Interpreter& in = r.in;
    uint8_t colour = screen.TextAttr();
    bool reverse = in.reverse;
    const int count = ParamCount(r);
    for (int i = 1; i <= count; ++i) {
        if (reverse) colour = SwapHalves(colour);
        uint16_t p = in.params[i];
        if (p < kColourRules.size()) {
            const ColourRule& rule = kColourRules[p];
            colour = static_cast<uint8_t>((colour & rule.keep) | rule.set);
            if (rule.reverse >= 0) reverse = rule.reverse == 1;
        }
        if (reverse) colour = SwapHalves(colour);
    }
    in.reverse = reverse;
    screen.SetTextAttr(colour);
}

// ---- Final bytes ------------------------------------------------------------

// ESC [ J with P1: 2 the window, 0 the cursor to the end, 1 the start to the cursor.
void EraseDisplay(Run& r, uint16_t how) {
    switch (how) {
        case 2: r.screen.ClrScr(); break;
        case 0:
            Blank(r, Row(r), Column(r), WindowWidth(r));
            BlankRows(r, Row(r) + 1, WindowHeight(r));
            break;
        case 1:
            Blank(r, Row(r), 1, Column(r));
            BlankRows(r, 1, Row(r) - 1);
            break;
        default: break;
    }
}

// ESC [ K with P1: 0 the cursor to the end, 1 the start up to the cursor, 2 the row.
void EraseLine(Run& r, uint16_t how) {
    switch (how) {
        case 0: Blank(r, Row(r), Column(r), WindowWidth(r)); break;
        case 1: Blank(r, Row(r), 1, Column(r) - 1); break;
        case 2: Blank(r, Row(r), 1, WindowWidth(r)); break;
        default: break;
    }
}

// ESC [ h / l: PC text modes 0 to 3, then the start colour on a clear screen.
void SetTextMode(Run& r, uint16_t mode) {
    if (mode > 3) return;
    platform::TextScreen& screen = r.screen;
    screen.SetMode(mode);
    screen.SetTextAttr(r.in.startColour);
    screen.ClrScr();
}

// The end of an ANSI sequence (and an unknown AVATAR command): one case a
// final byte. Up past the top goes to row B, down past B to row 1 and right
// stops at column R: the window's far edges in screen coordinates, taken as
// window positions, as the door's screens were drawn for.
void Final(Run& r, uint8_t c) {
    const uint16_t p1 = r.in.params[1];
    const uint16_t p2 = r.in.params[2];
    const int n = p1 == 0 ? 1 : p1;
    switch (c) {
        case 'm':  // SGR: colour
            Colour(r);
            break;
        case 'A':  // CUU: up
            MoveTo(r, Column(r), n < Row(r) ? Row(r) - n : BottomEdge(r));
            break;
        case 'B':  // CUD: down
            MoveTo(r, Column(r), Row(r) + n <= BottomEdge(r) ? Row(r) + n : 1);
            break;
        case 'C':  // CUF: right
            MoveTo(r, Column(r) + n <= RightEdge(r) ? Column(r) + n : RightEdge(r), Row(r));
            break;
        case 'D':  // CUB: left
            MoveTo(r, n < Column(r) ? Column(r) - n : 1, Row(r));
            break;
        case 'H':  // CUP and HVP: to row P1, column P2
        case 'f':
            MoveTo(r, p2 == 0 ? 1 : (p2 & 0xFF), p1 == 0 ? 1 : (p1 & 0xFF));
            break;
        case 'J':  // ED: erase in the window
            EraseDisplay(r, p1);
            break;
        case 'K':  // EL: erase in the row
            EraseLine(r, p1);
            break;
        case 'L':  // IL: insert rows
            for (int i = 0; i < std::min<int>(p1, WindowHeight(r)); ++i) r.screen.InsLine();
            break;
        case 'M':  // DL: delete rows
            for (int i = 0; i < std::min<int>(p1, WindowHeight(r)); ++i) r.screen.DelLine();
            break;
        case 'R':  // CPR: a cursor position report sets the saved position
            r.in.SavedRow = p1;
            r.in.SavedColumn = p2;
            break;
        case 's':  // SCP: save the cursor
            r.in.SavedColumn = static_cast<uint16_t>(Column(r));
            r.in.SavedRow = static_cast<uint16_t>(Row(r));
            break;
        case 'u':  // RCP: restore the cursor
            MoveTo(r, r.in.SavedColumn & 0xFF, r.in.SavedRow & 0xFF);
            break;
        case 'h':  // SM and RM: PC text modes
        case 'l':
            SetTextMode(r, p1);
            break;
        case 'P':  // DCH, DSR, key definitions and ICH: not shown locally
        case 'n':
        case 'p':
        case '@':
            break;
        default:
            if (c > 32) {
                r.screen.WriteGlyph(c);
            } else {
                Control(r, c);
            }
            break;
    }
}

// ---- Handlers of the state table --------------------------------------------

// Each handler gets the run, the byte and the state the table names for
// it, and returns the state to go to: that one, or another where the data
// decides.

State Nothing(Run&, uint8_t, State next) { return next; }
State Print(Run& r, uint8_t c, State next) {
    r.screen.WriteGlyph(c);
    return next;
}
State PrintOrControl(Run& r, uint8_t c, State next) {
    if (c > 32) {
        r.screen.WriteGlyph(c);
    } else {
        Control(r, c);
    }
    return next;
}
State ControlByte(Run& r, uint8_t c, State next) {
    Control(r, c);
    return next;
}

State StartRepeat(Run& r, uint8_t, State next) {
    r.in.buffer.Resize(0);
    return next;
}

State StartSequence(Run& r, uint8_t, State next) {
    if (!r.in.buffer.empty()) r.in.buffer.Resize(0);
    r.in.count = 1;
    r.in.params.fill(0);
    return next;
}

uint16_t& CurrentParam(Run& r) { return r.in.params[std::clamp<int>(r.in.count, 1, kMaxParams)]; }
State FirstDigit(Run& r, uint8_t c, State next) {
    CurrentParam(r) = static_cast<uint16_t>(c - '0');
    return next;
}
State NextDigit(Run& r, uint8_t c, State next) {
    CurrentParam(r) = static_cast<uint16_t>(CurrentParam(r) * 10 + (c - '0'));
    return next;
}
State NextParam(Run& r, uint8_t, State next) {
    if (r.in.count < kMaxParams) ++r.in.count;
    return next;
}

State OpenString(Run& r, uint8_t c, State next) {
    r.in.quote = c;
    r.in.buffer += static_cast<char>(c);
    return next;
}
// Inside a quoted string until its closing quote.
State StringByte(Run& r, uint8_t c, State next) {
    r.in.buffer += static_cast<char>(c);
    return c == r.in.quote ? State::Params : next;
}

State CollectByte(Run& r, uint8_t c, State next) {
    r.in.buffer += static_cast<char>(c);
    return next;
}
State EndMusic(Run& r, uint8_t, State next) {
    r.sink.Music(r.in.buffer);
    r.in.buffer.Resize(0);
    return next;
}

State FinalByte(Run& r, uint8_t c, State next) {
    Final(r, c);
    return next;
}

// Takes n bytes of repetition from the credit, when it holds them.
bool TakeRepeatCredit(Run& r, int n) {
    Interpreter& in = r.in;
    const uint64_t added = (in.bytesIn - in.creditBytes) * kRepeatCreditPerByte;
    const int credit = static_cast<int>(std::min<uint64_t>(in.repeatCredit + added, kMaxRepeatedBytes));
    in.creditBytes = in.bytesIn;
    in.repeatCredit = credit;
    if (n > credit) return false;
    in.repeatCredit = credit - n;
    in.repeated += static_cast<uint64_t>(n);
    return true;
}

// ^Y: first the character, then the count of times the control handler gets it.
State RepeatByte(Run& r, uint8_t c, State next) {
    if (r.in.buffer.empty()) {
        r.in.buffer += static_cast<char>(c);
        return next;
    }
    if (TakeRepeatCredit(r, c)) {
        const uint8_t repeated = r.in.buffer.Byte(0);
        for (int i = 0; i < c; ++i) Control(r, repeated);
    }
    return State::Text;
}

State Attribute(Run& r, uint8_t c, State next) {
    SetColour(r, c);
    return next;
}
State Blink(Run& r, uint8_t, State next) {
    SetColour(r, static_cast<uint8_t>(r.screen.TextAttr() | 0x80));
    return next;
}
State AvatarUp(Run& r, uint8_t, State next) {
    if (Row(r) != 1) MoveTo(r, Column(r), Row(r) - 1);
    return next;
}
State AvatarDown(Run& r, uint8_t, State next) {
    if (Row(r) + 1 <= BottomEdge(r)) MoveTo(r, Column(r), Row(r) + 1);
    return next;
}
State AvatarLeft(Run& r, uint8_t, State next) {
    if (Column(r) != 1) MoveTo(r, Column(r) - 1, Row(r));
    return next;
}
State AvatarRight(Run& r, uint8_t, State next) {
    if (Column(r) + 1 <= RightEdge(r)) MoveTo(r, Column(r) + 1, Row(r));
    return next;
}
State AvatarClearToEnd(Run& r, uint8_t, State next) {
    Blank(r, Row(r), Column(r), WindowWidth(r));
    return next;
}
State ResetCount(Run& r, uint8_t, State next) {
    r.in.count = 0;
    return next;
}

// ^V ^H row column.
State GotoByte(Run& r, uint8_t c, State next) {
    if (r.in.count == 0) {
        r.in.params[1] = c;
        r.in.count = 1;
        return next;
    }
    r.in.count = 0;
    MoveTo(r, c, r.in.params[1] & 0xFF);
    return State::Text;
}

// ^V ^M attribute fill lines columns: the rectangle of lines x columns from
// the cursor, clipped to the window, is filled with the fill character in the
// current colour; the cursor and the window stay.
State AreaByte(Run& r, uint8_t c, State next) {
    switch (r.in.count++) {
        case 0: SetColour(r, c); return next;
        case 1:
            r.in.buffer.Resize(0);
            r.in.buffer += static_cast<char>(c);
            return next;
        case 2: r.in.params[1] = c; return next;
        default: break;
    }
    r.in.count = 0;
    platform::TextScreen& screen = r.screen;
    const platform::Window& window = screen.GetWindow();
    const platform::Cell fill{r.in.buffer.Byte(0), screen.TextAttr()};
    const int lastRow = std::min(Row(r) + r.in.params[1] - 1, WindowHeight(r));
    const int lastColumn = std::min(Column(r) + c - 1, WindowWidth(r));
    for (int row = Row(r); row <= lastRow; ++row) {
        for (int column = Column(r); column <= lastColumn; ++column) {
            screen.Put(window.top + row - 1, window.left + column - 1, fill);
        }
    }
    return State::Text;
}

State PatternLength(Run& r, uint8_t c, State next) {
    r.in.count = c;
    return next;
}

// ^V ^Y length: the pattern's bytes, then the count of repetitions. The
// repeated text waits for the byte's end to be fed back.
State PatternByte(Run& r, uint8_t c, State next) {
    if (r.in.buffer.size() < r.in.count) {
        r.in.buffer += static_cast<char>(c);
        return next;
    }
    r.in.pattern.Resize(0);  // cut at 255 bytes
    for (int i = 0; i < c && r.in.pattern.size() < common::ShortString::kCapacity && !r.in.buffer.empty(); ++i) {
        r.in.pattern += r.in.buffer;
    }
    r.in.buffer.Resize(0);
    r.in.patternWaiting = true;
    return State::Text;
}

// ---- The state table --------------------------------------------------------

using Handler = State (*)(Run& r, uint8_t c, State next);

// Bytes first to last in a state: the handler to run and the state it
// usually leads to.
struct Transition {
    uint8_t first, last;
    Handler handler;
    State next;
    const char* action;
};

// ESC, ^V and ^Y start a new sequence in the states that do not take them as data.
constexpr Transition kStartEscape = {kEsc, kEsc, Nothing, State::Escape, "escape"};
constexpr Transition kStartAvatar = {kCtrlV, kCtrlV, Nothing, State::AvatarCommand, "avatar"};
constexpr Transition kStartRepeat = {kCtrlY, kCtrlY, StartRepeat, State::RepeatByte, "repeat"};

constexpr Transition kText[] = {
    kStartEscape, kStartAvatar, kStartRepeat,
    {0, 32, ControlByte, State::Text, "control"},
    {33, 255, Print, State::Text, "print"},
};
constexpr Transition kEscape[] = {
    kStartEscape, kStartAvatar, kStartRepeat,
    {'[', '[', StartSequence, State::CsiStart, "sequence"},
    {0, 255, PrintOrControl, State::Text, "not a sequence"},
};
// The parameter rows, shared by CsiStart and Params.
#define PARAM_ROWS                                                    \
    {'0', '9', FirstDigit, State::Number, "digit"},                   \
    {';', ';', NextParam, State::Params, "separator"},                 \
    {'"', '"', OpenString, State::String, "string"},                  \
    {'\'', '\'', OpenString, State::String, "string"},                \
    {0, 255, FinalByte, State::Text, "final"}
constexpr Transition kCsiStart[] = {
    kStartEscape, kStartAvatar, kStartRepeat,
    {'=', '=', Nothing, State::Params, "marker"},
    {'?', '?', Nothing, State::Params, "marker"},
    {'M', 'M', Nothing, State::Music, "music"},
    PARAM_ROWS,
};
constexpr Transition kParams[] = {
    kStartEscape, kStartAvatar, kStartRepeat,
    PARAM_ROWS,
};
#undef PARAM_ROWS
constexpr Transition kNumber[] = {
    kStartEscape, kStartAvatar, kStartRepeat,
    {'0', '9', NextDigit, State::Number, "digit"},
    {';', ';', NextParam, State::Params, "separator"},
    {0, 255, FinalByte, State::Text, "final"},
};
constexpr Transition kString[] = {
    kStartEscape, kStartAvatar, kStartRepeat,
    {0, 255, StringByte, State::String, "string byte"},
};
constexpr Transition kMusic[] = {
    kStartEscape, kStartAvatar, kStartRepeat,
    {kCtrlC, kCtrlC, EndMusic, State::Text, "play"},
    {kCtrlN, kCtrlN, EndMusic, State::Text, "play"},
    {0, 255, CollectByte, State::Music, "music byte"},
};

// The AVATAR commands after ^V; any other byte is an ANSI final byte with
// the parameters as they stand.
struct AvatarCommand {
    uint8_t byte;
    Handler handler;
    State next;
    const char* action;
};
constexpr AvatarCommand kAvatarCommands[] = {
    {kCtrlA, Nothing, State::AvatarAttribute, "attribute"},
    {kCtrlB, Blink, State::Text, "blink"},
    {kCtrlC, AvatarUp, State::Text, "up"},
    {kCtrlD, AvatarDown, State::Text, "down"},
    {kCtrlE, AvatarLeft, State::Text, "left"},
    {kCtrlF, AvatarRight, State::Text, "right"},
    {kCtrlG, AvatarClearToEnd, State::Text, "clear to end of row"},
    {kCtrlH, ResetCount, State::AvatarGoto, "goto"},
    {kCtrlI, Nothing, State::Text, "ignored"},
    {kCtrlJ, Nothing, State::Text, "ignored"},
    {kCtrlK, Nothing, State::Text, "ignored"},
    {kCtrlL, Nothing, State::Text, "ignored"},
    {kCtrlM, ResetCount, State::AvatarArea, "area"},
    {kCtrlN, Nothing, State::Text, "ignored"},
    {kCtrlY, StartRepeat, State::PatternLength, "pattern"},
};
constexpr Transition kAvatarCommandStart[] = {kStartEscape};
constexpr Transition kAvatarCommandOther[] = {{0, 255, FinalByte, State::Text, "final"}};

// The bytes after ^Y, ^V ^A, ^V ^H and the pattern of ^V ^Y are data,
// whatever their value.
constexpr Transition kRepeatByte[] = {{0, 255, RepeatByte, State::RepeatByte, "repeat byte"}};
constexpr Transition kAvatarAttribute[] = {{0, 255, Attribute, State::Text, "set attribute"}};
constexpr Transition kAvatarGoto[] = {{0, 255, GotoByte, State::AvatarGoto, "goto byte"}};
constexpr Transition kPatternCollect[] = {{0, 255, PatternByte, State::PatternCollect, "pattern byte"}};
// The pattern length and the four bytes of ^V ^M are data too, except ESC,
// ^V and ^Y: those start a new sequence there.
constexpr Transition kPatternLength[] = {
    kStartEscape, kStartAvatar, kStartRepeat,
    {0, 255, PatternLength, State::PatternCollect, "pattern length"},
};
constexpr Transition kAvatarArea[] = {
    kStartEscape, kStartAvatar, kStartRepeat,
    {0, 255, AreaByte, State::AvatarArea, "area byte"},
};

// What a byte does in a state, looked up in one step.
struct Action {
    Handler handler = nullptr;
    State next = State::Text;
    const char* action = nullptr;
};
using StateActions = std::array<Action, 256>;
using ActionTable = std::array<StateActions, kInterpreterStates>;

// Lays a state's rows over its 256 bytes; the first row that names a byte wins.
constexpr void Lay(StateActions& actions, std::span<const Transition> transitions) {
    for (const Transition& t : transitions) {
        for (int c = t.first; c <= t.last; ++c) {
            if (actions[c].handler == nullptr) actions[c] = {t.handler, t.next, t.action};
        }
    }
}

constexpr ActionTable BuildActions() {
    ActionTable table{};
    auto at = [&table](State s) -> StateActions& { return table[static_cast<int>(s)]; };
    Lay(at(State::Text), kText);
    Lay(at(State::Escape), kEscape);
    Lay(at(State::CsiStart), kCsiStart);
    Lay(at(State::Params), kParams);
    Lay(at(State::Number), kNumber);
    Lay(at(State::String), kString);
    Lay(at(State::Music), kMusic);
    Lay(at(State::AvatarCommand), kAvatarCommandStart);
    for (const AvatarCommand& command : kAvatarCommands) {
        Action& action = at(State::AvatarCommand)[command.byte];
        if (action.handler == nullptr) action = {command.handler, command.next, command.action};
    }
    Lay(at(State::AvatarCommand), kAvatarCommandOther);
    Lay(at(State::RepeatByte), kRepeatByte);
    Lay(at(State::AvatarAttribute), kAvatarAttribute);
    Lay(at(State::AvatarGoto), kAvatarGoto);
    Lay(at(State::PatternLength), kPatternLength);
    Lay(at(State::PatternCollect), kPatternCollect);
    Lay(at(State::AvatarArea), kAvatarArea);
    return table;
}

constexpr bool EveryByteHasAnAction(const ActionTable& table) {
    for (const StateActions& actions : table) {
        for (const Action& action : actions) {
            if (action.handler == nullptr) return false;
        }
    }
    return true;
}

constexpr ActionTable kActions = BuildActions();
static_assert(EveryByteHasAnAction(kActions), "a state leaves a byte without an action");

// The commonest bytes inside sequences are ESC [ and the parameter digits
// and separators; RunText takes them in a loop with the handlers
// their table rows name. These checks keep the loop and the table agreed.
constexpr bool SequenceStartMatchesTable() {
    const Action& escape = kActions[static_cast<int>(State::Text)][kEsc];
    const Action& bracket = kActions[static_cast<int>(State::Escape)]['['];
    return escape.handler == Nothing && escape.next == State::Escape && bracket.handler == StartSequence &&
           bracket.next == State::CsiStart;
}
static_assert(SequenceStartMatchesTable(), "the sequence start no longer does what the table says");

constexpr bool ParameterRunMatchesTable() {
    for (State state : {State::CsiStart, State::Params, State::Number}) {
        for (int c = 0; c < 256; ++c) {
            const Action& action = kActions[static_cast<int>(state)][c];
            if (c >= '0' && c <= '9') {
                Handler digit = state == State::Number ? NextDigit : FirstDigit;
                if (action.handler != digit || action.next != State::Number) return false;
            } else if (c == ';') {
                if (action.handler != NextParam || action.next != State::Params) return false;
            }
        }
    }
    return true;
}
static_assert(ParameterRunMatchesTable(), "the parameter loop no longer does what the table says");

// Takes digits and separators while they last, from state; returns the state
// after them. The same as their handlers one by one, with the parameter
// count kept in hand.
[[gnu::always_inline]] inline State ParameterRun(Run& r, State state, const uint8_t*& next, const uint8_t* end) {
    Interpreter& in = r.in;
    int count = in.count;
    const uint8_t* p = next;
    // The number being read, in hand until its end; it is the parameter's
    // value (as the digits' handlers leave it) at every step.
    unsigned value = state == State::Number ? in.params[std::clamp<int>(count, 1, kMaxParams)] : 0;
    for (; p != end; ++p) {
        const unsigned digit = static_cast<unsigned>(*p) - '0';
        if (digit <= 9) {
            value = (state == State::Number ? value * 10 + digit : digit) & 0xFFFF;
            state = State::Number;
        } else if (*p == ';') {
            if (state == State::Number) in.params[std::clamp<int>(count, 1, kMaxParams)] = static_cast<uint16_t>(value);
            if (count < kMaxParams) ++count;
            state = State::Params;
        } else {
            break;
        }
    }
    if (state == State::Number) in.params[std::clamp<int>(count, 1, kMaxParams)] = static_cast<uint16_t>(value);
    in.count = static_cast<uint16_t>(count);
    next = p;
    return state;
}

void Interpret(Run& r, uint8_t c);

// Feeds a repeated pattern back in from a copy, within the nesting and work
// bounds; beyond them the pattern is dropped.
[[gnu::noinline]] void FeedPattern(Run& r) {
    const common::ShortString text = r.in.pattern;
    r.in.patternWaiting = false;
    if (r.in.depth >= kMaxPatternDepth || !TakeRepeatCredit(r, static_cast<int>(text.size()))) return;
    ++r.in.depth;
    for (size_t i = 0; i < text.size(); ++i) Interpret(r, text.Byte(i));
    --r.in.depth;
}

// One byte through the table from state `from`; returns the state after it.
// A pattern completed by this byte is fed back once the byte itself is done
// (and traced).
[[gnu::always_inline]] inline State Step(Run& r, State from, uint8_t c) {
    const Action& action = kActions[static_cast<int>(from)][c];
    State to = action.handler(r, c, action.next);
    r.in.state = to;
    if (r.tracer != nullptr) [[unlikely]] r.tracer->Byte(c, from, action.action, to, r.in.depth);
    if (r.in.patternWaiting) [[unlikely]] {
        FeedPattern(r);
        to = r.in.state;
    }
    return to;
}

void Interpret(Run& r, uint8_t c) { Step(r, r.in.state, c); }

// The bytes in order through the interpreter, onto its screen.
void RunText(Run& r, std::string_view bytes) {
    platform::TextScreen* screen = &r.screen;
    const auto* next = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto* end = next + bytes.size();
    // Every byte counts for the repetition credit, the ones taken in runs
    // too: before a byte is stepped, it and all before it are counted, as
    // byte by byte.
    const auto* start = next;
    const uint64_t before = r.in.bytesIn;
    State state = r.in.state;
    while (next != end) {
        if (r.tracer == nullptr) {
            // A run of printable text goes straight to the screen, and an
            // ESC [ after it starts a sequence at once.
            // A space is a control byte whose action is its glyph. A colour
            // sequence ends at its 'm' with the colour, as its final byte's
            // handler does; CR and LF are the screen's own steps.
            if (state == State::Text) {
                next = screen->WriteText(next, end);
                if (end - next >= 2 && next[0] == kEsc && next[1] == '[') {
                    state = StartSequence(r, '[', State::CsiStart);
                    next += 2;
                    state = ParameterRun(r, state, next, end);
                    if (next != end && *next == 'm') {
                        ++next;
                        Colour(r);
                        state = State::Text;
                    }
                    r.in.state = state;
                    continue;
                }
                if (next != end && (*next == kCr || *next == kLf)) {
                    if (*next == kCr) {
                        screen->CarriageReturn();
                    } else {
                        screen->LineFeed();
                    }
                    ++next;
                    continue;
                }
            } else if (state == State::CsiStart || state == State::Params || state == State::Number) {
                state = ParameterRun(r, state, next, end);
                r.in.state = state;
            }
            if (next == end) break;
        }
        r.in.bytesIn = before + static_cast<uint64_t>(next - start) + 1;
        state = Step(r, state, *next++);
    }
    r.in.bytesIn = before + bytes.size();
}

}  // namespace

void AnsiInterpreter::Feed(std::string_view bytes) {
    platform::TextScreen* screen = sink_->Screen();
    if (screen == nullptr) return;
    Run run{*this, *screen, *sink_, tracer_, sink_->ColourLocked()};
    RunText(run, bytes);
}

void AnsiInterpreter::Feed(uint8_t c) {
    platform::TextScreen* screen = sink_->Screen();
    if (screen == nullptr) return;
    ++bytesIn;
    // Printable text is by far the most common byte: straight to the screen
    // (a space is a control byte whose action is its glyph).
    if (state == State::Text && c >= 32 && tracer_ == nullptr) {
        screen->WriteGlyph(c);
        return;
    }
    Run run{*this, *screen, *sink_, tracer_, sink_->ColourLocked()};
    Interpret(run, c);
}

void AnsiInterpreter::Reset() {
    static_cast<Interpreter&>(*this) = Interpreter{};
    if (platform::TextScreen* screen = sink_->Screen(); screen != nullptr) startColour = screen->TextAttr();
}

const char* InterpreterStateName(InterpreterState state) {
    static constexpr char kNames[kInterpreterStates][16] = {
        "Text", "Escape", "CsiStart", "Params", "Number", "String", "Music", "AvatarCommand", "RepeatByte",
        "AvatarAttribute", "AvatarGoto", "PatternLength", "PatternCollect", "AvatarArea",
    };
    int i = static_cast<int>(state);
    return (i >= 0 && i < kInterpreterStates) ? kNames[i] : "?";
}

}  // namespace doorlayer
