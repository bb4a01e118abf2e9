// A line on file descriptors, with the buffers a serial driver keeps: a
// transmit buffer of a few kilobytes that drains in poll(2), and a receive
// buffer that is filled from the descriptor when the line is asked while it
// is not sending, every 4 KB sent, and whenever it waits for room. The
// protocol's own replies (a telnet backend's answers to the caller's option
// requests) wait in a queue of their own: they never take the text's room,
// a purge of the text keeps them, and they go out between two encoded bytes
// of the text, never inside one. The
// backends (socket, telnet, serial device, standard input and output) open
// the descriptors and say what DTR and the modem lines mean for them. Its
// time limits are measured on the clock it is given (UseClock).
//
// The descriptors may be shared with the BBS: their file-status flags are
// never changed. A socket is written with MSG_DONTWAIT|MSG_NOSIGNAL; any
// other descriptor is written only after poll has said it has room.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/line/line.h"

namespace platform {

// What a line did with its descriptors, for the tests and the benchmarks.
struct LineCounters {
    uint64_t writes = 0;  // write or send calls
    uint64_t reads = 0;   // read or recv calls
    uint64_t polls = 0;   // poll calls
};

class DescriptorLine : public Line {
public:
    // The transmit buffer's size, as a FOSSIL driver's.
    static constexpr size_t kTransmitBuffer = 8192;
    static constexpr size_t kReceiveBuffer = 4096;
    // Room past the buffer's size that a send takes instead of waiting while
    // a key waits for the door (it may be S, which throws the text away), so
    // that the door looks at the key before more of the text goes out.
    static constexpr size_t kKeySlack = 1024;
    // The text's whole room: the buffer, the key slack and the second byte
    // of an encoded one.
    static constexpr size_t kTransmitCapacity = kTransmitBuffer + kKeySlack + 2;
    // The protocol's own replies that may wait at once; more are dropped (a
    // caller that floods requests and never reads).
    static constexpr size_t kReplyCapacity = 16 * 1024;

    // wakeFd: a descriptor that becomes readable when the door must stop
    // waiting (a hang-up signal came), or -1.
    explicit DescriptorLine(int wakeFd);
    ~DescriptorLine() override;
    DescriptorLine(const DescriptorLine&) = delete;
    DescriptorLine& operator=(const DescriptorLine&) = delete;

    uint16_t Send(uint8_t byte) override;
    size_t SendRun(const uint8_t* data, size_t size, uint16_t& status) override;
    uint8_t Receive() override;
    uint16_t Status() override;
    void PurgeOutput() override;
    void Drain() override;
    bool DrainUntil(std::span<const int> wake, int timeoutMs) override;
    void UseClock(Clock& clock) override { clock_ = &clock; }
    void WakeOnKeys(std::span<const int> keyDescriptors) override;
    bool SendCut() const override { return sendCut_; }
    void Push() override;
    int PollDescriptor() const override { return carrierLost_ ? -1 : inFd_; }

    const LineCounters& Counters() const { return counters_; }
    // Waits for room that last this long without a byte taken (one wait, or
    // the waits of several DrainUntil calls in a row) end in a lost carrier
    // (0: waits as long as it takes, as on a serial line held by flow
    // control).
    void SetStallLimit(unsigned milliseconds) { stallLimitMs_ = milliseconds; }
    // The door is ending: what is still buffered goes out, waiting no longer
    // than kReleaseLimitMs for room.
    void Release();
    static constexpr unsigned kReleaseLimitMs = 500;
    bool CarrierLost() const { return carrierLost_; }

protected:
    // The driver's highest service number, as a revision-5 FOSSIL answers:
    // what Start gives for a line that opened.
    static constexpr uint8_t kHighestService = 0x1B;
    // The one byte value a backend encodes when it is sent (telnet's 255);
    // Outgoing is called for that byte only. 256: none.
    int encodedByte_ = 256;
    // The descriptors the line reads and writes; the backend sets them in
    // Start. inFd may equal outFd.
    void UseDescriptors(int inFd, int outFd);
    // Bytes from the caller, as read; a protocol backend decodes them and
    // hands the keys to Deliver.
    virtual void Incoming(const uint8_t* data, size_t size) { Deliver(data, size); }
    // A byte for the caller; a protocol backend encodes it and hands the
    // result to QueueText.
    virtual void Outgoing(uint8_t byte) { QueueText(&byte, 1); }
    // Looks at the modem lines (a serial device's DCD); false when they say
    // the carrier is gone. Called when the line looks at its descriptors.
    virtual bool ModemCarrier() { return true; }
    // Whether what was written has also left the device (a serial port's
    // own queue); true for everything else.
    virtual bool DeviceOutputEmpty() { return true; }
    // How long a DrainUntil with nothing left in the transmit buffer but a
    // device queue that has not emptied sleeps before it looks again.
    static constexpr int kDeviceQueueSliceMs = 10;

    void Deliver(const uint8_t* data, size_t size);
    // Bytes of the text, already encoded (Outgoing hands them here).
    void QueueText(const uint8_t* data, size_t size);
    // A reply of the protocol itself, which is not text: it waits in the
    // reply queue and survives a purge.
    void QueueReply(const uint8_t* data, size_t size);
    // The carrier is gone for good: nothing more is read or written.
    void LoseCarrier();
    size_t BufferedOutput() const { return TextBuffered() + (replyEnd_ - replyHead_); }
    int InFd() const { return inFd_; }
    int OutFd() const { return outFd_; }
    int WakeFd() const { return wakeFd_; }
    // The door has been told to stop (the wake descriptor is readable).
    bool Woken();
    // The line's clock (UseClock): its milliseconds, and poll(2) through it,
    // so that every time limit of the line and its backends is the clock's.
    uint64_t Now() { return clock_->Milliseconds(); }
    int PollOnClock(std::span<pollfd> fds, int timeoutMs) { return clock_->Poll(fds, timeoutMs); }

private:
    // What ended one wait for room.
    enum class Woke { Nothing, Room, Keys, Wake, Lost };

