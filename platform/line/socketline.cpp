#include "platform/line/socketline.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <libtelnet.h>

namespace platform {

namespace {

// What the door does (us) and lets the caller do (him); every other option
// is refused.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};

constexpr uint8_t kIac = 255;

}  // namespace

uint8_t SocketLine::Start() {
    const std::string name = "descriptor " + std::to_string(fd_);
    if (!DescriptorOpen(fd_)) {
        ReportLineProblem(name + " is not open");
        return 0;
    }
    int type = 0;
    socklen_t length = sizeof type;
    if (getsockopt(fd_, SOL_SOCKET, SO_TYPE, &type, &length) != 0) {
        ReportLineProblem(name + " is not a socket");
        return 0;
    }
    if (type != SOCK_STREAM) {
        ReportLineProblem(name + " is not a stream socket");
        return 0;
    }
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    if (getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
        ReportLineProblem(name + " is not connected (" + std::strerror(errno) + ")");
        if (errno != ENOTCONN) return 0;
        // The caller hung up before the door started: the driver is there,
        // without a carrier, and the call ends at its first carrier test.
        callerGone_ = true;
        LoseCarrier();
        return kHighestService;
    }
    SetCloseOnExec(fd_);
    UseDescriptors(fd_, fd_);
    return kHighestService;
}

void SocketLine::SetDtr(bool raise) {
    if (raise || CarrierLost()) return;
    shutdown(fd_, SHUT_RDWR);
    LoseCarrier();
}

TelnetLine::~TelnetLine() {
    if (telnet_ != nullptr) telnet_free(telnet_);
}

uint8_t TelnetLine::Start() {
    uint8_t highest = SocketLine::Start();
    if (highest == 0) return 0;
    telnet_ = telnet_init(kOptions, &TelnetLine::OnEvent, 0, this);
    if (telnet_ == nullptr) {
        ReportLineProblem("no memory for the telnet protocol");
        return 0;
    }
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_TTYPE);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_NAWS);
    starting_ = true;
    AwaitAnswers();
    starting_ = false;
    return highest;
}

void TelnetLine::AwaitAnswers() {
    // The terminal's type decides how the door speaks to it, so the call
    // waits for it here, briefly: a refusal goes on at once, silence after
    // kNegotiationWaitMs. Keys typed meanwhile are kept as keys.
    const uint64_t deadline = Now() + kNegotiationWaitMs;
    for (;;) {
        // Writes what waits as far as the socket takes it now and reads what
        // came; the answers arrive through OnEvent. Nothing here waits past
        // the deadline, not even for room to send.
        Status();
        if (Answered() || CarrierLost() || Woken()) return;
        const uint64_t now = Now();
        if (now >= deadline) return;
        const short events = static_cast<short>(POLLIN | (BufferedOutput() > 0 ? POLLOUT : 0));
        pollfd polls[2] = {{InFd(), events, 0}, {WakeFd(), POLLIN, 0}};
        const std::span<pollfd> waited(polls, WakeFd() >= 0 ? 2 : 1);
        if (PollOnClock(waited, static_cast<int>(deadline - now)) < 0 && errno != EINTR) return;
    }
}

bool TelnetLine::WindowSize(unsigned& columns, unsigned& rows) const {
    if (!sizeKnown_) return false;
    columns = columns_;
    rows = rows_;
    return true;
}

void TelnetLine::Incoming(const uint8_t* data, size_t size) {
    if (telnet_ == nullptr) return;
    toParser_.clear();
    for (size_t i = 0; i < size; ++i) Frame(data[i], toParser_);
    if (!toParser_.empty()) telnet_recv(telnet_, toParser_.data(), toParser_.size());
}

void TelnetLine::Frame(uint8_t byte, std::string& out) {
    // Follows the framing as the parser does, to cut a subnegotiation's
    // payload at kSubnegotiationLimit: the parser's own limit would turn the
    // rest of it into keys.
    switch (frame_) {
        case Framing::Data:
            out += static_cast<char>(byte);
            if (byte == kIac) frame_ = Framing::Command;
            break;
        case Framing::Command:
            out += static_cast<char>(byte);
            if (byte == TELNET_SB)
                frame_ = Framing::SubOption;
            else if (byte >= TELNET_WILL && byte <= TELNET_DONT)
                frame_ = Framing::Option, command_ = byte;
            else
                frame_ = Framing::Data;  // a doubled 255 or a command of its own
            break;
        case Framing::Option:
            out += static_cast<char>(byte);
            frame_ = Framing::Data;
            // A refusal of what the door asked: the parser reports none
            // while the question is open.
            if (command_ == TELNET_WONT) Refused(byte);
            break;
        case Framing::SubOption:
            out += static_cast<char>(byte);
            subnegotiationSize_ = 0;
            frame_ = Framing::Sub;
            break;
        case Framing::Sub:
            // An IAC is held until the next byte says whether it is payload.
            if (byte == kIac) {
                frame_ = Framing::SubCommand;
            } else if (subnegotiationSize_ < kSubnegotiationLimit) {
                ++subnegotiationSize_;
                out += static_cast<char>(byte);
            }
            break;
        case Framing::SubCommand:
            if (byte == kIac) {
                // A doubled 255 in the payload.
                frame_ = Framing::Sub;
                if (subnegotiationSize_ < kSubnegotiationLimit) {
                    ++subnegotiationSize_;
                    out += "\xff\xff";
                }
            } else if (byte == TELNET_SE) {
                out += static_cast<char>(kIac);
                out += static_cast<char>(byte);
                frame_ = Framing::Data;
            } else {
                // The parser ends the subnegotiation there and takes the byte
                // as the command after IAC.
                out += static_cast<char>(kIac);
                frame_ = Framing::Command;
                Frame(byte, out);
            }
            break;
    }
}

