/*
 * Plays the line in memory, with a queue for the caller's bytes and a string for what was sent.
 * Send and Status build the same three status bits from the carrier, the queue and the busy count,
 * but only Status counts the busy calls down.
 */
#include "tests/support/fakeline.h"

#include <cstdio>

namespace platform {

namespace {
std::string Hex(uint8_t v) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", v);
    return text;
}
}  // namespace

void FakeLine::Log(std::string call) {
    ++serviceCalls_;
    calls_.push_back(std::move(call));
}

uint8_t FakeLine::Start() {
    Log("start");
    return highestService_;
}

void FakeLine::SetParameters(uint8_t parameterByte) { Log("params " + Hex(parameterByte)); }

void FakeLine::SetFlowControl(uint8_t mask) { Log("flow " + Hex(mask)); }

uint16_t FakeLine::Send(uint8_t byte) {
    ++serviceCalls_;
    // Without a carrier the byte is lost and the countdown stands still.
    if (carrier_) {
        sent_.push_back(static_cast<char>(byte));
        // With a count of 2 the second byte is still kept, but the status returned for it already
        // lacks the carrier bit.
        if (dropAfter_ > 0 && --dropAfter_ == 0) {
            carrier_ = false;
            dropAfter_ = -1;
        }
    }
    // The status after the byte, as the send service answers it.
    uint16_t status = 0;
    if (carrier_) status |= kCarrierDetect;
    if (!incoming_.empty()) status |= kDataWaiting;
    if (busyStatusCalls_ == 0) status |= kOutputEmpty;
    return status;
}

uint8_t FakeLine::Receive() {
    Log("receive");
    // An empty queue reads like a queued zero byte; only kDataWaiting tells them apart.
    if (incoming_.empty()) return 0;
    uint8_t b = incoming_.front();
    incoming_.pop_front();
    return b;
}

uint16_t FakeLine::Status() {
    ++serviceCalls_;
    ++statusCalls_;
    uint16_t status = 0;
    if (carrier_) status |= kCarrierDetect;
    if (!incoming_.empty()) status |= kDataWaiting;
    if (busyStatusCalls_ > 0)
        --busyStatusCalls_;
    else
        status |= kOutputEmpty;
    return status;
}

void FakeLine::Stop() { Log("stop"); }

void FakeLine::SetDtr(bool raise) {
    // Lowering DTR leaves carrier_ as it is.
    dtr_ = raise;
    Log(raise ? "dtr 1" : "dtr 0");
}

void FakeLine::PurgeOutput() { Log("purge"); }

void FakeLine::Drain() { Log("drain"); }

}  // namespace platform
