// The telnet line's start over loopback TCP: DO TERMINAL-TYPE and DO NAWS,
// and the wait for the answers, with a terminal that answers both (two
// round trips for the type), one that refuses both and one that says
// nothing (the wait's bound).
//
//   telnetstart [RUNS]    (default 40 for each terminal)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/line/socketline.h"
#include "tests/line/scriptedterminal.h"
#include "tests/support/loopback.h"

namespace {

using Clock = std::chrono::steady_clock;
using linetest::TerminalScript;

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * double(v.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
    struct Terminal {
        const char* name;
        TerminalScript script;
    } terminals[] = {
        {"answers (xterm, 80 x 24)", {TerminalScript::Mode::Answers, {"xterm-256color"}, linetest::NawsBytes(80, 24)}},
        {"refuses both", {TerminalScript::Mode::Refuses, {}, std::nullopt}},
        {"says nothing", {TerminalScript::Mode::Silent, {}, std::nullopt}},
    };
    std::printf("telnet line start over loopback TCP, %d runs each (wait bound %u ms)\n", runs,
                platform::TelnetLine::kNegotiationWaitMs);
    for (const Terminal& t : terminals) {
        std::vector<double> ms;
        int typed = 0;
        for (int i = 0; i < runs; ++i) {
            int door = -1, caller = -1;
            if (!testsupport::LoopbackPair(door, caller, true)) {
                std::perror("loopback");
                return 1;
            }
            {
                linetest::ScriptedTerminal terminal(caller, t.script);
                platform::TelnetLine line(door, -1);
                const auto start = Clock::now();
                if (line.Start() == 0) return 1;
                ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                if (!line.TerminalType().empty()) ++typed;
            }
            close(door);
            close(caller);
        }
        std::printf("  %-26s median %8.3f ms  p90 %8.3f ms  max %8.3f ms  type known %d/%d\n", t.name,
                    Percentile(ms, 0.5), Percentile(ms, 0.9), Percentile(ms, 1.0), typed, runs);
    }
    return 0;
}
