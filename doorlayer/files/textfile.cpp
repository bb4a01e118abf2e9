#include "doorlayer/files/textfile.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "common/records.h"
#include "common/strings.h"
#include "doorlayer/call/callclock.h"
#include "doorlayer/screen/colours.h"
#include "doorlayer/devices.h"
#include "doorlayer/files/exitinfo.h"
#include "doorlayer/call/hotkeys.h"
#include "doorlayer/line/input.h"
#include "doorlayer/screen/localscreen.h"
#include "doorlayer/line/output.h"
#include "doorlayer/line/port.h"
#include "doorlayer/files/systemfiles.h"
#include "platform/files/files.h"
#include "doorlayer/state.h"

namespace doorlayer {

namespace {

using common::LongToText;
using common::ShortString;

// The control bytes of a text file.
namespace ctl {
constexpr uint8_t kWaitForEnter = 1;    // ^A
constexpr uint8_t kStopOff = 2;         // ^B
constexpr uint8_t kStopOn = 3;          // ^C
constexpr uint8_t kPromptsOn = 4;       // ^D
constexpr uint8_t kPromptsOff = 5;      // ^E
constexpr uint8_t kUserCode = 6;        // ^F
constexpr uint8_t kTab = 9;
constexpr uint8_t kLineFeed = 10;
constexpr uint8_t kSystemCode = 11;     // ^K
constexpr uint8_t kFormFeed = 12;
constexpr uint8_t kReturn = 13;
constexpr uint8_t kIgnored = 23;        // ^W
constexpr uint8_t kEndOfFile = 26;      // ^Z
}  // namespace ctl

// Bytes that are written as they are in every state of the interpreter:
// everything but the control bytes above and the LF and CR the display
// counts. A run of them goes out as one text.
constexpr std::array<bool, 256> BuildOrdinary() {
    std::array<bool, 256> ordinary{};
    ordinary.fill(true);
    for (uint8_t c : {ctl::kWaitForEnter, ctl::kStopOff, ctl::kStopOn, ctl::kPromptsOn, ctl::kPromptsOff,
                      ctl::kUserCode, ctl::kTab, ctl::kLineFeed, ctl::kSystemCode, ctl::kFormFeed, ctl::kReturn,
                      ctl::kIgnored, ctl::kEndOfFile})
        ordinary[c] = false;
    return ordinary;
}
constexpr std::array<bool, 256> kOrdinary = BuildOrdinary();
// The same with CR: while the status bar's clock is not due, a CR is only
// written, wherever it stands.
constexpr std::array<bool, 256> BuildOrdinaryWithReturn() {
    std::array<bool, 256> ordinary = BuildOrdinary();
    ordinary[ctl::kReturn] = true;
    return ordinary;
}
constexpr std::array<bool, 256> kOrdinaryWithReturn = BuildOrdinaryWithReturn();

// The clock and the keyboards are looked at once this many bytes have gone
// out (and the status bar's clock at the first idle CR after as many):
// reading either costs far more than showing a byte. On a local call bytes
// go at the speed of the screen, so a few thousand take microseconds; a
// remote caller's bytes go at the speed of the line, so there a key is
// looked for after every few dozen.
constexpr size_t kLocalCheckBytes = 4096;
constexpr size_t kRemoteCheckBytes = 64;
// Keys handled at most between two bytes of the display.
constexpr int kKeysAtOnce = 32;
// While a line that can only be asked drains, keys are looked at this often.
constexpr unsigned kDrainNapMs = 5;

// Text files are read while others may read and write them.
constexpr uint8_t kTextFileMode = platform::mode::kRead | platform::mode::kDenyNone;

constexpr char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr char kWeekdays[7][10] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Codes A and B of ^K: a counter and a text that nothing in this system fills.
constexpr int32_t kSystemCounterA = 0;
constexpr const char* kSystemTextB = "";

// The open text file, read a block at a time: the display keeps one block of
// it, whatever its size. At the end, and after a read error, it gives ^Z.
class TextFileReader {
public:
    // Opens the file and reads its first block; a file that opens but cannot
    // be read counts as one that does not open.
    bool Open(const ShortString& name) {
        if (file_.Open(name.view(), kTextFileMode) != 0) return false;
        if (!buffer_) buffer_ = std::make_unique<uint8_t[]>(kTextFileBufferBytes);
        ended_ = false;
        if (Fill() != 0) {
            file_.Close();
            return false;
        }
        return true;
    }

