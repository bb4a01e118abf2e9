// A telnet client that answers the door's questions about the terminal as
// a script says: a TERMINAL-TYPE answer (or a list a terminal goes through
// when asked again), a window size, a refusal of both, or no answer at all.
// It runs on its own thread on the caller's end of a connection and keeps
// the door's data bytes.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <libtelnet.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace linetest {

struct TerminalScript {
    enum class Mode { Answers, Refuses, Silent } mode = Mode::Answers;
    // The payloads after IS, one per question (the last repeats); none:
    // the terminal refuses TERMINAL-TYPE only.
    std::vector<std::string> types;
    // The NAWS payload's four bytes (columns, rows; 255 is doubled on the
    // way); none: the terminal refuses NAWS.
    std::optional<std::string> size;
};

inline std::string NawsBytes(unsigned columns, unsigned rows) {
    return {static_cast<char>(columns >> 8), static_cast<char>(columns & 0xFF), static_cast<char>(rows >> 8),
            static_cast<char>(rows & 0xFF)};
}

class ScriptedTerminal {
public:
    ScriptedTerminal(int fd, TerminalScript script) : fd_(fd), script_(std::move(script)) {
        const bool answers = script_.mode == TerminalScript::Mode::Answers;
        const unsigned char type = answers && !script_.types.empty() ? TELNET_WILL : TELNET_WONT;
        const unsigned char naws = answers && script_.size ? TELNET_WILL : TELNET_WONT;
        options_ = {{TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
                    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
                    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
                    {TELNET_TELOPT_TTYPE, type, TELNET_DONT},
                    {TELNET_TELOPT_NAWS, naws, TELNET_DONT},
                    {-1, 0, 0}};
        telnet_ = telnet_init(options_.data(), &ScriptedTerminal::OnEvent, 0, this);
        thread_ = std::thread([this] { Run(); });
    }
    ~ScriptedTerminal() {
        Stop();
        telnet_free(telnet_);
    }
    ScriptedTerminal(const ScriptedTerminal&) = delete;
    ScriptedTerminal& operator=(const ScriptedTerminal&) = delete;

    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // Bytes as the terminal sends them (telnet-encoded by the caller).
    void SendRaw(const std::string& bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        Write(bytes);
    }
    // Keys go out in every mode (a silent terminal answers no question).
    void Key(const std::string& bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        keys_ = true;
        telnet_send(telnet_, bytes.data(), bytes.size());
        keys_ = false;
    }
    void Resize(unsigned columns, unsigned rows) {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::string payload = NawsBytes(columns, rows);
        telnet_subnegotiation(telnet_, TELNET_TELOPT_NAWS, payload.data(), payload.size());
    }
    std::string Data() {
        std::lock_guard<std::mutex> lock(mutex_);
        return data_;
    }
    int TypeQuestions() const { return typeQuestions_; }
    // When the first data byte from the door came.
    std::optional<std::chrono::steady_clock::time_point> FirstData() {
        std::lock_guard<std::mutex> lock(mutex_);
        return firstData_;
    }
    bool Ended() const { return ended_; }

private:
    void Run() {
        while (!stop_ && !ended_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0) continue;
            char buffer[65536];
            ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0) {
                ended_ = true;
                break;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            telnet_recv(telnet_, buffer, static_cast<size_t>(n));
        }
    }
    void Write(const std::string& bytes) {
        if (script_.mode == TerminalScript::Mode::Silent && !keys_) return;
        if (send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) {
        }
    }
    static void OnEvent(telnet_t* telnet, telnet_event_t* event, void* self) {
        auto* t = static_cast<ScriptedTerminal*>(self);
        switch (event->type) {
            case TELNET_EV_DATA:
                if (!t->firstData_) t->firstData_ = std::chrono::steady_clock::now();
                t->data_.append(event->data.buffer, event->data.size);
                break;
            case TELNET_EV_SEND:
                t->Write(std::string(event->data.buffer, event->data.size));
                break;
            case TELNET_EV_DO:
                if (event->neg.telopt == TELNET_TELOPT_NAWS && t->script_.size)
                    telnet_subnegotiation(telnet, TELNET_TELOPT_NAWS, t->script_.size->data(), t->script_.size->size());
                break;
            case TELNET_EV_SUBNEGOTIATION:
                if (event->sub.telopt == TELNET_TELOPT_TTYPE && event->sub.size >= 1 &&
                    event->sub.buffer[0] == TELNET_TTYPE_SEND && !t->script_.types.empty()) {
                    const size_t at = std::min<size_t>(t->typeQuestions_, t->script_.types.size() - 1);
                    ++t->typeQuestions_;
                    const std::string payload = std::string(1, char(TELNET_TTYPE_IS)) + t->script_.types[at];
                    telnet_subnegotiation(telnet, TELNET_TELOPT_TTYPE, payload.data(), payload.size());
                }
                break;
            default:
                break;
        }
    }

    int fd_;
    TerminalScript script_;
    std::vector<telnet_telopt_t> options_;
    telnet_t* telnet_ = nullptr;
    std::mutex mutex_;
    bool keys_ = false;
    std::string data_;
    std::optional<std::chrono::steady_clock::time_point> firstData_;
    std::atomic<int> typeQuestions_{0};
    std::atomic<bool> stop_{false}, ended_{false};
    std::thread thread_;
};

}  // namespace linetest
