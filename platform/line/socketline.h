// The caller on an inherited, connected stream socket, raw bytes both ways
// (socket:N), and the same socket spoken as telnet (telnet:N).
#pragma once

#include <string>

#include "platform/line/descriptorline.h"

struct telnet_t;
union telnet_event_t;

namespace platform {

class SocketLine : public DescriptorLine {
public:
    // A socket's peer that takes nothing for two minutes is gone.
    static constexpr unsigned kStallLimitMs = 120 * 1000;

    SocketLine(int fd, int wakeFd) : DescriptorLine(wakeFd), fd_(fd) { SetStallLimit(kStallLimitMs); }

    uint8_t Start() override;
    void SetParameters(uint8_t) override {}
    void SetFlowControl(uint8_t) override {}
    // The socket stays open: the BBS gets its caller back.
    void Stop() override {}
    // Lowering DTR hangs up: shutdown, not close (the BBS owns the descriptor).
    void SetDtr(bool raise) override;
    bool CallerGone() const override { return callerGone_; }

protected:
    int fd_;
    bool callerGone_ = false;
};

class TelnetLine : public SocketLine {
public:
    TelnetLine(int fd, int wakeFd) : SocketLine(fd, wakeFd) { encodedByte_ = 0xFF; }
    ~TelnetLine() override;

    // Opens the line and offers the options that give a character-at-a-time,
    // 8-bit clean call: WILL ECHO, WILL SUPPRESS-GO-AHEAD, BINARY both ways.
    uint8_t Start() override;

protected:
    void Incoming(const uint8_t* data, size_t size) override;
    // Every byte but 255 goes out as it is, as the protocol sends it.
    void Outgoing(uint8_t byte) override;

private:
    static void OnEvent(telnet_t* telnet, telnet_event_t* event, void* self);
    void Data(const char* data, size_t size);

    telnet_t* telnet_ = nullptr;
    bool afterCr_ = false;
};

}  // namespace platform