    uint8_t Next() {
        if (next_ == end_ && !Refill()) return ctl::kEndOfFile;
        return buffer_[next_++];
    }
    // True when no byte is left to read.
    bool AtEnd() { return next_ == end_ && !Refill(); }

    // The ordinary bytes from here on (by the table), at most max of them,
    // taken from the file; empty when the next byte is not ordinary or the
    // file has ended.
    std::string_view OrdinaryRun(size_t max, const std::array<bool, 256>& ordinary) {
        if (next_ == end_ && !Refill()) return {};
        const uint8_t* const start = buffer_.get() + next_;
        const uint8_t* const stop = buffer_.get() + std::min(end_, next_ + max);
        const uint8_t* at = start;
        // Every byte that is not ordinary is below 27 (ESC): eight bytes at
        // a time while none of them is, then byte by byte by the table.
        for (;;) {
            while (stop - at >= 8) {
                uint64_t word;
                std::memcpy(&word, at, 8);
                if (((word - 0x1B1B1B1B1B1B1B1Bull) & ~word & 0x8080808080808080ull) != 0) break;
                at += 8;
            }
            const uint8_t* const upTo = std::min(stop, at + 8);
            while (at < upTo && ordinary[*at]) ++at;
            if (at < upTo || at == stop) break;
        }
        next_ += static_cast<size_t>(at - start);
        return {reinterpret_cast<const char*>(start), static_cast<size_t>(at - start)};
    }

private:
    // Reads the next block; the DOS error, if any. A short block is the last.
    int Fill() {
        size_t got = 0;
        int error = file_.Read(buffer_.get(), kTextFileBufferBytes, &got);
        next_ = 0;
        end_ = got;
        if (error != 0 || got < kTextFileBufferBytes) ended_ = true;
        return error;
    }
    // A read that fails part-way is not the end of the file: the program
    // stops with the run-time error, as for any other failed file operation.
    bool Refill() {
        if (ended_) return false;
        if (const int error = Fill(); error != 0) platform::FatalIoStop(error, file_.Path());
        return next_ < end_;
    }

