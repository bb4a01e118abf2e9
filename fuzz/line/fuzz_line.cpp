// The caller's telnet line under a caller's bytes and the door's output at
// once. The input is a script: the caller sends bytes (option storms,
// subnegotiations, doubled 255s, CR NUL come from the seeds), the door sends
// text and asks the line, reads keys and purges; the caller reads in bursts
// of the script's sizes while the line waits, or stops reading. At the end
// the caller reads everything. What reached the wire must decode to the text
// the door sent (or, after a purge or a lost carrier, to a part of it in
// order), with no command cut in two and no command in the text.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/line/socketline.h"
#include "tests/support/fakeclock.h"
#include "tests/support/telnetwire.h"

namespace {

struct Script {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool Done() const { return at >= size; }
    uint8_t Next() { return at < size ? data[at++] : 0; }
};

// Reads at most `limit` bytes that the door's end has sent, without waiting.
void ReadBurst(int fd, size_t limit, std::string& wire) {
    char buffer[4096];
    while (limit > 0) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) return;
        const ssize_t n = read(fd, buffer, std::min(limit, sizeof buffer));
        if (n <= 0) return;
        wire.append(buffer, size_t(n));
        limit -= size_t(n);
    }
}

// Whether `part` is `whole` with pieces left out.
bool InOrder(const std::string& part, const std::string& whole) {
    size_t at = 0;
    for (char c : part) {
        at = whole.find(c, at);
        if (at == std::string::npos) return false;
        ++at;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    const int door = fds[0], caller = fds[1];
    int small = 4096;
    setsockopt(door, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(caller, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::string wire;
    std::string text;
    bool cut = false, lost = false;
    {
        platform::FakeClock clock;
        platform::TelnetLine line(door, -1);
        line.UseClock(clock);
        Script script{data, size};
        // What the caller reads at each of the line's waits: the script's
        // burst size, or nothing once it has stopped reading.
        size_t burst = 512;
        clock.OnWait([&] { ReadBurst(caller, burst, wire); });
        // The terminal refuses to say its type and size: the line starts at once.
        (void)!write(caller, "\xff\xfc\x18\xff\xfc\x1f", 6);
        if (line.Start() == 0) {
            close(door);
            close(caller);
            return 0;
        }
        while (!script.Done() && !line.CarrierLost()) {
            const uint8_t op = script.Next();
            const size_t length = script.Next();
            switch (op % 8) {
                case 0:
                case 1: {
                    // The caller sends bytes, as far as its socket takes
                    // them; a flood sends them many times over.
                    const size_t times = op % 8 == 1 ? size_t(script.Next()) * 4 + 1 : 1;
                    std::string bytes;
                    for (size_t i = 0; i < length && !script.Done(); ++i) bytes += char(script.Next());
                    std::string all;
                    for (size_t i = 0; i < times; ++i) all += bytes;
                    (void)!send(caller, all.data(), all.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
                    break;
                }
                case 2:
                case 3: {
                    // The door sends text: a run, or byte by byte.
                    std::string bytes;
                    for (size_t i = 0; i < length && !script.Done(); ++i) bytes += char(script.Next());
                    const auto* run = reinterpret_cast<const uint8_t*>(bytes.data());
                    size_t sent = 0;
                    uint16_t status = platform::Line::kCarrierDetect;
                    if (op % 8 == 2) {
                        while (sent < bytes.size() && (status & platform::Line::kCarrierDetect) != 0)
                            sent += line.SendRun(run + sent, bytes.size() - sent, status);
                    } else {
                        while (sent < bytes.size() && (status & platform::Line::kCarrierDetect) != 0)
                            status = line.Send(run[sent++]);
                    }
                    text.append(bytes, 0, sent);
                    if ((status & platform::Line::kCarrierDetect) == 0) cut = true;
                    break;
                }
                case 4:
                    line.Status();
                    break;
                case 5:
                    for (size_t i = 0; i < length && (line.Status() & platform::Line::kDataWaiting) != 0; ++i)
                        line.Receive();
                    break;
                case 6:
                    line.PurgeOutput();
                    cut = true;
                    break;
                case 7:
                    // The caller reads in bursts of this size from now on;
                    // 0: it stops reading.
                    burst = length * 64;
                    ReadBurst(caller, burst, wire);
                    break;
            }
        }
        // The caller reads everything now; the door lets go of what it holds.
        burst = SIZE_MAX;
        line.Drain();
        lost = line.CarrierLost();
        shutdown(door, SHUT_WR);
        ReadBurst(caller, SIZE_MAX, wire);
    }
    close(door);
    close(caller);

    // A lost carrier may cut what was on its way; nothing else may.
    const testsupport::TelnetWire decoded = testsupport::DecodeTelnetWire(wire);
    if (decoded.endsInsideCommand && !lost) std::abort();
    if (decoded.otherCommands != 0) std::abort();
    if (cut || lost ? !InOrder(decoded.data, text) : decoded.data != text) std::abort();
    return 0;
}
