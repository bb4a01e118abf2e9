// What stands behind the door's serial port: the services of a FOSSIL
// driver, as the door uses them. A telnet or raw socket, a serial device,
// standard input and output, or a test's fake fill it in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/clock/clock.h"

namespace platform {

// The carrier rule, for every line: the first status question after a send
// (Send or SendRun, nothing else between) answers from what the send
// already knew, with no system call: the door asks between the texts it
// writes, and a look at the descriptor each time would cost a system call a
// text. Any other question (a second one, or one after a wait, a drain or a
// purge) is the line's state now, looked at on the descriptor. A carrier lost
// while the door writes is seen at the next look, or by the send that finds
// it. SendMemory keeps the rule for a line; StatusNow asks past it.
class SendMemory {
public:
    // A send has answered: the next question may take its answer.
    void Sent() { afterSend_ = true; }
    // The line waited, drained or purged: the send's answer is old.
    void Forget() { afterSend_ = false; }
    // True for the first question since a send (which it uses up): that
    // question answers from memory.
    bool AnswerFromMemory() {
        const bool after = afterSend_;
        afterSend_ = false;
        return after;
    }

private:
    bool afterSend_ = false;
};

class Line {
public:
    // Bits of the line status word.
    static constexpr uint16_t kCarrierDetect = 0x0080;
    static constexpr uint16_t kDataWaiting = 0x0100;
    static constexpr uint16_t kOutputEmpty = 0x4000;

    virtual ~Line() = default;

    // Starts the driver for the line: the highest service number it
    // supports, or 0 when there is no driver (the line did not open or does
    // not answer).
    virtual uint8_t Start() = 0;
    // After Start: true when the line is there but its caller had already
    // gone (a connection reset before the door started); the line then
    // started without a carrier.
    virtual bool CallerGone() const { return false; }
    // Line parameters in the driver's byte: speed code in bits 7..5
    // (300 bps 010 ... 9600 111, 19200 000, 38400 001), 8N1 in the low bits.
    virtual void SetParameters(uint8_t parameterByte) = 0;
    // The same, for a speed outside the driver's table: a line with a real
    // speed (a serial device) keeps the one the BBS set, as a locked port
    // does, and sets only the rest.
    virtual void SetParametersKeepingSpeed(uint8_t parameterByte) { SetParameters(parameterByte); }
    // Flow control mask: bit 0 XON/XOFF on transmit, bit 1 CTS/RTS,
    // bit 3 XON/XOFF on receive; the upper four bits are set by convention.
    virtual void SetFlowControl(uint8_t mask) = 0;
    // Sends one byte, waiting for room in the transmit buffer, and answers
    // the status word after it, as the driver's send service does. A lost
    // carrier makes it return at once (the byte is dropped). The answer
    // comes from what the line already knows: no system call per byte.
    virtual uint16_t Send(uint8_t byte) = 0;
    // Sends bytes one after another as Send does, up to and with the first
    // whose answer has no carrier, or the first whose wait for room a key
    // ended (WakeOnKeys); answers how many were sent and sets status to the
    // answer after the last. A line whose state cannot change within a run
    // takes it at once.
    virtual size_t SendRun(const uint8_t* data, size_t size, uint16_t& status) {
        status = 0;
        for (size_t i = 0; i < size; ++i) {
            status = Send(data[i]);
            if ((status & kCarrierDetect) == 0) return i + 1;
        }
        return size;
    }
    // Receives one byte, waiting for one; 0 when the carrier is gone.
    virtual uint8_t Receive() = 0;
    // The status word: carrier, a byte waiting, output empty, answered by
    // the carrier rule above. (The door's carrier test right after a send is
    // the send's own answer and does not ask here.)
    virtual uint16_t Status() = 0;
    // The line's state now, never a send's remembered answer: a first
    // question uses up that answer if there is one, so the second looks
    // (and pushes out on the way what the line can take).
    uint16_t StatusNow() {
        Status();
        return Status();
    }
    // Stops the driver for the line (the normal end of the door).
    virtual void Stop() = 0;
    // Raises or lowers DTR; lowering it hangs up.
    virtual void SetDtr(bool raise) = 0;
    // Throws away the text that waits in the transmit buffer; the
    // protocol's own replies, and the rest of a byte the protocol encodes
    // that has begun to go out, are kept.
    virtual void PurgeOutput() = 0;
    // Pushes out what waits in the transmit buffer, so that the caller has
    // everything before the door waits for input. Returns early when the
    // carrier is lost.
    virtual void Drain() {}
    // Pushes out what waits in the transmit buffer as Drain does, but comes
    // back as soon as the caller's bytes have arrived, one of wake is
    // readable (the local keyboards, a hang-up) or timeoutMs has passed, so
    // that the door serves its keys while the line empties. False at once
    // when the transmit buffer holds nothing (the door may sleep on its own);
    // true otherwise. A line without descriptors drains as Drain does.
    virtual bool DrainUntil(std::span<const int> wake, int timeoutMs) {
        (void)wake;
        (void)timeoutMs;
        Drain();
        return false;
    }
    // Writes what the transmit buffer holds as far as the line takes it now,
    // without waiting and without reading: the driver sends in the
    // background, so the caller sees what the door wrote while it works.
    // Nothing is written while a key waits for the door (it may be S).
    virtual void Push() {}
    // The descriptors of the door's local keyboards: a send that waits for
    // room comes back when one is readable, so that the door can serve its
    // keys, as it does when the caller's key arrives. SendRun then answers
    // fewer bytes than it was given, with the carrier still there.
    virtual void WakeOnKeys(std::span<const int> keyDescriptors) { (void)keyDescriptors; }
    // True when the last Send, SendRun or Push came back early because a
    // key arrived while it waited for room: the door serves its keys before
    // it sends more.
    virtual bool SendCut() const { return false; }
    // The clock the line measures its waits on: the door's, so that a test's
    // fake clock holds for the line too. A line that is not given one uses
    // the machine's.
    virtual void UseClock(Clock& clock) { (void)clock; }
    // A descriptor that becomes readable when a byte may have arrived or the
    // carrier may have changed, or -1 (a line that is only ever asked).
    virtual int PollDescriptor() const { return -1; }
    // What the caller's terminal said it is when the line started (telnet
    // TERMINAL-TYPE), empty when it said nothing.
    virtual std::string TerminalType() const { return {}; }
    // The caller's window in character cells (telnet NAWS), as last told;
    // false when the line does not know it.
    virtual bool WindowSize(unsigned& columns, unsigned& rows) const {
        (void)columns;
        (void)rows;
        return false;
    }
};

}  // namespace platform