    platform::DosFile file_;
    std::unique_ptr<uint8_t[]> buffer_;
    size_t next_ = 0, end_ = 0;
    bool ended_ = true;
};

// One display, from the start of ShowTextFile to its return: a display
// started from inside another one has its own.
struct Display {
    TextFileReader file;
    int16_t lines = 0;        // LFs since the last page prompt or FF
    bool stopAllowed = true;  // S and P act
    bool pagePrompts = true;
    bool stop = false;
    uint16_t screenLength = 0;
    // Bytes between two looks at the clock and the keys, by the call.
    size_t checkBytes = kLocalCheckBytes;
    // Bytes since the clock, the status bar's clock and the keys were last
    // looked at; the first byte looks at all of them.
    size_t sinceClock = SIZE_MAX / 2;
    size_t sinceRefresh = SIZE_MAX / 2;
    size_t sinceKeys = SIZE_MAX / 2;
    // A key was read since the keys were last looked at: keys that came
    // with it are in memory already, and are looked at before the next byte.
    bool keyRead = false;
    // The text being written, kept so that no write fills a new one.
    ShortString out;
};

// Writes the bytes (at most 255) to both screens.
void Write(Display& d, std::string_view bytes) {
    d.out.Resize(0);
    d.out += bytes;
    WriteBoth(d.out);
}

void Write(Display& d, uint8_t byte) {
    const char c = static_cast<char>(byte);
    Write(d, std::string_view(&c, 1));
}

ShortString TwoDigits(unsigned value) {
    ShortString text;
    text += static_cast<char>('0' + value / 10 % 10);
    text += static_cast<char>('0' + value % 10);
    return text;
}

ShortString FlagSet(uint8_t bits) {
    ShortString s;
    for (int bit = 0; bit < 8; ++bit) s += (bits & (1 << bit)) ? 'X' : '-';
    return s;
}

ShortString OnOff(uint8_t bits, int bit) { return (bits & (1 << bit)) ? "ON " : "OFF"; }

bool KeyWaiting() { return CharReady() || WaitingLocalKeys() != nullptr; }

// A key found waiting during the display: S stops it, P pauses it, both only
// while they are allowed; everything else is dropped.
void DisplayKey(Display& d) {
    d.keyRead = true;
    uint8_t c = GetKey();
    if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
    if (c == 0) {
        SysopKey();
        return;
    }
    if (!d.stopAllowed) return;
    if (c == 'S') {
        if (!state.port.LocalMode) PurgeOutput();
        DefaultColour();
        StartFreshLine();
        d.stop = true;
    } else if (c == 'P') {
        NextCharacter();
    }
}

// Waits until the caller has everything sent so far; a key meanwhile is a
// display key, so the caller can still stop while the line empties.
// The line is served meanwhile: the wait for room ends at a key from either
// keyboard or the caller, and the call clock and the status bar's clock go on.
void Drain(Display& d) {
    if (state.port.LocalMode) return;
    while (!OutputEmpty() && Carrier()) {
        if (!InterpreterBusy() && KeyWaiting()) {
            DisplayKey(d);
            continue;
        }
        StatusRefresh();
        PollClock();
        const int64_t due = std::max<int64_t>(1, std::min(MillisecondsUntil(state.call.RefreshDeadline), MillisecondsToNextMinute()));
        // A line that can only be asked is asked again after a nap.
        if (!ServeLine(static_cast<int>(due)) && LineDescriptor() < 0 && devices.clock != nullptr)
            devices.clock->Delay(kDrainNapMs);
    }
}

// The signed count against the unsigned length, as numbers: a length above
// 32767 is never reached.
bool PromptDue(const Display& d) {
    return d.pagePrompts && static_cast<int32_t>(d.lines) == static_cast<int32_t>(d.screenLength);
}

// The page prompt. False when the caller answered N: the display ends at once.
bool PagePrompt(Display& d) {
    // A ^Z before the prompt has stopped the display too: only a key during
    // the drain saves the prompt.
    const bool stopped = d.stop;
    Drain(d);
    if (d.stop && !stopped) return true;
    SaveLocalColour();
    // The colour to go back to is this prompt's own: a notice or a display
    // while the key is awaited may save another.
    const uint8_t foreground = state.screen.SavedForeground, background = state.screen.SavedBackground;
    WriteBoth(ColourCode(13, 0));
    WriteBoth("More (Y/n/=) ?");
    const uint8_t key = NextCharacter();
    d.keyRead = true;
    ShortString erase;
    for (int i = 0; i < 14; ++i) erase += "\b \b";
    WriteBoth(erase);
    WriteBoth(ColourCode(foreground, background));
    d.lines = 0;
    if (key == 'N' || key == 'n') return false;
    if (key == '=') d.pagePrompts = false;
    return true;
}

// After bytes of the file: the clock now and then.
void AfterBytes(Display& d, size_t bytes) {
    d.sinceClock += bytes;
    d.sinceRefresh += bytes;
    d.sinceKeys += bytes;
    if (d.sinceClock >= d.checkBytes) {
        d.sinceClock = 0;
        PollClock();
    }
}

// Before the next byte goes out: keys waiting. The keyboards and the line's
// descriptor are looked at once the check's bytes have gone out, or right
// after a key was read (keys that came with it are in memory already); in
// between, a remote call still looks at what the line holds in memory (its
// answer to the last send), which costs nothing. Keys that wait together
// are taken together, up to a limit, so that a caller who floods keys
// cannot hold the display.
void LookForKeys(Display& d) {
    for (int taken = 0; taken < kKeysAtOnce; ++taken) {
        if (d.stop || InterpreterBusy()) return;
        bool waiting;
        if (d.sinceKeys >= d.checkBytes || d.keyRead) {
            d.sinceKeys = 0;
            d.keyRead = false;
            waiting = KeyWaiting();
        } else {
            waiting = !state.port.LocalMode && CharReady();
        }
        if (!waiting) return;
        DisplayKey(d);
    }
}

void WaitForEnter(Display& d) {
    for (;;) {
        const uint8_t key = GetKey();
        d.keyRead = true;
        if (key == ctl::kReturn) return;
        SysopKey();
    }
}

// A control byte, or any byte met while the interpreter is idle.
void Act(Display& d, uint8_t c) {
    switch (c) {
        case ctl::kWaitForEnter:
            WaitForEnter(d);
            break;
        case ctl::kStopOff:
            d.stopAllowed = false;
            break;
        case ctl::kStopOn:
            d.stopAllowed = true;
            break;
        case ctl::kPromptsOn:
            d.pagePrompts = true;
            break;
        case ctl::kPromptsOff:
            d.pagePrompts = false;
            break;
        case ctl::kUserCode:
            Write(d, UserCode(static_cast<char>(d.file.Next())).view());
            break;
        case ctl::kTab:
            Write(d, "        ");
            break;
        case ctl::kSystemCode: {
            const char x = static_cast<char>(d.file.Next());
            if (x == '[') {
                const char foreground = static_cast<char>(d.file.Next());
                const char background = static_cast<char>(d.file.Next());
                Write(d, HexColourCode(foreground, background).view());
            } else if (x == ']') {
                ShortString digits;
                for (int i = 0; i < 3; ++i) digits += static_cast<char>(d.file.Next());
                Write(d, LanguagePrompt(static_cast<uint16_t>(common::TextToNumber(digits))).view());
            } else {
                Write(d, SystemCode(x).view());
            }
            break;
        }
        case ctl::kFormFeed:
            d.lines = 0;
            Write(d, c);
            break;
        case ctl::kIgnored:
            break;
        case ctl::kEndOfFile:
            d.stop = true;
            break;
        default:
            Write(d, c);
            break;
    }
}

// The display loop, from the open file to the end.
bool Show(Display& d) {
    d.screenLength = state.files.ExitInfo.UserInfo().ScreenLength();
    d.checkBytes = state.port.LocalMode ? kLocalCheckBytes : kRemoteCheckBytes;
    StartFreshLine();
    // The first byte goes out before the keys are looked at.
    d.sinceKeys = d.checkBytes - 1;
    while (!d.stop) {
        LookForKeys(d);
        if (d.stop) break;
        // Ordinary bytes do the same inside a sequence and outside one, and
        // change nothing the loop tests: a run of them goes out at once.
        if (!PromptDue(d)) {
            const bool refreshDue = d.sinceRefresh >= d.checkBytes;
            std::string_view run =
                d.file.OrdinaryRun(ShortString::kCapacity, refreshDue ? kOrdinary : kOrdinaryWithReturn);
            if (!run.empty()) {
                Write(d, run);
                AfterBytes(d, run.size());
                continue;
            }
        }
        if (d.file.AtEnd()) {
            // The end of the file ends the display even inside a sequence:
            // the reader's ^Z would be written there, for ever.
            if (InterpreterBusy()) break;
            // The reader's closing ^Z stops the display, and the page prompt
            // is due after it as after every byte (ScreenLength 0).
            if (PromptDue(d) && !PagePrompt(d)) return true;
            break;
        }
        const uint8_t c = d.file.Next();
        // Inside an escape or AVATAR sequence a byte is only written: it is
        // never a command, a counted line or a moment for the status bar.
        const bool idle = !InterpreterBusy();
        if (idle && c == ctl::kLineFeed) d.lines = static_cast<int16_t>(d.lines + 1);
        if (idle && c == ctl::kReturn && d.sinceRefresh >= d.checkBytes) {
            d.sinceRefresh = 0;
            StatusRefresh();
        }
        if (idle) {
            Act(d, c);
        } else {
            Write(d, c);
        }
        if (PromptDue(d) && !PagePrompt(d)) return true;
        AfterBytes(d, 1);
    }
    Drain(d);
    DefaultColour();
    StartFreshLine();
    return true;
}

// A name followed by a dot is the name without an extension, as on DOS.
ShortString WithoutTrailingDot(const ShortString& name) {
    if (!name.empty() && name[name.size() - 1] == '.') return common::LeftPart(name, static_cast<uint8_t>(name.size() - 1));
    return name;
}

// Opens the first candidate for the caller's terminal, each tried in the
// three places before the next.
bool OpenCandidate(const ShortString& name, TextFileReader& file) {
    ShortString base = name, extension;
    const size_t dot = name.view().find('.');
    if (dot != std::string_view::npos) {
        base = ShortString(name.view().substr(0, dot));
        extension = ShortString(name.view().substr(dot + 1));
    }
    ShortString candidates[4];
    int count = 0;
    if (state.screen.AvatarGraphics) candidates[count++] = base + ".AVT";
    if (state.screen.AnsiGraphics) candidates[count++] = base + ".ANS";
    candidates[count++] = base + ".ASC";
    candidates[count++] = WithoutTrailingDot(base + "." + extension);
    const ShortString textFilesPath = state.files.Config.TextFilesPath();
    for (int i = 0; i < count; ++i) {
        for (const ShortString& place : {candidates[i], state.files.TextFileDir + candidates[i], textFilesPath + candidates[i]}) {
            if (file.Open(place)) return true;
        }
    }
    return false;
}

}  // namespace


bool ShowTextFile(const ShortString& name) {
    Display display;
    if (!OpenCandidate(name, display.file)) return false;
    return Show(display);
}

bool ShowTextFileAt(const ShortString& path) {
    Display display;
    if (!display.file.Open(path)) return false;
    return Show(display);
}

ShortString DisplayDate(const ShortString& stored) {
    const int month = common::TextToNumber(common::LeftPart(stored, 2));
    if (month < 1 || month > 12) return "Invalid";
    ShortString text = common::RightPart(common::LeftPart(stored, 5), 2);
    text += "-";
    text += kMonths[month - 1];
    text += "-";
    text += common::RightPart(stored, 2);
    if (text.size() != 9) return "Invalid";
    return text;
}

ShortString UserCode(char code) {
    const common::UserRecord user = state.files.ExitInfo.UserInfo();
    switch (code) {
        case 'A': return user.Name();
        case 'B': return user.Location();
        case 'C': return "<not displayed>";
        case 'D': return user.DataPhone();
        case 'E': return user.VoicePhone();
        case 'F': return DisplayDate(user.LastDate());
        case 'G': return user.LastTime();
        case 'H': return FlagSet(user.Flags(0));
        case 'I': return FlagSet(user.Flags(1));
        case 'J': return FlagSet(user.Flags(2));
        case 'K': return FlagSet(user.Flags(3));
        case 'L': return LongToText(user.Credit());
        case 'M': return LongToText(user.MsgsPosted());
        case 'N': return LongToText(user.Highread());
        case 'O': return LongToText(user.Security());
        case 'P': return LongToText(user.TimesCalled());
        case 'Q': return LongToText(user.Uploads());
        case 'R': return LongToText(user.UploadsK());
        case 'S': return LongToText(user.Downloads());
        case 'T': return LongToText(user.DownloadsK());
        case 'U': return LongToText(state.call.MinutesUsed);
        case 'V': return LongToText(user.ScreenLength());
        case 'W': return common::CapitalizeWords(common::ExtractWords(user.Name(), 1, 1));
        case 'X': return OnOff(user.Attribute2(), 3);
        case 'Y': return OnOff(user.Attribute2(), 2);
        case 'Z': return OnOff(user.Attribute2(), 1);
        case '0': return OnOff(user.Attribute2(), 6);
        case '1': return OnOff(user.Attribute2(), 7);
        case '2': return OnOff(user.Attribute(), 0);
        case '3': return user.Handle();
        case '4': return DisplayDate(user.FirstDate());
        case '5': return DisplayDate(user.BirthDate());
        case '6': return DisplayDate(user.SubscriptionDate());
        case '8': return OnOff(user.Attribute(), 1);
        case '9': return LongToText(user.Uploads()) + ":" + LongToText(user.Downloads());
        case ':': return LongToText(user.UploadsK()) + ":" + LongToText(user.DownloadsK());
        case ';': return OnOff(user.Attribute(), 2);
        case '>': return user.Note2();
        case '\\': return state.files.CallerLanguage.LangName();
        case ']': return user.Note();
        default: return {};
    }
}

ShortString SystemCode(char code) {
    switch (code) {
        case 'A': return LongToText(kSystemCounterA);
        case 'B': return ShortString(kSystemTextB);
        case 'F': return LongToText(state.files.ExitInfo.TextCodeFWord());
        case 'G': return kWeekdays[SystemDateTime().dayOfWeek % 7];
        case 'I': {
            const platform::DosDateTime now = SystemDateTime();
            return TwoDigits(now.hour) + ":" + TwoDigits(now.minute);
        }
        case 'J': {
            const platform::DosDateTime today = SystemDateTime();
            const unsigned month = today.month >= 1 && today.month <= 12 ? today.month : 1;
            return TwoDigits(today.day) + "-" + kMonths[month - 1] + "-" + TwoDigits(today.year % 100);
        }
        case 'L':
        case 'N':
        case 'P': return "0";
        case 'O':
        case 'Q': return LongToText(state.call.MinutesLeft);
        case 'R': return LongToText(state.files.ExitInfo.Baud());
        case 'S': return ShortString(std::string_view(kWeekdays[SystemDateTime().dayOfWeek % 7], 3));
        case 'T': return LongToText(state.files.ExitInfo.TextCodeTWord());
        case 'V': return state.files.ExitInfo.EventTime();
        case 'W': return "1";
        case 'X':
            state.call.TextCodeEndsCall();
            return {};
        case '\\':
            if (state.screen.AvatarGraphics) {
                WriteBoth("\x16\x07");
            } else if (state.screen.AnsiGraphics) {
                WriteBoth("\x1b[K");
            }
            return {};
        default: return {};
    }
}

}  // namespace doorlayer
