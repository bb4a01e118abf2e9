// A scripted telnet caller for the benchmarks: connects over loopback,
// answers the protocol with libtelnet, keeps the data bytes, and presses
// Space at each page prompt.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <libtelnet.h>

#include <chrono>
#include <string>

#include "tests/support/loopback.h"

namespace bench {

using Clock = std::chrono::steady_clock;

// A caller's connection to 127.0.0.1:port, sending at once (TCP_NODELAY).
inline int ConnectLoopback(int port) {
    const int fd = testsupport::ConnectLoopback(port);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

struct TelnetCaller {
    int fd = -1;
    telnet_t* telnet = nullptr;
    std::string data;
    int promptsAnswered = 0;
    bool ended = false;
    // The time Space was pressed, and the first byte after it.
    Clock::time_point pressedAt;
    bool waitingForNextPage = false;
    std::vector<double> latenciesMs;
    // The door draws this caller's screen as a UTF-8 VT terminal's: pictures
    // of changes, not the page's text in order. A prompt is then the end of
    // a picture: data since the last Space, then a quiet spell.
    bool utf8 = false;
    // A code page 437 caller that also waits for the quiet spell, so that
    // both kinds press Space at a door that sleeps in its key wait.
    bool waitQuiet = false;
    static constexpr double kQuietMs = 30;
    Clock::time_point lastData;
    bool dataSinceAnswer = false;

    explicit TelnetCaller(int socket) : fd(socket) {
        static const telnet_telopt_t options[] = {{TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
                                                  {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
                                                  {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
                                                  {-1, 0, 0}};
        telnet = telnet_init(options, &TelnetCaller::OnEvent, 0, this);
    }
    ~TelnetCaller() {
        if (telnet) telnet_free(telnet);
        if (fd >= 0) close(fd);
    }
    int Prompts() const {
        if (utf8) return promptsAnswered + (AtPrompt() ? 1 : 0);
        int count = 0;
        for (size_t a = data.find("you have to press"); a != std::string::npos; a = data.find("you have to press", a + 1))
            ++count;
        return count;
    }
    // Reads what is there; presses Space once a prompt has fully arrived.
    void Readable(bool answerPrompts = true) {
        char buffer[16384];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            ended = true;
            return;
        }
        if (waitingForNextPage) {
            latenciesMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - pressedAt).count());
            waitingForNextPage = false;
        }
        lastData = Clock::now();
        dataSinceAnswer = true;
        telnet_recv(telnet, buffer, static_cast<size_t>(n));
        if (answerPrompts) AnswerPrompt();
    }
    bool AtPrompt() const {
        if (utf8)
            return !ended && dataSinceAnswer && promptsAnswered < 2 &&
                   std::chrono::duration<double, std::milli>(Clock::now() - lastData).count() >= kQuietMs;
        // The prompt line has ended (LF CR) and nothing came after it yet.
        return Prompts() > promptsAnswered && data.ends_with("\n\r") &&
               (!waitQuiet || std::chrono::duration<double, std::milli>(Clock::now() - lastData).count() >= kQuietMs);
    }
    void AnswerPrompt() {
        if (!AtPrompt() || promptsAnswered >= 2) return;
        ++promptsAnswered;
        dataSinceAnswer = false;
        pressedAt = Clock::now();
        waitingForNextPage = true;
        telnet_send(telnet, " ", 1);
    }
    static void OnEvent(telnet_t*, telnet_event_t* event, void* self) {
        auto* caller = static_cast<TelnetCaller*>(self);
        if (event->type == TELNET_EV_DATA) caller->data.append(event->data.buffer, event->data.size);
        if (event->type == TELNET_EV_SEND) {
            ssize_t ignored = send(caller->fd, event->data.buffer, event->data.size, MSG_NOSIGNAL);
            (void)ignored;
        }
    }
};

}  // namespace bench
