// A line for tests: the test queues the caller's bytes, drops the carrier
// at a chosen moment and reads back what the door sent and did.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/line/line.h"

namespace platform {

class FakeLine : public Line {
public:
    FakeLine() = default;

    // What Start answers: 0 means no driver.
    void SetHighestService(uint8_t service) { highestService_ = service; }
    // Queues bytes from the caller.
    void Push(std::string_view bytes) {
        for (char c : bytes) incoming_.push_back(static_cast<uint8_t>(c));
    }
    void SetCarrier(bool on) { carrier_ = on; }
    // The carrier drops when this many more bytes have been sent.
    void DropCarrierAfterSends(int count) { dropAfter_ = count; }
    // The output-empty bit reads false for this many more status calls.
    void SetBusyStatusCalls(int count) { busyStatusCalls_ = count; }

    // Everything sent, in order.
    const std::string& Sent() const { return sent_; }
    void ClearSent() { sent_.clear(); }
    // The services called, in order, other than send and status
    // ("start", "params 83", "flow FB", "receive", "dtr 1", "purge", "stop", "drain").
    const std::vector<std::string>& Calls() const { return calls_; }
    // Every call of any service, status and send included.
    size_t ServiceCalls() const { return serviceCalls_; }
    size_t StatusCalls() const { return statusCalls_; }
    size_t Pending() const { return incoming_.size(); }
    bool Dtr() const { return dtr_; }

    uint8_t Start() override;
    void SetParameters(uint8_t parameterByte) override;
    void SetFlowControl(uint8_t mask) override;
    uint16_t Send(uint8_t byte) override;
    uint8_t Receive() override;
    uint16_t Status() override;
    void Stop() override;
    void SetDtr(bool raise) override;
    void PurgeOutput() override;
    void Drain() override;

private:
    void Log(std::string call);

    uint8_t highestService_ = 0x1B;
    std::deque<uint8_t> incoming_;
    bool carrier_ = true;
    int dropAfter_ = -1;
    int busyStatusCalls_ = 0;
    bool dtr_ = true;
    std::string sent_;
    std::vector<std::string> calls_;
    size_t serviceCalls_ = 0;
    size_t statusCalls_ = 0;
};

}  // namespace platform