void TelnetLine::Outgoing(uint8_t byte) {
    // The protocol doubles a 0xFF byte; what it hands back meanwhile is text.
    if (telnet_ == nullptr) return;
    encoding_ = true;
    telnet_send(telnet_, reinterpret_cast<const char*>(&byte), 1);
    encoding_ = false;
}

void TelnetLine::OnEvent(telnet_t*, telnet_event_t* event, void* self) {
    auto* line = static_cast<TelnetLine*>(self);
    switch (event->type) {
        case TELNET_EV_DATA:
            line->Data(event->data.buffer, event->data.size);
            break;
        case TELNET_EV_WILL:
            // The terminal will say its type: ask it (only while starting,
            // since a later answer is not taken).
            if (event->neg.telopt == TELNET_TELOPT_TTYPE && line->starting_) telnet_ttype_send(line->telnet_);
            break;
        case TELNET_EV_WONT:
            line->Refused(event->neg.telopt);
            break;
        case TELNET_EV_SUBNEGOTIATION:
            line->Subnegotiation(event->sub.telopt, reinterpret_cast<const uint8_t*>(event->sub.buffer),
                                 event->sub.size);
            break;
        case TELNET_EV_SEND:
            // The door's text, encoded (held to the buffer's size by Send),
            // or a reply of the protocol itself, which waits on its own.
            if (line->encoding_)
                line->QueueText(reinterpret_cast<const uint8_t*>(event->data.buffer), event->data.size);
            else
                line->QueueReply(reinterpret_cast<const uint8_t*>(event->data.buffer), event->data.size);
            break;
        default:
            // Commands, negotiation and subnegotiation are answered by the
            // option table or dropped; none of them is a key.
            break;
    }
}

void TelnetLine::Refused(int option) {
    if (option == TELNET_TELOPT_TTYPE) typeAnswered_ = true;
    if (option == TELNET_TELOPT_NAWS) {
        sizeAnswered_ = true;
        sizeKnown_ = false;
    }
}

void TelnetLine::Subnegotiation(int option, const uint8_t* data, size_t size) {
    if (option == TELNET_TELOPT_TTYPE && size >= 1 && data[0] == TELNET_TTYPE_IS) {
        // The first answer while the line starts is the terminal's own
        // choice; a terminal that goes on through a list of names (asked
        // again) is not asked again.
        if (!starting_ || typeAnswered_) return;
        typeAnswered_ = true;
        // A name of printable ASCII, ended by a NUL if one is there, and short.
        for (size_t i = 1; i < size && data[i] != 0 && terminalType_.size() < kTerminalTypeLimit; ++i)
            if (data[i] > ' ' && data[i] < 0x7F) terminalType_ += static_cast<char>(data[i]);
    } else if (option == TELNET_TELOPT_NAWS) {
        // A size that is not two 16-bit numbers says nothing (the last one
        // told stays), but it is the terminal's answer.
        sizeAnswered_ = true;
        if (size != 4) return;
        // Columns and rows; 0 means the terminal does not know.
        const unsigned columns = (unsigned{data[0]} << 8) | data[1];
        const unsigned rows = (unsigned{data[2]} << 8) | data[3];
        sizeAnswered_ = true;
        sizeKnown_ = columns != 0 && rows != 0;
        columns_ = sizeKnown_ ? std::min(columns, kWindowLimit) : 0;
        rows_ = sizeKnown_ ? std::min(rows, kWindowLimit) : 0;
    }
}

void TelnetLine::Data(const char* data, size_t size) {
    // CR NUL and CR LF from the caller are one CR (the Enter key).
    for (size_t i = 0; i < size; ++i) {
        uint8_t c = static_cast<uint8_t>(data[i]);
        if (afterCr_ && (c == 0 || c == '\n')) {
            afterCr_ = false;
            continue;
        }
        afterCr_ = c == '\r';
        Deliver(&c, 1);
    }
}

}  // namespace platform
