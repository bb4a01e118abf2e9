#include "platform/line/descriptorline.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/clock/realclock.h"
#include "platform/exit.h"
#include "platform/terminal/consoletext.h"

namespace platform {

namespace {

// While the door sends, the descriptor is looked at once for this many
// carrier tests (bytes sent).
constexpr size_t kLookEverySends = 4096;
// A wait for room wakes this often to look at the modem lines.
constexpr int kRoomWaitSliceMs = 250;
// A descriptor that blocks is written in pieces no larger than this after
// poll has said it has room.
constexpr size_t kBlockingPiece = 512;
// One look reads at most this much, so that a flood cannot hold the door.
constexpr int kReadsPerLook = 16;

bool IsSocket(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// Errors that mean the caller is gone rather than "try again".
bool Transient(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// The machine's clock, for a line that is not given the door's.
Clock& MachineClock() {
    static RealClock clock;
    return clock;
}

}  // namespace

DescriptorLine::DescriptorLine(int wakeFd) : wakeFd_(wakeFd), clock_(&MachineClock()) {}

DescriptorLine::~DescriptorLine() {
    if (releaser_ != 0) RemoveExitRestorer(releaser_);
}

void DescriptorLine::Release() {
    if (carrierLost_ || outFd_ < 0 || BufferedOutput() == 0 || Woken()) return;
    const unsigned limit = stallLimitMs_;
    stallLimitMs_ = kReleaseLimitMs;
    // The limit counts from now, whatever waits came before.
    Progressed();
    FlushDownTo(0);
    stallLimitMs_ = limit;
}

void DescriptorLine::UseDescriptors(int inFd, int outFd) {
    // At every exit what is still buffered goes out, as a driver goes on
    // sending after the door (return to the BBS leaves the line as it is).
    // Registered after the backend's own restorers, so it runs before them.
    if (releaser_ == 0 && outFd >= 0) releaser_ = AddExitRestorer([this] { Release(); });
    inFd_ = inFd;
    outFd_ = outFd;
    inIsSocket_ = IsSocket(inFd);
    outIsSocket_ = IsSocket(outFd);
    int flags = fcntl(outFd, F_GETFL);
    outBlocks_ = flags < 0 || (flags & O_NONBLOCK) == 0;
    carrierLost_ = false;
    UpdateQuickStatus();
    Rebudget();
    receive_.reserve(kReceiveBuffer);
}

void DescriptorLine::WakeOnKeys(std::span<const int> keyDescriptors) {
    keyDescriptors_.clear();
    for (int fd : keyDescriptors)
        if (fd >= 0) keyDescriptors_.push_back(fd);
}

void DescriptorLine::Deliver(const uint8_t* data, size_t size) {
    if (receiveHead_ > 0 && receiveHead_ == receive_.size()) {
        receive_.clear();
        receiveHead_ = 0;
    }
    // A full receive buffer overruns, as a serial driver's does: the newest
    // bytes are lost, and the line keeps reading so that a hang-up is seen.
    size_t room = kReceiveBuffer - std::min(kReceiveBuffer, receive_.size() - receiveHead_);
    receive_.insert(receive_.end(), data, data + std::min(size, room));
    UpdateQuickStatus();
}

void DescriptorLine::UpdateQuickStatus() {
    if (carrierLost_)
        quickStatus_ = BufferedOutput() == 0 ? kOutputEmpty : 0;
    else
        quickStatus_ = receiveHead_ < receive_.size() ? kCarrierDetect | kDataWaiting : kCarrierDetect;
}

void DescriptorLine::Rebudget() {
    if (carrierLost_ || outFd_ < 0) {
        sendLimit_ = 0;
        return;
    }
    const size_t room = std::min(kTransmitBuffer - std::min(kTransmitBuffer, TextBuffered()),
                                 kTransmitCapacity - transmitEnd_);
    const uint64_t sinceLook = TextQueued() - lookedAt_;
    const size_t untilLook = sinceLook >= kLookEverySends ? 0 : kLookEverySends - static_cast<size_t>(sinceLook);
    sendLimit_ = transmitEnd_ + std::min(room, untilLook);
}

void DescriptorLine::QueueText(const uint8_t* data, size_t size) {
    if (size > kTransmitCapacity - transmitEnd_) Compact();
    if (size > kTransmitCapacity - transmitEnd_) return;
    std::memcpy(transmit_.get() + transmitEnd_, data, size);
    transmitEnd_ += size;
}

void DescriptorLine::QueueReply(const uint8_t* data, size_t size) {
    if (carrierLost_) return;
    if (size > kReplyCapacity - replyEnd_ && replyHead_ > 0) {
        std::memmove(replies_.get(), replies_.get() + replyHead_, replyEnd_ - replyHead_);
        replyEnd_ -= replyHead_;
        replyHead_ = 0;
    }
    // A reply that does not fit is dropped whole: the caller floods requests
    // and never reads their answers.
    if (size > kReplyCapacity - replyEnd_) return;
    std::memcpy(replies_.get() + replyEnd_, data, size);
    replyEnd_ += size;
}

void DescriptorLine::ClearText() {
    // The second half of an encoded byte whose first half has gone out stays:
    // without it the caller would take the next byte as a command.
    const size_t keep = insideEncoded_ && TextBuffered() > 0 ? 1 : 0;
    if (keep != 0) transmit_[0] = transmit_[transmitHead_];
    textBefore_ += transmitEnd_ - keep;
    transmitHead_ = 0;
    transmitEnd_ = keep;
    sendLimit_ = 0;
}

void DescriptorLine::LoseCarrier() {
    carrierLost_ = true;
    Progressed();
    textBefore_ += transmitEnd_;
    transmitHead_ = transmitEnd_ = 0;
    insideEncoded_ = false;
    replyHead_ = replyEnd_ = 0;
    sendLimit_ = 0;
    UpdateQuickStatus();
}

bool DescriptorLine::Woken() {
    if (woken_) return true;
    if (wakeFd_ < 0) return false;
    pollfd p{wakeFd_, POLLIN, 0};
    ++counters_.polls;
    woken_ = poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
    return woken_;
}

void DescriptorLine::Compact() {
    if (transmitHead_ == 0) return;
    std::memmove(transmit_.get(), transmit_.get() + transmitHead_, TextBuffered());
    transmitEnd_ -= transmitHead_;
    textBefore_ += transmitHead_;
    // The send limit moves with the bytes; one that the writes have passed
    // (the buffer went past it) gives no budget.
    sendLimit_ = sendLimit_ > transmitHead_ ? sendLimit_ - transmitHead_ : 0;
    transmitHead_ = 0;
}

uint16_t DescriptorLine::Send(uint8_t byte) {
    afterSend_.Sent();
    sendCut_ = false;
    // The common case, once a byte: room in the buffer, nothing to look at.
    if (transmitEnd_ < sendLimit_ && byte != encodedByte_) {
        transmit_[transmitEnd_++] = byte;
        return quickStatus_;
    }
    return SendSlowly(byte);
}

size_t DescriptorLine::SendRun(const uint8_t* data, size_t size, uint16_t& status) {
    afterSend_.Sent();
    sendCut_ = false;
    size_t done = 0;
    while (done < size) {
        // As many bytes as Send would take on its fast path, at once: nothing
        // about the line changes within them.
        const size_t budget = sendLimit_ > transmitEnd_ ? sendLimit_ - transmitEnd_ : 0;
        size_t n = std::min(budget, size - done);
        if (encodedByte_ < 256 && n > 0) {
            const void* encoded = std::memchr(data + done, encodedByte_, n);
            if (encoded != nullptr) n = static_cast<size_t>(static_cast<const uint8_t*>(encoded) - (data + done));
        }
        std::memcpy(transmit_.get() + transmitEnd_, data + done, n);
        transmitEnd_ += n;
        done += n;
        if (done == size) break;
        // The next byte takes the slow path: a full buffer, a look that is
        // due, a byte to encode, or no carrier.
        status = SendSlowly(data[done++]);
        if ((status & kCarrierDetect) == 0) return done;
        // A key ended the wait for room: the door looks at it first.
        if (sendCut_) return done;
    }
    status = quickStatus_;
    return done;
}

uint16_t DescriptorLine::SendSlowly(uint8_t byte) {
    sendCut_ = false;
    if (!carrierLost_ && outFd_ >= 0) {
        if (TextBuffered() >= kTransmitBuffer) MakeRoom();
        const size_t room = KeyForDoor() ? kTransmitBuffer + kKeySlack : kTransmitBuffer;
        if (!carrierLost_ && TextBuffered() < room) Outgoing(byte);
    }
    // The descriptor is looked at every 4 KB while the door sends; the
    // transmit buffer goes out when it is full.
    if (TextQueued() - lookedAt_ >= kLookEverySends) {
        lookedAt_ = TextQueued();
        Look(false);
    }
    Rebudget();
    UpdateQuickStatus();
    return quickStatus_;
}

void DescriptorLine::MakeRoom() {
    struct Compactor {
        DescriptorLine* line;
        ~Compactor() { line->Compact(); }
    } compactor{this};
    // Waits for room as the driver's send service does, down to half the
    // buffer, so that the next waits come a while later. A key for the door
    // ends the wait: the send takes the key slack instead, and the door
    // looks at the key before it sends much more (no more of the text goes
    // out meanwhile: the key may be S).
    while (!woken_ && !carrierLost_ && TextBuffered() > kTransmitBuffer / 2) {
        const bool slackLeft = TextBuffered() < kTransmitBuffer + kKeySlack;
        if (KeyForDoor() && slackLeft) {
            sendCut_ = true;
            return;
        }
        // The keyboards wake the wait only while the slack can still be
        // taken: a key the door leaves waiting would wake every wait.
        const std::span<const int> keys = slackLeft ? std::span<const int>(keyDescriptors_) : std::span<const int>();
        const Woke woke = WaitForRoom(keys, kRoomWaitSliceMs);
        if (woke == Woke::Keys || (woke == Woke::Wake && !woken_)) keyArrived_ = true;
    }
}

uint8_t DescriptorLine::Receive() {
    keyArrived_ = false;
    if (receiveHead_ >= receive_.size()) Look(true);
    if (receiveHead_ >= receive_.size()) return 0;
    uint8_t byte = receive_[receiveHead_++];
    UpdateQuickStatus();
    return byte;
}

uint16_t DescriptorLine::Status() {
    // The door asks: a key that ended a wait is the door's to find now.
    keyArrived_ = false;
    // Right after a byte sent the line answers from what it knows, as Send
    // does; any other question looks at the descriptor (the door is waiting
    // or testing then).
    if (afterSend_.AnswerFromMemory()) return quickStatus_;
    lookedAt_ = TextQueued();
    Look(true);
    uint16_t status = 0;
    if (!carrierLost_) status |= kCarrierDetect;
    if (receiveHead_ < receive_.size()) status |= kDataWaiting;
    if (BufferedOutput() == 0 && (carrierLost_ || DeviceOutputEmpty())) status |= kOutputEmpty;
    return status;
}

void DescriptorLine::PurgeOutput() {
    // The next question looks again: the send's answer is no longer true.
    afterSend_.Forget();
    keyArrived_ = false;
    ClearText();
    Progressed();
    Rebudget();
    UpdateQuickStatus();
}

void DescriptorLine::Push() {
    if (carrierLost_ || outFd_ < 0 || BufferedOutput() == 0 || KeyForDoor()) return;
    WriteOnce();
    Rebudget();
}

void DescriptorLine::Drain() {
    // The door waits next: its next question looks at the descriptor.
    afterSend_.Forget();
    keyArrived_ = false;
    if (carrierLost_) return;
    FlushDownTo(0);
}

bool DescriptorLine::DrainUntil(std::span<const int> wake, int timeoutMs) {
    afterSend_.Forget();
    keyArrived_ = false;
    if (carrierLost_ || outFd_ < 0 || Woken()) return false;
    if (BufferedOutput() == 0) {
        if (DeviceOutputEmpty()) return false;
        // Only the device's own queue is left: a short sleep that the
        // caller's bytes and the wake descriptors still end, then a look.
        const int slice = timeoutMs < 0 ? kDeviceQueueSliceMs : std::min(timeoutMs, kDeviceQueueSliceMs);
        WaitForRoom(wake, slice);
        if (!carrierLost_ && !ModemCarrier()) LoseCarrier();
        return true;
    }
    const uint64_t until = timeoutMs < 0 ? UINT64_MAX : Now() + static_cast<uint64_t>(timeoutMs);
    struct Compactor {
        DescriptorLine* line;
        ~Compactor() { line->Compact(); }
    } compactor{this};
    while (BufferedOutput() > 0 && !carrierLost_) {
        const uint64_t now = Now();
        if (now >= until) break;
        const int slice = static_cast<int>(std::min<uint64_t>(until - now, kRoomWaitSliceMs));
        const Woke woke = WaitForRoom(wake, slice);
        if (woke == Woke::Keys || woke == Woke::Wake || woke == Woke::Lost) break;
    }
    return true;
}

void DescriptorLine::Look(bool write) {
    if (carrierLost_ || inFd_ < 0) return;
    ReadAvailable();
    if (carrierLost_) return;
    // A key for the door may be S, which throws the output away: what waits
    // goes out only once no key is waiting.
    if (write && !KeyForDoor()) WriteOnce();
    if (!carrierLost_ && !ModemCarrier()) LoseCarrier();
}

void DescriptorLine::ReadAvailable() {
    uint8_t buffer[4096];
    for (int i = 0; i < kReadsPerLook && !carrierLost_; ++i) {
        ssize_t n;
        if (inIsSocket_) {
            ++counters_.reads;
            n = recv(inFd_, buffer, sizeof buffer, MSG_DONTWAIT);
        } else {
            pollfd p{inFd_, POLLIN, 0};
            ++counters_.polls;
            if (poll(&p, 1, 0) <= 0) return;
            if ((p.revents & POLLNVAL) != 0) {
                LoseCarrier();
                return;
            }
            // A hang-up with nothing more to read ends the line; read first
            // otherwise, the end shows as a read of 0 or an error.
            ++counters_.reads;
            n = read(inFd_, buffer, sizeof buffer);
        }
        if (n > 0) {
            Incoming(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && Transient(errno)) return;
        // End of input, ECONNRESET, EIO and the like: the caller is gone.
        LoseCarrier();
    }
}

ssize_t DescriptorLine::WritePending(size_t limit) {
    // In the order they go out: the rest of an encoded byte the text has
    // begun, the protocol's replies, then the text.
    struct Piece {
        const uint8_t* data;
        size_t size;
        bool text;
    } pieces[3];
    size_t count = 0;
    const uint8_t* text = transmit_.get() + transmitHead_;
    const size_t textSize = TextBuffered();
    const size_t lead = insideEncoded_ && textSize > 0 ? 1 : 0;
    if (lead != 0) pieces[count++] = {text, 1, true};
    if (replyEnd_ > replyHead_) pieces[count++] = {replies_.get() + replyHead_, replyEnd_ - replyHead_, false};
    if (textSize > lead) pieces[count++] = {text + lead, textSize - lead, true};
    iovec iov[3];
    size_t left = limit;
    int iovs = 0;
    for (size_t i = 0; i < count && left > 0; ++i) {
        const size_t size = std::min(pieces[i].size, left);
        iov[iovs++] = {const_cast<uint8_t*>(pieces[i].data), size};
        left -= size;
    }
    if (iovs == 0) return 0;
    ++counters_.writes;
    ssize_t written;
    if (outIsSocket_) {
        msghdr message{};
        message.msg_iov = iov;
        message.msg_iovlen = static_cast<size_t>(iovs);
        written = sendmsg(outFd_, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    } else {
        written = writev(outFd_, iov, iovs);
    }
    if (written <= 0) return written;
    // What went out leaves the queues, piece by piece.
    size_t taken = static_cast<size_t>(written);
    for (int i = 0; i < iovs && taken > 0; ++i) {
        const size_t n = std::min(taken, iov[i].iov_len);
        taken -= n;
        if (pieces[i].text) {
            // Each encoded byte in what went out turns the state (its two
            // halves are the same byte).
            if (encodedByte_ < 256) {
                const auto* at = static_cast<const uint8_t*>(iov[i].iov_base);
                const uint8_t* const end = at + n;
                while ((at = static_cast<const uint8_t*>(std::memchr(at, encodedByte_, size_t(end - at)))) != nullptr) {
                    insideEncoded_ = !insideEncoded_;
                    ++at;
                }
            }
            transmitHead_ += n;
        } else {
            replyHead_ += n;
        }
    }
    if (replyHead_ == replyEnd_) replyHead_ = replyEnd_ = 0;
    return written;
}

void DescriptorLine::WriteOnce() {
    if (BufferedOutput() == 0) return;
    if (!outIsSocket_ && outBlocks_) {
        pollfd p{outFd_, POLLOUT, 0};
        ++counters_.polls;
        if (poll(&p, 1, 0) <= 0) return;
        if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            LoseCarrier();
            return;
        }
    }
    ssize_t n = WritePending(!outIsSocket_ && outBlocks_ ? kBlockingPiece : SIZE_MAX);
    if (n > 0) {
        Progressed();
        Compact();
    } else if (n < 0 && !Transient(errno)) {
        LoseCarrier();
    }
}

bool DescriptorLine::Stalled(uint64_t waitStartMs) {
    if (!stalling_) {
        stalling_ = true;
        stallStartMs_ = waitStartMs;
    }
    if (stallLimitMs_ == 0 || Now() - stallStartMs_ < stallLimitMs_) return false;
    // A connection that has taken nothing for this long has a caller who is
    // not there any more (or will not read): the call ends as for a lost
    // carrier, so the inactivity rules still hold.
    LoseCarrier();
    return true;
}

DescriptorLine::Woke DescriptorLine::WaitForRoom(std::span<const int> extra, int timeoutMs) {
    // The output (for room, unless only the device's queue is left), the
    // input when it is another descriptor, the wake descriptor, then extra.
    pollfd polls[8];
    size_t count = 0;
    const bool wantRoom = BufferedOutput() > 0;
    polls[count++] = {outFd_, static_cast<short>((wantRoom ? POLLOUT : 0) | (inFd_ == outFd_ ? POLLIN : 0)), 0};
    const size_t inAt = inFd_ == outFd_ ? 0 : count;
    if (inFd_ != outFd_ && inFd_ >= 0) polls[count++] = {inFd_, POLLIN, 0};
    const size_t wakeAt = count;
    if (wakeFd_ >= 0) polls[count++] = {wakeFd_, POLLIN, 0};
    const size_t extraAt = count;
    for (int fd : extra)
        if (fd >= 0 && count < std::size(polls)) polls[count++] = {fd, POLLIN, 0};
    ++counters_.polls;
    const uint64_t startMs = Now();
    const int n = clock_->Poll(std::span<pollfd>(polls, count), timeoutMs);
    if (n < 0) {
        if (errno == EINTR) return Woken() ? Woke::Wake : Woke::Nothing;
        LoseCarrier();
        return Woke::Lost;
    }
    if (n == 0) {
        // No room yet: the caller may have gone while the line was stopped.
        if (!ModemCarrier()) LoseCarrier();
        if (!carrierLost_ && wantRoom && Stalled(startMs)) return Woke::Lost;
        return carrierLost_ ? Woke::Lost : Woke::Nothing;
    }
    if (wakeFd_ >= 0 && (polls[wakeAt].revents & POLLIN) != 0) {
        woken_ = true;
        return Woke::Wake;
    }
    // What the caller sent first: keys for the door, or the end of the call
    // (a half-close or a reset shows as a read of 0 or an error).
    if (inFd_ >= 0 && (polls[inAt].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        const size_t before = receive_.size() - receiveHead_;
        ReadAvailable();
        if (carrierLost_) return Woke::Lost;
        if (receive_.size() - receiveHead_ > before) return Woke::Keys;
    }
    if ((polls[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        LoseCarrier();
        return Woke::Lost;
    }
    Woke woke = Woke::Nothing;
    if ((polls[0].revents & POLLOUT) != 0 && BufferedOutput() > 0) {
        // Room is no stall, even when the write that follows finds none.
        Progressed();
        ssize_t written = WritePending(SIZE_MAX);
        if (written > 0) {
            woke = Woke::Room;
        } else if (written < 0 && !Transient(errno)) {
            LoseCarrier();
            return Woke::Lost;
        }
    } else if (wantRoom && Stalled(startMs)) {
        return Woke::Lost;
    }
    for (size_t i = extraAt; i < count; ++i)
        if ((polls[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0) return Woke::Wake;
    return woke;
}

void DescriptorLine::FlushDownTo(size_t keep) {
    // What was written leaves the front of the buffer on every way out.
    struct Compactor {
        DescriptorLine* line;
        ~Compactor() { line->Compact(); }
    } compactor{this};
    // Once told to stop, the door is ending the call: no wait any more.
    while (!woken_ && !carrierLost_ && BufferedOutput() > keep)
        if (WaitForRoom({}, kRoomWaitSliceMs) == Woke::Wake) return;
}

uint8_t MissingLine::Start() {
    ReportLineProblem(problem_);
    return 0;
}

void ReportLineProblem(const std::string& text) {
    // The setting comes from the environment: its control bytes are made visible.
    std::string out = ConsoleEncode("\xFE DOOR_LINE: ") + ConsoleSafeText(text) + "\n";
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
}

bool DescriptorOpen(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) >= 0; }

void SetCloseOnExec(int fd) {
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace platform
