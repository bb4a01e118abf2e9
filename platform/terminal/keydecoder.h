// Terminal keyboard input to PC key bytes. Pure: bytes and the time they
// were read go in, PC keys come out, so it can be tested from recordings.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace platform {

// PC scan codes of the extended keys the decoder produces (after a 0 byte).
namespace scan {
constexpr uint8_t kF1 = 0x3B;   // F1..F10 are 3Bh..44h
constexpr uint8_t kF11 = 0x85, kF12 = 0x86;
constexpr uint8_t kHome = 0x47, kUp = 0x48, kPageUp = 0x49, kLeft = 0x4B, kRight = 0x4D;
constexpr uint8_t kEnd = 0x4F, kDown = 0x50, kPageDown = 0x51, kInsert = 0x52, kDelete = 0x53;
constexpr uint8_t kShiftTab = 0x0F;
constexpr uint8_t kCtrlAt = 0x03;  // Ctrl-@, a NUL from the terminal
}  // namespace scan

// The PC scan code of Alt with a letter or digit (either case), or 0.
uint8_t AltScanCode(uint8_t ch);

class KeyDecoder {
public:
    // utf8: the terminal sends UTF-8, turned into code page 437 (characters
    // it lacks are dropped); otherwise bytes above 127 pass as they are.
    // escTimeoutMs: how long an Escape waits for the rest of a sequence.
    explicit KeyDecoder(bool utf8 = true, unsigned escTimeoutMs = kDefaultEscTimeoutMs);

    static constexpr unsigned kDefaultEscTimeoutMs = 50;

    // Decodes bytes read at nowMs (a monotonic millisecond count).
    void Feed(std::string_view bytes, uint64_t nowMs);
    // Ends an unfinished sequence whose time is up: a lone Escape is 27.
    void Tick(uint64_t nowMs);
    // Ends an unfinished sequence now (the input has ended).
    void Flush();
    // Milliseconds until Tick would end the unfinished sequence; -1 if none.
    int MsUntilTimeout(uint64_t nowMs) const;
    bool InSequence() const { return state_ != State::kText || !utf8Pending_.empty(); }

    bool KeyReady() const { return !keys_.empty(); }
    // The next key byte; 0 when none is ready.
    uint8_t NextKey();
    // All key bytes ready, taken out.
    std::string TakeKeys();

private:
    enum class State { kText, kEscape, kCsi, kCsiBracket, kSs3, kDiscard };

    void Byte(uint8_t b, uint64_t nowMs);
    void TextByte(uint8_t b);
    // A byte inside a CSI or SS3 sequence: a parameter byte (isParam) is
    // collected, a final byte ends the sequence, anything else cuts it short.
    void SequenceByte(uint8_t b, uint64_t nowMs, bool isParam);
    void FinishCsi(uint8_t final);
    void FinishSs3(uint8_t final);
    void AbandonSequence();
    void Extended(uint8_t scanCode);
    void Plain(uint8_t key) { keys_.push_back(key); }

    bool utf8_;
    unsigned escTimeoutMs_;
    State state_ = State::kText;
    uint64_t escAtMs_ = 0;
    std::string params_;       // parameter and intermediate bytes of a CSI or SS3
    std::string utf8Pending_;  // an unfinished UTF-8 character
    size_t utf8Need_ = 0;
    std::deque<uint8_t> keys_;
};

}  // namespace platform