    // Reads what the descriptor has, then, unless a key now waits for the
    // door (it may stop the output), writes what it takes; checks the modem
    // lines; never waits.
    void Look(bool write);
    void ReadAvailable();
    // One write of what waits, when the descriptor has room now.
    void WriteOnce();
    // Waits in poll for room and writes, until the buffer holds no more than
    // `keep` bytes, the carrier is lost or the door is told to stop. What the
    // caller sends meanwhile is read (keys into the receive buffer, a
    // hang-up seen).
    void FlushDownTo(size_t keep);
    // A send's wait for room in a full buffer: as FlushDownTo(half), but a
    // key for the door (the caller's, or one of the door's keyboards) ends
    // it, and while a key waits the send takes the key slack instead.
    void MakeRoom();
    // One poll for room, the caller's bytes, the wake descriptor and extra,
    // at most timeoutMs long; writes when there is room, reads when there
    // is input.
    Woke WaitForRoom(std::span<const int> extra, int timeoutMs);
    // After a wait for room that found none: true (and the carrier lost)
    // when the waits have found none for the stall limit, counted from the
    // first of them (waitStartMs) since one found room.
    bool Stalled(uint64_t waitStartMs);
    void Progressed() { stalling_ = false; }
    // Writes what waits, replies first unless the text has begun an encoded
    // byte; at most `limit` bytes. The system call's answer.
    ssize_t WritePending(size_t limit);
    // Send when the buffer is full or the descriptor is due a look.
    uint16_t SendSlowly(uint8_t byte);
    void UpdateQuickStatus();
    void Rebudget();
    void Compact();
    // Throws the text away, all but the second half of an encoded byte
    // whose first half has gone out; the replies stay.
    void ClearText();
    size_t TextBuffered() const { return transmitEnd_ - transmitHead_; }
    // Every text byte ever queued: the look every 4 KB counts on it.
    uint64_t TextQueued() const { return textBefore_ + transmitEnd_; }
    // A key waits for the door: one in the receive buffer, or one whose
    // arrival ended a wait and that the door has not looked for since.
    bool KeyForDoor() const { return keyArrived_ || receiveHead_ < receive_.size(); }

    int inFd_ = -1, outFd_ = -1;
    int wakeFd_ = -1;
    bool inIsSocket_ = false, outIsSocket_ = false;
    bool outBlocks_ = true;  // a descriptor without O_NONBLOCK: write only after POLLOUT
    bool carrierLost_ = false;
    bool woken_ = false;
    unsigned stallLimitMs_ = 0;
    int releaser_ = 0;
    Clock* clock_;
    // Waits for room that found none, since stallStartMs_.
    bool stalling_ = false;
    uint64_t stallStartMs_ = 0;
    SendMemory afterSend_;  // the carrier rule (line.h)
    // Send's fast path appends while transmitEnd_ is below sendLimit_: the
    // budget is that difference, taken at each use, so that nothing else
    // appended (or a compaction) can leave a stale one. sendLimit_ never
    // passes kTransmitCapacity.
    size_t sendLimit_ = 0;
    // TextQueued() at the last look.
    uint64_t lookedAt_ = 0;
    // Text bytes that left the buffer's positions (written and compacted
    // away, or thrown away).
    uint64_t textBefore_ = 0;
    uint16_t quickStatus_ = 0;
    // A key ended a wait for room, and the door has not asked the line
    // anything since (a status question, a receive, a drain, a purge).
    bool keyArrived_ = false;
    // The last send took the key slack or was woken by a key (SendCut):
    // SendRun comes back at once, so that the door can look at the key.
    bool sendCut_ = false;
    std::vector<int> keyDescriptors_;
    std::unique_ptr<uint8_t[]> transmit_{new uint8_t[kTransmitCapacity]};
    size_t transmitHead_ = 0, transmitEnd_ = 0;
    // The text written so far ends inside an encoded byte (its first half).
    bool insideEncoded_ = false;
    std::unique_ptr<uint8_t[]> replies_{new uint8_t[kReplyCapacity]};
    size_t replyHead_ = 0, replyEnd_ = 0;
    std::vector<uint8_t> receive_;
    size_t receiveHead_ = 0;
    LineCounters counters_;
};

// A line that did not open: Start reports why (one line on standard error)
// and answers that there is no driver.
class MissingLine : public Line {
public:
    explicit MissingLine(std::string problem) : problem_(std::move(problem)) {}
    uint8_t Start() override;
    void SetParameters(uint8_t) override {}
    void SetFlowControl(uint8_t) override {}
    uint16_t Send(uint8_t) override { return kOutputEmpty; }
    uint8_t Receive() override { return 0; }
    uint16_t Status() override { return kOutputEmpty; }
    void Stop() override {}
    void SetDtr(bool) override {}
    void PurgeOutput() override {}
    const std::string& Problem() const { return problem_; }

private:
    std::string problem_;
};

// One line on standard error about the caller's line, with its control
// bytes made visible.
void ReportLineProblem(const std::string& text);
// True when fd is an open descriptor.
bool DescriptorOpen(int fd);
// Marks fd close-on-exec, so that programs the door starts do not inherit
// the caller (a descriptor flag of this process, not a file-status flag).
void SetCloseOnExec(int fd);

}  // namespace platform
