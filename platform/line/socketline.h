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
    // The caller hung up before the door started: the line started without
    // a carrier.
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
    // 8-bit clean call: WILL ECHO, WILL SUPPRESS-GO-AHEAD, BINARY both ways;
    // asks for the terminal's type and window size (DO TERMINAL-TYPE, DO
    // NAWS) and waits for the answers, no longer than kNegotiationWaitMs.
    uint8_t Start() override;
    // The first TERMINAL-TYPE answer during Start: printable ASCII only, cut
    // at a NUL, at most kTerminalTypeLimit bytes; empty when none came.
    std::string TerminalType() const override { return terminalType_; }
    // The last NAWS size; false when none came, or one that said 0.
    bool WindowSize(unsigned& columns, unsigned& rows) const override;

    // How long Start waits for a terminal that does not answer: page 1 is
    // never held up by more than 200 ms.
    static constexpr unsigned kNegotiationWaitMs = 190;
    // A terminal type is a short name (40 characters at most by the protocol).
    static constexpr size_t kTerminalTypeLimit = 40;
    // A window size beyond this (65535 x 65535) is taken as this.
    static constexpr unsigned kWindowLimit = 1000;
    // What is kept of a subnegotiation's payload; the rest, up to IAC SE, is
    // dropped before the protocol's parser sees it (whose own buffer ends at
    // 16 KB, after which it would hand the rest on as data).
    static constexpr size_t kSubnegotiationLimit = 1024;

protected:
    void Incoming(const uint8_t* data, size_t size) override;
    // Every byte but 255 goes out as it is, as the protocol sends it.
    void Outgoing(uint8_t byte) override;

private:
    static void OnEvent(telnet_t* telnet, telnet_event_t* event, void* self);
    void Data(const char* data, size_t size);
    void Subnegotiation(int option, const uint8_t* data, size_t size);
    // The caller will not do the option (WONT).
    void Refused(int option);
    // Appends to out what of the caller's byte goes on to the parser.
    void Frame(uint8_t byte, std::string& out);
    // Start's wait for the terminal's answers.
    void AwaitAnswers();
    // Whether both questions of Start have their answers (or refusals).
    bool Answered() const { return typeAnswered_ && sizeAnswered_; }

    telnet_t* telnet_ = nullptr;
    // Outgoing is encoding a byte of the text (not answering the caller).
    bool encoding_ = false;
    bool afterCr_ = false;
    // Where the caller's stream is in the protocol's framing, as far as the
    // subnegotiation limit needs to know.
    enum class Framing { Data, Command, Option, SubOption, Sub, SubCommand } frame_ = Framing::Data;
    size_t subnegotiationSize_ = 0;
    uint8_t command_ = 0;  // the last WILL, WONT, DO or DONT
    std::string toParser_;
    bool starting_ = false;
    bool typeAnswered_ = false, sizeAnswered_ = false;
    std::string terminalType_;
    bool sizeKnown_ = false;
    unsigned columns_ = 0, rows_ = 0;
};

}  // namespace platform
