#include "doorlayer/screen/localscreen.h"

#include <algorithm>
#include <array>
#include <span>

#include "common/shortstring.h"
#include "doorlayer/devices.h"
#include "doorlayer/screen/music.h"
#include "doorlayer/state.h"
#include "doorlayer/files/systemfiles.h"

namespace doorlayer {

namespace {

using State = InterpreterState;

constexpr uint8_t kCtrlA = 1, kCtrlB = 2, kCtrlC = 3, kCtrlD = 4, kCtrlE = 5, kCtrlF = 6, kCtrlG = 7, kCtrlH = 8;
constexpr uint8_t kCtrlI = 9, kCtrlJ = 10, kCtrlK = 11, kCtrlL = 12, kCtrlM = 13, kCtrlN = 14, kCtrlV = 22, kCtrlY = 25;
constexpr uint8_t kBel = 7, kBs = 8, kTab = 9, kLf = 10, kFf = 12, kCr = 13, kEsc = 27;


// The interpreter the handlers work on: the local screen's, or a screen
// model's while it takes its bytes.
Interpreter& Cur() { return *state.screen.current; }
Interpreter& Local() { return state.screen.interpreter; }

bool IsModel() { return Cur().screen != nullptr; }
platform::TextScreen& Screen() { return IsModel() ? *Cur().screen : *devices.screen; }
uint16_t& SavedCol() { return Cur().SavedColumn; }
uint16_t& SavedRowOf() { return Cur().SavedRow; }
// BEL and music sound on the local speaker only; a screen model is silent.
bool Quiet() { return IsModel() || state.files.QuietBell; }
// The colour lock: switched on at start-up from the configuration (and
// taken from the configuration byte itself, for callers that set only that).
// It is the sysop's monitor's: a screen model keeps its colours.
bool ColourLocked() { return !IsModel() && (state.files.MonochromeLocal || state.files.Config.MonochromeLocal()); }

// ---- Cursor and window ------------------------------------------------------

// The window's far edges as screen coordinates from 0 (R and B), and its size.
int RightEdge() { return Screen().GetWindow().right; }
int BottomEdge() { return Screen().GetWindow().bottom; }
int WindowWidth() { return Screen().GetWindow().right - Screen().GetWindow().left + 1; }
int WindowHeight() { return Screen().GetWindow().bottom - Screen().GetWindow().top + 1; }
int Column() { return Screen().WhereX(); }
int Row() { return Screen().WhereY(); }

// The one place every cursor move goes through: window-relative, from 1; a
// target outside the window leaves the cursor where it is.
void MoveTo(int column, int row) {
    if (column < 1 || row < 1 || column > WindowWidth() || row > WindowHeight()) return;
    Screen().GotoXY(column, row);
}

// Fills columns first to last (window-relative, clipped) of a window row with
// blanks in the current colour; the cursor stays.
void Blank(int row, int first, int last) {
    platform::TextScreen& screen = Screen();
    const platform::Window& window = screen.GetWindow();
    first = std::max(first, 1);
    last = std::min(last, WindowWidth());
    if (row < 1 || row > WindowHeight()) return;
    platform::Cell blank{' ', screen.TextAttr()};
    for (int column = first; column <= last; ++column) {
        screen.Put(window.top + row - 1, window.left + column - 1, blank);
    }
}

void BlankRows(int first, int last) {
    for (int row = std::max(first, 1); row <= std::min(last, WindowHeight()); ++row) Blank(row, 1, WindowWidth());
}

void SetColour(uint8_t colour) {
    if (!ColourLocked()) Screen().SetTextAttr(colour);
}

// ---- Control handler --------------------------------------------------------

void Tone(unsigned hz, unsigned ms) {
    if (devices.speaker != nullptr) devices.speaker->Sound(hz);
    if (devices.clock != nullptr) devices.clock->Delay(ms);
}

// BEL, BS, TAB and FF act; every other byte goes to the screen output: CR to
// column 1, LF to the next row, anything else as its glyph.
void Control(uint8_t c) {
    platform::TextScreen& screen = Screen();
    switch (c) {
        case kBel:
            if (!Quiet()) {
                Tone(600, 40);
                Tone(800, 40);
                Tone(1000, 40);
                if (devices.speaker != nullptr) devices.speaker->NoSound();
            }
            break;
        case kBs:  // erase the character before the cursor
            if (Column() > 1) {
                MoveTo(Column() - 1, Row());
                screen.Put(screen.CursorRow(), screen.CursorCol(), {' ', screen.TextAttr()});
            }
            break;
        case kTab:  // to the next stop of 9, 17, ... 73, not past the window
            if (Column() <= 70) {
                int column = Column();
                do {
                    if (column + 1 > WindowWidth()) break;
                    ++column;
                } while (column % 8 != 1);
                MoveTo(column, Row());
            }
            break;
        case kFf:
            SetColour(static_cast<uint8_t>((screen.TextAttr() & ~0x07) | 0x03));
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

int ParamCount() { return std::min<int>(Cur().count, kMaxParams); }

// ESC [ ... m: each parameter applies to the unreversed colour.
void Colour() {
    if (ColourLocked()) return;
    platform::TextScreen& screen = Screen();
    Interpreter& in = Cur();
    uint8_t colour = screen.TextAttr();
    bool reverse = in.reverse;
    const int count = ParamCount();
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
void EraseDisplay(uint16_t how) {
    switch (how) {
        case 2: Screen().ClrScr(); break;
        case 0:
            Blank(Row(), Column(), WindowWidth());
            BlankRows(Row() + 1, WindowHeight());
            break;
        case 1:
            Blank(Row(), 1, Column());
            BlankRows(1, Row() - 1);
            break;
        default: break;
    }
}

// ESC [ K with P1: 0 the cursor to the end, 1 the start up to the cursor, 2 the row.
void EraseLine(uint16_t how) {
    switch (how) {
        case 0: Blank(Row(), Column(), WindowWidth()); break;
        case 1: Blank(Row(), 1, Column() - 1); break;
        case 2: Blank(Row(), 1, WindowWidth()); break;
        default: break;
    }
}

// ESC [ h / l: PC text modes 0 to 3, then the start colour on a clear screen.
void SetTextMode(uint16_t mode) {
    if (mode > 3) return;
    platform::TextScreen& screen = Screen();
    screen.SetMode(mode);
    screen.SetTextAttr(Cur().startColour);
    screen.ClrScr();
}

// The end of an ANSI sequence (and an unknown AVATAR command): one case a
// final byte. Up past the top goes to row B, down past B to row 1 and right
// stops at column R: the window's far edges in screen coordinates, taken as
// window positions, as the door's screens were drawn for.
void Final(uint8_t c) {
    const uint16_t p1 = Cur().params[1];
    const uint16_t p2 = Cur().params[2];
    const int n = p1 == 0 ? 1 : p1;
    switch (c) {
        case 'm':  // SGR: colour
            Colour();
            break;
        case 'A':  // CUU: up
            MoveTo(Column(), n < Row() ? Row() - n : BottomEdge());
            break;
        case 'B':  // CUD: down
            MoveTo(Column(), Row() + n <= BottomEdge() ? Row() + n : 1);
            break;
        case 'C':  // CUF: right
            MoveTo(Column() + n <= RightEdge() ? Column() + n : RightEdge(), Row());
            break;
        case 'D':  // CUB: left
            MoveTo(n < Column() ? Column() - n : 1, Row());
            break;
        case 'H':  // CUP and HVP: to row P1, column P2
        case 'f':
            MoveTo(p2 == 0 ? 1 : (p2 & 0xFF), p1 == 0 ? 1 : (p1 & 0xFF));
            break;
        case 'J':  // ED: erase in the window
            EraseDisplay(p1);
            break;
        case 'K':  // EL: erase in the row
            EraseLine(p1);
            break;
        case 'L':  // IL: insert rows
            for (int i = 0; i < std::min<int>(p1, WindowHeight()); ++i) Screen().InsLine();
            break;
        case 'M':  // DL: delete rows
            for (int i = 0; i < std::min<int>(p1, WindowHeight()); ++i) Screen().DelLine();
            break;
        case 'R':  // CPR: a cursor position report sets the saved position
            SavedRowOf() = p1;
            SavedCol() = p2;
            break;
        case 's':  // SCP: save the cursor
            SavedCol() = static_cast<uint16_t>(Column());
            SavedRowOf() = static_cast<uint16_t>(Row());
            break;
        case 'u':  // RCP: restore the cursor
            MoveTo(SavedCol() & 0xFF, SavedRowOf() & 0xFF);
            break;
        case 'h':  // SM and RM: PC text modes
        case 'l':
            SetTextMode(p1);
            break;
        case 'P':  // DCH, DSR, key definitions and ICH: not shown locally
        case 'n':
        case 'p':
        case '@':
            break;
        default:
            if (c > 32) {
                Screen().WriteGlyph(c);
            } else {
                Control(c);
            }
            break;
    }
}

// ---- Handlers of the state table --------------------------------------------

// Each handler gets the byte and the state the table names for it, and
// returns the state to go to: that one, or another where the data decides.

State Nothing(uint8_t, State next) { return next; }
State Print(uint8_t c, State next) {
    Screen().WriteGlyph(c);
    return next;
}
State PrintOrControl(uint8_t c, State next) {
    if (c > 32) {
        Screen().WriteGlyph(c);
    } else {
        Control(c);
    }
    return next;
}
State ControlByte(uint8_t c, State next) {
    Control(c);
    return next;
}

State StartRepeat(uint8_t, State next) {
    Cur().buffer.Resize(0);
    return next;
}

State StartSequence(uint8_t, State next) {
    if (!Cur().buffer.empty()) Cur().buffer.Resize(0);
    Cur().count = 1;
    Cur().params.fill(0);
    return next;
}

uint16_t& CurrentParam() { return Cur().params[std::clamp<int>(Cur().count, 1, kMaxParams)]; }
State FirstDigit(uint8_t c, State next) {
    CurrentParam() = static_cast<uint16_t>(c - '0');
    return next;
}
State NextDigit(uint8_t c, State next) {
    CurrentParam() = static_cast<uint16_t>(CurrentParam() * 10 + (c - '0'));
    return next;
}
State NextParam(uint8_t, State next) {
    if (Cur().count < kMaxParams) ++Cur().count;
    return next;
}

State OpenString(uint8_t c, State next) {
    Cur().quote = c;
    Cur().buffer += static_cast<char>(c);
    return next;
}
// Inside a quoted string until its closing quote.
State StringByte(uint8_t c, State next) {
    Cur().buffer += static_cast<char>(c);
    return c == Cur().quote ? State::Params : next;
}

State CollectByte(uint8_t c, State next) {
    Cur().buffer += static_cast<char>(c);
    return next;
}
State EndMusic(uint8_t, State next) {
    if (!Quiet()) PlayMusic(Cur().buffer);
    Cur().buffer.Resize(0);
    return next;
}

State FinalByte(uint8_t c, State next) {
    Final(c);
    return next;
}

// Takes n bytes of repetition from the credit, when it holds them.
bool TakeRepeatCredit(int n) {
    Interpreter& in = Cur();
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
State RepeatByte(uint8_t c, State next) {
    if (Cur().buffer.empty()) {
        Cur().buffer += static_cast<char>(c);
        return next;
    }
    if (TakeRepeatCredit(c)) {
        const uint8_t repeated = Cur().buffer.Byte(0);
        for (int i = 0; i < c; ++i) Control(repeated);
    }
    return State::Text;
}

State Attribute(uint8_t c, State next) {
    SetColour(c);
    return next;
}
State Blink(uint8_t, State next) {
    SetColour(static_cast<uint8_t>(Screen().TextAttr() | 0x80));
    return next;
}
State AvatarUp(uint8_t, State next) {
    if (Row() != 1) MoveTo(Column(), Row() - 1);
    return next;
}
State AvatarDown(uint8_t, State next) {
    if (Row() + 1 <= BottomEdge()) MoveTo(Column(), Row() + 1);
    return next;
}
State AvatarLeft(uint8_t, State next) {
    if (Column() != 1) MoveTo(Column() - 1, Row());
    return next;
}
State AvatarRight(uint8_t, State next) {
    if (Column() + 1 <= RightEdge()) MoveTo(Column() + 1, Row());
    return next;
}
State AvatarClearToEnd(uint8_t, State next) {
    Blank(Row(), Column(), WindowWidth());
    return next;
}
State ResetCount(uint8_t, State next) {
    Cur().count = 0;
    return next;
}

// ^V ^H row column.
State GotoByte(uint8_t c, State next) {
    if (Cur().count == 0) {
        Cur().params[1] = c;
        Cur().count = 1;
        return next;
    }
    Cur().count = 0;
    MoveTo(c, Cur().params[1] & 0xFF);
    return State::Text;
}

// ^V ^M attribute fill lines columns: the rectangle of lines x columns from
// the cursor, clipped to the window, is filled with the fill character in the
// current colour; the cursor and the window stay.
State AreaByte(uint8_t c, State next) {
    switch (Cur().count++) {
        case 0: SetColour(c); return next;
        case 1:
            Cur().buffer.Resize(0);
            Cur().buffer += static_cast<char>(c);
            return next;
        case 2: Cur().params[1] = c; return next;
        default: break;
    }
    Cur().count = 0;
    platform::TextScreen& screen = Screen();
    const platform::Window& window = screen.GetWindow();
    const platform::Cell fill{Cur().buffer.Byte(0), screen.TextAttr()};
    const int lastRow = std::min(Row() + Cur().params[1] - 1, WindowHeight());
    const int lastColumn = std::min(Column() + c - 1, WindowWidth());
    for (int row = Row(); row <= lastRow; ++row) {
        for (int column = Column(); column <= lastColumn; ++column) {
            screen.Put(window.top + row - 1, window.left + column - 1, fill);
        }
    }
    return State::Text;
}

State PatternLength(uint8_t c, State next) {
    Cur().count = c;
    return next;
}

// ^V ^Y length: the pattern's bytes, then the count of repetitions. The
// repeated text waits for the byte's end to be fed back.
State PatternByte(uint8_t c, State next) {
    if (Cur().buffer.size() < Cur().count) {
        Cur().buffer += static_cast<char>(c);
        return next;
    }
    Cur().pattern.Resize(0);  // cut at 255 bytes
    for (int i = 0; i < c && Cur().pattern.size() < common::ShortString::kCapacity && !Cur().buffer.empty(); ++i) {
        Cur().pattern += Cur().buffer;
    }
    Cur().buffer.Resize(0);
    Cur().patternWaiting = true;
    return State::Text;
}

// ---- The state table --------------------------------------------------------

using Handler = State (*)(uint8_t c, State next);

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
// and separators; InterpretLocalText takes them in a loop with the handlers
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
[[gnu::always_inline]] inline State ParameterRun(State state, const uint8_t*& next, const uint8_t* end) {
    Interpreter& in = Cur();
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

void Interpret(uint8_t c);

// Feeds a repeated pattern back in from a copy, within the nesting and work
// bounds; beyond them the pattern is dropped.
[[gnu::noinline]] void FeedPattern() {
    const common::ShortString text = Cur().pattern;
    Cur().patternWaiting = false;
    if (Cur().depth >= kMaxPatternDepth || !TakeRepeatCredit(static_cast<int>(text.size()))) return;
    ++Cur().depth;
    for (size_t i = 0; i < text.size(); ++i) Interpret(text.Byte(i));
    --Cur().depth;
}

// One byte through the table from state `from`; returns the state after it.
// A pattern completed by this byte is fed back once the byte itself is done
// (and traced).
[[gnu::always_inline]] inline State Step(State from, uint8_t c) {
    const Action& action = kActions[static_cast<int>(from)][c];
    State to = action.handler(c, action.next);
    Cur().state = to;
    if (Cur().trace != nullptr) [[unlikely]] Cur().trace(c, from, action.action, to, Cur().depth);
    if (Cur().patternWaiting) [[unlikely]] {
        FeedPattern();
        to = Cur().state;
    }
    return to;
}

void Interpret(uint8_t c) { Step(Cur().state, c); }

}  // namespace

void InterpretLocal(uint8_t c) {
    if (devices.screen == nullptr) return;
    // Printable text is by far the most common byte: straight to the screen
    // (a space is a control byte whose action is its glyph).
    if (Local().state == State::Text && c >= 32 && Local().trace == nullptr) {
        ++Local().bytesIn;
        devices.screen->WriteGlyph(c);
        return;
    }
    ++Local().bytesIn;
    Interpret(c);
}

namespace {

// The bytes in order through the interpreter Cur() gives, onto screen.
void RunText(platform::TextScreen* screen, std::string_view bytes) {
    const auto* next = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto* end = next + bytes.size();
    // Every byte counts for the repetition credit, the ones taken in runs
    // too: before a byte is stepped, it and all before it are counted, as
    // byte by byte.
    const auto* start = next;
    const uint64_t before = Cur().bytesIn;
    State state = Cur().state;
    while (next != end) {
        if (Cur().trace == nullptr) {
            // A run of printable text goes straight to the screen, and an
            // ESC [ after it starts a sequence at once.
            // A space is a control byte whose action is its glyph. A colour
            // sequence ends at its 'm' with the colour, as its final byte's
            // handler does; CR and LF are the screen's own steps.
            if (state == State::Text) {
                next = screen->WriteText(next, end);
                if (end - next >= 2 && next[0] == kEsc && next[1] == '[') {
                    state = StartSequence('[', State::CsiStart);
                    next += 2;
                    state = ParameterRun(state, next, end);
                    if (next != end && *next == 'm') {
                        ++next;
                        Colour();
                        state = State::Text;
                    }
                    Cur().state = state;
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
                state = ParameterRun(state, next, end);
                Cur().state = state;
            }
            if (next == end) break;
        }
        Cur().bytesIn = before + static_cast<uint64_t>(next - start) + 1;
        state = Step(state, *next++);
    }
    Cur().bytesIn = before + bytes.size();
}

}  // namespace

void InterpretLocalText(std::string_view bytes) {
    platform::TextScreen* screen = devices.screen;
    if (screen == nullptr) return;
    RunText(screen, bytes);
}

struct ModelInterpreter::Data {
    Interpreter state;
};

ModelInterpreter::ModelInterpreter(platform::TextScreen& screen) : screen_(screen), data_(std::make_unique<Data>()) {
    Reset();
}

ModelInterpreter::~ModelInterpreter() = default;

void ModelInterpreter::Reset() {
    data_->state = Interpreter{};
    data_->state.screen = &screen_;
    data_->state.startColour = screen_.TextAttr();
}

void ModelInterpreter::Feed(std::string_view bytes) {
    Interpreter* outer = state.screen.current;
    state.screen.current = &data_->state;
    RunText(&screen_, bytes);
    state.screen.current = outer;
}

bool ModelInterpreter::Busy() const { return data_->state.state != State::Text; }

bool InterpreterBusy() { return Local().state != State::Text; }

void ResetLocalInterpreter() {
    InterpreterTrace trace = Local().trace;
    Local() = Interpreter{};
    Local().trace = trace;
    if (devices.screen != nullptr) Local().startColour = devices.screen->TextAttr();
}

LocalDrawing::LocalDrawing() : aside_(Local()) {
    Interpreter& in = Local();
    in.state = State::Text;
    in.params.fill(0);
    in.count = 0;
    in.buffer.Resize(0);
    in.quote = 0;
    in.depth = 0;
    in.pattern.Resize(0);
    in.patternWaiting = false;
    in.repeatCredit = kMaxRepeatedBytes;
    in.creditBytes = in.bytesIn;
}

LocalDrawing::~LocalDrawing() {
    const Interpreter& in = Local();
    aside_.SavedColumn = in.SavedColumn;
    aside_.SavedRow = in.SavedRow;
    aside_.reverse = in.reverse;
    aside_.startColour = in.startColour;
    Local() = aside_;
}

InterpreterState LocalInterpreterState() { return Local().state; }

const char* InterpreterStateName(InterpreterState state) {
    static constexpr char kNames[kInterpreterStates][16] = {
        "Text", "Escape", "CsiStart", "Params", "Number", "String", "Music", "AvatarCommand", "RepeatByte",
        "AvatarAttribute", "AvatarGoto", "PatternLength", "PatternCollect", "AvatarArea",
    };
    int i = static_cast<int>(state);
    return (i >= 0 && i < kInterpreterStates) ? kNames[i] : "?";
}

void SetInterpreterTrace(InterpreterTrace trace) { Local().trace = trace; }

}  // namespace doorlayer
