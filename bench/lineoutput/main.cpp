// The output path to a remote caller against the local screen alone: 1 MB
// of ANSI art through WriteBoth to a caller on a TCP socket over loopback, then the same text
// to the local screen only, in one run; and how many send calls the line
// made for it; and the same art to a telnet caller whose terminal is a
// UTF-8 VT one (the caller's screen modelled and drawn in VT sequences)
// beside a code page 437 one, with the bytes each got.
//
//   lineoutput [MEGABYTES]    (default 1)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "doorlayer/call/callclock.h"
#include "doorlayer/screen/callerscreen.h"
#include "doorlayer/devices.h"
#include "doorlayer/layer.h"
#include "doorlayer/line/output.h"
#include "doorlayer/line/port.h"
#include "doorlayer/files/systemfiles.h"
#include "platform/clock/realclock.h"
#include "platform/line/socketline.h"
#include "platform/terminal/screen.h"
#include "tests/support/loopback.h"
#include "doorlayer/state.h"

namespace {

// ANSI art: colour changes, cursor moves and code page 437 blocks, in
// lines of 79 characters.
std::vector<common::ShortString> AnsiArt(size_t bytes) {
    std::vector<common::ShortString> pieces;
    size_t total = 0;
    unsigned seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    const char blocks[] = {char(0xDB), char(0xDC), char(0xDF), char(0xB0), char(0xB1), char(0xB2), ' '};
    while (total < bytes) {
        std::string line;
        if (next() % 8 == 0) line += "\x1b[" + std::to_string(1 + next() % 24) + ";1H";
        int column = 0;
        while (column < 79) {
            line += "\x1b[" + std::to_string(next() % 2) + ";" + std::to_string(30 + next() % 8) + ";" +
                    std::to_string(40 + next() % 8) + "m";
            int run = 1 + int(next() % 12);
            for (int i = 0; i < run && column < 79; ++i, ++column) line += blocks[next() % sizeof blocks];
        }
        line += "\n\r";
        for (size_t at = 0; at < line.size(); at += 255) {
            pieces.emplace_back(std::string_view(line).substr(at, 255));
            total += pieces.back().size();
        }
    }
    return pieces;
}

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const double megabytes = argc > 1 ? std::atof(argv[1]) : 1.0;
    if (megabytes <= 0) {
        std::fprintf(stderr, "usage: lineoutput [MEGABYTES]\n");
        return 2;
    }
    const size_t bytes = static_cast<size_t>(megabytes * 1024 * 1024);
    const std::vector<common::ShortString> art = AnsiArt(bytes);
    size_t artBytes = 0;
    for (const auto& piece : art) artBytes += piece.size();

    using namespace doorlayer;
    platform::TextScreen screen;
    platform::RealClock clock;
    devices.screen = &screen;
    devices.clock = &clock;
    StartDoorLayer();
    state.call.MinutesLeft = 30000;

