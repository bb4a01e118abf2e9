#include "platform/terminal/keydecoder.h"

#include "common/cp437.h"

namespace platform {

namespace {

// Longest parameter text of a sequence; longer ones are junk and dropped.
constexpr size_t kMaxParams = 16;

enum class Key { kNone, kF, kHome, kUp, kPageUp, kLeft, kRight, kEnd, kDown, kPageDown, kInsert, kDelete };

enum Modifier { kPlain, kShift, kCtrl, kAlt };

// xterm's modifier parameter: 1 + (1 shift, 2 alt, 4 control). The PC has
// one code a key and modifier; Alt wins over Ctrl over Shift.
Modifier ModifierOf(int param) {
    int bits = param > 1 ? param - 1 : 0;
    if (bits & 2) return kAlt;
    if (bits & 4) return kCtrl;
    if (bits & 1) return kShift;
    return kPlain;
}

// The scan code of a key with a modifier, or 0 when the PC has none.
uint8_t ScanCode(Key key, int fNumber, Modifier mod) {
    if (key == Key::kF) {
        if (fNumber >= 1 && fNumber <= 10) {
            static constexpr uint8_t base[] = {0x3A, 0x53, 0x5D, 0x67};  // plain, shift, ctrl, alt
            return static_cast<uint8_t>(base[mod] + fNumber);
        }
        if (fNumber == 11 || fNumber == 12) {
            static constexpr uint8_t base[] = {0x85, 0x87, 0x89, 0x8B};
            return static_cast<uint8_t>(base[mod] + fNumber - 11);
        }
        return 0;
    }
    struct Codes {
        Key key;
        uint8_t plain, ctrl, alt;
    };
    static constexpr Codes table[] = {
        {Key::kHome, 0x47, 0x77, 0x97},     {Key::kUp, 0x48, 0x8D, 0x98},   {Key::kPageUp, 0x49, 0x84, 0x99},
        {Key::kLeft, 0x4B, 0x73, 0x9B},     {Key::kRight, 0x4D, 0x74, 0x9D}, {Key::kEnd, 0x4F, 0x75, 0x9F},
        {Key::kDown, 0x50, 0x91, 0xA0},     {Key::kPageDown, 0x51, 0x76, 0xA1}, {Key::kInsert, 0x52, 0x92, 0xA2},
        {Key::kDelete, 0x53, 0x93, 0xA3},
    };
    for (const Codes& c : table)
        if (c.key == key) return mod == kCtrl ? c.ctrl : mod == kAlt ? c.alt : c.plain;
    return 0;
}

// The cursor and editing keys by their final letter (A up, H home, ...).
Key KeyOfLetter(uint8_t final) {
    switch (final) {
        case 'A': return Key::kUp;
        case 'B': return Key::kDown;
        case 'C': return Key::kRight;
        case 'D': return Key::kLeft;
        case 'H': return Key::kHome;
        case 'F': return Key::kEnd;
        default: return Key::kNone;
    }
}

}  // namespace

uint8_t AltScanCode(uint8_t ch) {
    // Scan codes of the letters a..z, in alphabet order.
    static constexpr uint8_t letters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                            0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                            0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    if (ch >= 'a' && ch <= 'z') return letters[ch - 'a'];
    if (ch >= 'A' && ch <= 'Z') return letters[ch - 'A'];
    if (ch >= '1' && ch <= '9') return static_cast<uint8_t>(0x78 + ch - '1');
    if (ch == '0') return 0x81;
    if (ch == '-') return 0x82;
    if (ch == '=') return 0x83;
    return 0;
}

KeyDecoder::KeyDecoder(bool utf8, unsigned escTimeoutMs) : utf8_(utf8), escTimeoutMs_(escTimeoutMs) {}

void KeyDecoder::Feed(std::string_view bytes, uint64_t nowMs) {
    for (char c : bytes) Byte(static_cast<uint8_t>(c), nowMs);
}

void KeyDecoder::Tick(uint64_t nowMs) {
    if (state_ != State::kText && nowMs - escAtMs_ >= escTimeoutMs_) Flush();
}

void KeyDecoder::Flush() {
    utf8Pending_.clear();  // a character cut short by the end is dropped
    switch (state_) {
        case State::kText:
            break;
        case State::kEscape:
            Plain(27);
            break;
        case State::kCsi:
            // Escape then "[" typed by hand, or junk: the keys as they came.
            if (params_.empty()) {
                Plain(27);
                Plain('[');
            }
            break;
        case State::kSs3:
            if (params_.empty()) Extended(AltScanCode('O'));
            break;
        case State::kCsiBracket:
        case State::kDiscard:
            break;
    }
    state_ = State::kText;
    params_.clear();
}

int KeyDecoder::MsUntilTimeout(uint64_t nowMs) const {
    if (state_ == State::kText) return -1;
    uint64_t due = escAtMs_ + escTimeoutMs_;
    return nowMs >= due ? 0 : static_cast<int>(due - nowMs);
}

uint8_t KeyDecoder::NextKey() {
    if (keys_.empty()) return 0;
    uint8_t k = keys_.front();
    keys_.pop_front();
    return k;
}

std::string KeyDecoder::TakeKeys() {
    std::string out(keys_.begin(), keys_.end());
    keys_.clear();
    return out;
}

void KeyDecoder::Extended(uint8_t scanCode) {
    if (scanCode == 0) return;
    keys_.push_back(0);
    keys_.push_back(scanCode);
}

void KeyDecoder::AbandonSequence() {
    state_ = State::kText;
    params_.clear();
}

void KeyDecoder::Byte(uint8_t b, uint64_t nowMs) {
    switch (state_) {
        case State::kText:
            if (b == 27) {
                utf8Pending_.clear();
                state_ = State::kEscape;
                escAtMs_ = nowMs;
            } else {
                TextByte(b);
            }
            return;
        case State::kEscape:
            if (b == '[') {
                state_ = State::kCsi;
            } else if (b == 'O') {
                state_ = State::kSs3;
            } else if (b == 27) {
                // Escape pressed twice: the first is a key, the second waits.
                Plain(27);
                escAtMs_ = nowMs;
            } else if (AltScanCode(b) != 0) {
                Extended(AltScanCode(b));
                state_ = State::kText;
            } else if (b == 127 || b == 8) {
                Extended(0x0E);  // Alt-Backspace
                state_ = State::kText;
            } else if (b == 13) {
                Extended(0x1C);  // Alt-Enter
                state_ = State::kText;
            } else {
                Plain(27);
                state_ = State::kText;
                TextByte(b);
            }
            return;
        case State::kCsi:
            if (b == '[' && params_.empty()) {
                state_ = State::kCsiBracket;
            } else {
                SequenceByte(b, nowMs, b >= 0x20 && b <= 0x3F);
            }
            return;
        case State::kCsiBracket:
            // The Linux console's F1..F5: ESC [ [ A .. E.
            state_ = State::kText;
            if (b >= 'A' && b <= 'E') Extended(ScanCode(Key::kF, b - 'A' + 1, kPlain));
            return;
        case State::kSs3:
            SequenceByte(b, nowMs, (b >= '0' && b <= '9') || b == ';');
            return;
        case State::kDiscard:
            if (b >= 0x40 && b <= 0x7E) {
                state_ = State::kText;
            } else if (b < 0x20 || b > 0x7E) {
                state_ = State::kText;
                Byte(b, nowMs);
            }
            return;
    }
}

void KeyDecoder::SequenceByte(uint8_t b, uint64_t nowMs, bool isParam) {
    if (isParam) {
        if (params_.size() >= kMaxParams) {
            // Junk: skipped up to its final byte.
            params_.clear();
            state_ = State::kDiscard;
            return;
        }
        params_.push_back(static_cast<char>(b));
    } else if (b >= 0x40 && b <= 0x7E) {
        if (state_ == State::kCsi) {
            FinishCsi(b);
        } else {
            FinishSs3(b);
        }
    } else {
        // A control byte cuts the sequence short: drop it, keep the byte.
        AbandonSequence();
        Byte(b, nowMs);
    }
}

void KeyDecoder::TextByte(uint8_t b) {
    if (b == 0) {
        // Ctrl-@ (Ctrl-Space): on the PC the extended key 0 3. A bare 0
        // would take the next key as a scan code.
        utf8Pending_.clear();
        Extended(scan::kCtrlAt);
        return;
    }
    if (!utf8_ || b < 0x80) {
        utf8Pending_.clear();
        Plain(b == 127 ? 8 : b);  // the terminal's Backspace is DEL
        return;
    }
    if (b >= 0xC0) {
        utf8Pending_.assign(1, static_cast<char>(b));
        utf8Need_ = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        return;
    }
    if (utf8Pending_.empty()) return;  // a stray continuation byte
    utf8Pending_.push_back(static_cast<char>(b));
    if (utf8Pending_.size() < utf8Need_) return;
    std::string cp = common::Utf8ToCp437(utf8Pending_);
    utf8Pending_.clear();
    // An overlong NUL (C0 80) is no character: dropped like any other the
    // code page lacks.
    if (cp.size() == 1 && cp != "?" && cp[0] != '\0') Plain(static_cast<uint8_t>(cp[0]));
}

namespace {

// Splits "1;5" into numbers; an empty field is 0.
std::deque<int> Numbers(const std::string& params) {
    std::deque<int> out{0};
    for (char c : params) {
        if (c == ';') {
            out.push_back(0);
        } else if (c >= '0' && c <= '9') {
            if (out.back() < 10000) out.back() = out.back() * 10 + (c - '0');
        }
    }
    return out;
}

}  // namespace

void KeyDecoder::FinishCsi(uint8_t final) {
    std::string params = params_;
    AbandonSequence();
    // Private markers and intermediates belong to reports and mouse
    // sequences, never to keys.
    for (char c : params)
        if (!((c >= '0' && c <= '9') || c == ';')) return;
    std::deque<int> n = Numbers(params);
    int first = n[0];
    Modifier mod = ModifierOf(n.size() >= 2 ? n[1] : 1);
    if (Key key = KeyOfLetter(final); key != Key::kNone) {
        Extended(ScanCode(key, 0, mod));
        return;
    }
    if (final >= 'P' && final <= 'S') {
        // ESC [ 1 ; 2 P, or the older ESC [ 2 P with the modifier alone.
        if (n.size() == 1 && first > 1) mod = ModifierOf(first);
        Extended(ScanCode(Key::kF, final - 'P' + 1, mod));
        return;
    }
    if (final == 'Z') {
        Extended(scan::kShiftTab);
        return;
    }
    if (final != '~') return;
    Key key = Key::kNone;
    int f = 0;
    switch (first) {
        case 1: case 7: key = Key::kHome; break;
        case 2: key = Key::kInsert; break;
        case 3: key = Key::kDelete; break;
        case 4: case 8: key = Key::kEnd; break;
        case 5: key = Key::kPageUp; break;
        case 6: key = Key::kPageDown; break;
        case 11: case 12: case 13: case 14: case 15: key = Key::kF; f = first - 10; break;
        case 17: case 18: case 19: case 20: case 21: key = Key::kF; f = first - 11; break;
        case 23: case 24: key = Key::kF; f = first - 12; break;
        default: return;
    }
    Extended(ScanCode(key, f, mod));
}

void KeyDecoder::FinishSs3(uint8_t final) {
    std::deque<int> n = Numbers(params_);
    AbandonSequence();
    Modifier mod = ModifierOf(n.back());
    if (Key key = KeyOfLetter(final); key != Key::kNone) {
        Extended(ScanCode(key, 0, mod));
        return;
    }
    if (final >= 'P' && final <= 'S') {
        Extended(ScanCode(Key::kF, final - 'P' + 1, mod));
        return;
    }
    // The keypad in application mode.
    if (final >= 'p' && final <= 'y') {
        Plain(static_cast<uint8_t>('0' + final - 'p'));
        return;
    }
    switch (final) {
        case 'M': Plain(13); break;
        case 'j': Plain('*'); break;
        case 'k': Plain('+'); break;
        case 'l': Plain(','); break;
        case 'm': Plain('-'); break;
        case 'n': Plain('.'); break;
        case 'o': Plain('/'); break;
        case 'X': Plain('='); break;
        default: break;
    }
}

}  // namespace platform
