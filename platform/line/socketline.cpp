#include "platform/line/socketline.h"

#include <sys/socket.h>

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
    {-1, 0, 0},
};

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
        callerGone_ = errno == ENOTCONN;
        ReportLineProblem(name + " is not connected (" + std::strerror(errno) + ")");
        return 0;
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
    return highest;
}

void TelnetLine::Incoming(const uint8_t* data, size_t size) {
    if (telnet_ != nullptr) telnet_recv(telnet_, reinterpret_cast<const char*>(data), size);
}

void TelnetLine::Outgoing(uint8_t byte) {
    // The protocol doubles a 0xFF byte.
    if (telnet_ != nullptr) telnet_send(telnet_, reinterpret_cast<const char*>(&byte), 1);
}

void TelnetLine::OnEvent(telnet_t*, telnet_event_t* event, void* self) {
    auto* line = static_cast<TelnetLine*>(self);
    switch (event->type) {
        case TELNET_EV_DATA:
            line->Data(event->data.buffer, event->data.size);
            break;
        case TELNET_EV_SEND:
            // Data bytes are held to the buffer's size by Send; replies of the
            // protocol itself are not, within the buffer's slack.
            line->Queue(reinterpret_cast<const uint8_t*>(event->data.buffer), event->data.size);
            break;
        default:
            // Commands, negotiation and subnegotiation are answered by the
            // option table or dropped; none of them is a key.
            break;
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