    // One run to a caller on a socket, read as fast as it comes: seconds,
    // and the line's send calls.
    auto remoteRun = [&](bool tcp, bool telnet, uint64_t& sends, bool utf8 = false, size_t* got = nullptr) {
        int fds[2];
        if (tcp ? !testsupport::LoopbackPair(fds[0], fds[1], false) : socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::exit(1);
        size_t received = 0;
        std::thread caller([&] {
            std::vector<char> buffer(65536);
            ssize_t n;
            while ((n = read(fds[1], buffer.data(), buffer.size())) > 0) received += size_t(n);
        });
        std::unique_ptr<platform::SocketLine> line;
        if (telnet)
            line = std::make_unique<platform::TelnetLine>(fds[0], -1);
        else
            line = std::make_unique<platform::SocketLine>(fds[0], -1);
        platform::SocketLine* socketLine = line.get();
        std::unique_ptr<CallerTerminalLine> terminal;
        if (utf8) {
            TerminalFacts facts;
            facts.setting = TerminalSetting::Utf8;
            terminal = std::make_unique<CallerTerminalLine>(std::move(line), facts, &clock);
            devices.line = terminal.get();
        } else {
            devices.line = line.get();
        }
        state.files.Modem.SetComPort(1);
        // The call's start (a telnet line's negotiation waits for a client
        // that never answers) is not output: the clock starts after it.
        StartPort(38400);
        auto start = std::chrono::steady_clock::now();
        for (const auto& piece : art) WriteBoth(piece);
        DrainLine();
        shutdown(fds[0], SHUT_WR);
        caller.join();
        double seconds = Seconds(start);
        sends = socketLine->Counters().writes;
        if (got) *got = received;
        if (!telnet && received != artBytes) std::fprintf(stderr, "caller got %zu of %zu bytes\n", received, artBytes);
        state.port.LocalMode = true;
        devices.line = nullptr;
        terminal.reset();
        line.reset();
        close(fds[0]);
        close(fds[1]);
        return seconds;
    };

    double bestLocal = 1e9, bestPair = 1e9, bestTcp = 1e9, bestTelnet = 1e9;
    // For profiling one side alone: LINEOUTPUT_ONLY=local, pair or tcp.
    const std::string only = std::getenv("LINEOUTPUT_ONLY") ? std::getenv("LINEOUTPUT_ONLY") : "";
    uint64_t pairSends = 0, tcpSends = 0, telnetSends = 0, cp437Sends = 0, utf8Sends = 0;
    double bestCp437 = 1e9, bestUtf8 = 1e9;
    size_t cp437Bytes = 0, utf8Bytes = 0;
    for (int round = 0; round < 10; ++round) {
        if (only.empty() || only == "local") {
            state.port.LocalMode = true;
            devices.line = nullptr;
            auto start = std::chrono::steady_clock::now();
            for (const auto& piece : art) WriteBoth(piece);
            bestLocal = std::min(bestLocal, Seconds(start));
        }
        if (only.empty() || only == "pair") bestPair = std::min(bestPair, remoteRun(false, false, pairSends));
        if (only.empty() || only == "tcp") bestTcp = std::min(bestTcp, remoteRun(true, false, tcpSends));
        if (only.empty() || only == "telnet") bestTelnet = std::min(bestTelnet, remoteRun(true, true, telnetSends));
        if (only.empty() || only == "kinds") {
            bestCp437 = std::min(bestCp437, remoteRun(true, true, cp437Sends, false, &cp437Bytes));
            bestUtf8 = std::min(bestUtf8, remoteRun(true, true, utf8Sends, true, &utf8Bytes));
        }
    }
    const double mb = artBytes / (1024.0 * 1024.0);
    std::printf("ANSI art through WriteBoth: %.2f MB, best of 10 runs each\n", mb);
    std::printf("  local screen only:                               %.4f s, %6.1f MB/s\n", bestLocal, mb / bestLocal);
    std::printf("  caller on a socketpair (and the local screen):   %.4f s, %6.1f MB/s, %.2f of the local-only rate\n",
                bestPair, mb / bestPair, bestLocal / bestPair);
    std::printf("  caller on loopback TCP (and the local screen):   %.4f s, %6.1f MB/s, %.2f of the local-only rate\n",
                bestTcp, mb / bestTcp, bestLocal / bestTcp);
    std::printf("  telnet caller on loopback TCP (and the local screen): %.4f s, %6.1f MB/s, %.2f of the local-only rate\n",
                bestTelnet, mb / bestTelnet, bestLocal / bestTelnet);
    std::printf("  (goal: at least 0.6 of the local-only rate)\n");
    std::printf("  send calls: socketpair %llu (%.3f a kilobyte), TCP %llu (%.3f a kilobyte) (goal: at most 1 a kilobyte)\n",
                static_cast<unsigned long long>(pairSends), pairSends / (artBytes / 1024.0),
                static_cast<unsigned long long>(tcpSends), tcpSends / (artBytes / 1024.0));
    std::printf("Terminal kinds, the same art to a telnet caller on loopback TCP (and the local screen):\n");
    std::printf("  cp437 caller: %.4f s, %6.1f MB/s, %zu bytes sent\n", bestCp437, mb / bestCp437, cp437Bytes);
    std::printf("  utf8 caller:  %.4f s, %6.1f MB/s, %zu bytes sent, %.2f of the cp437 rate (goal: at least 0.7)\n",
                bestUtf8, mb / bestUtf8, utf8Bytes, bestCp437 / bestUtf8);
    return 0;
}
