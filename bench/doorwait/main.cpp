// Measures the door layer's I/O core on the real clock: the processor time
// an idle key wait takes, how often it wakes, how soon it answers a key, and
// how fast text goes through the output path.
//
//   doorwait [SECONDS]    (default 5: the length of the idle wait)

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <thread>

#include "doorlayer/call/callclock.h"
#include "doorlayer/screen/colours.h"
#include "doorlayer/devices.h"
#include "doorlayer/line/input.h"
#include "doorlayer/layer.h"
#include "doorlayer/screen/localscreen.h"
#include "doorlayer/line/output.h"
#include "doorlayer/line/port.h"
#include "doorlayer/screen/statusbar.h"
#include "doorlayer/files/systemfiles.h"
#include "tests/support/fakeline.h"
#include "platform/clock/realclock.h"
#include "platform/terminal/screen.h"
#include "platform/terminal/terminalkeys.h"
#include "doorlayer/state.h"

namespace {

// The real clock, counting the waits.
struct CountingClock : platform::RealClock {
    long waits = 0;
    bool WaitReadable(std::span<const int> fds, int timeoutMs) override {
        ++waits;
        return RealClock::WaitReadable(fds, timeoutMs);
    }
};

// A keyboard whose descriptor stays readable but never gives a key, as a
// decoder holding half an escape sequence might.
struct StuckKeys : platform::KeySource {
    int fd;
    explicit StuckKeys(int readable) : fd(readable) {}
    bool KeyWaiting() override { return false; }
    uint8_t ReadKey() override { return 0; }
    int PollDescriptor() const override { return fd; }
};

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    if (seconds < 1) {
        std::fprintf(stderr, "usage: doorwait [SECONDS]\n");
        return 2;
    }
    using namespace doorlayer;
    platform::TextScreen screen;
    CountingClock clock;
    int keyPipe[2];
    if (pipe(keyPipe) != 0) return 1;
    platform::StreamKeys keys(keyPipe[0], true);
    devices.screen = &screen;
    devices.clock = &clock;
    devices.localKeys = {&keys};
    StartDoorLayer();
    state.call.MinutesLeft = 30000;
    state.files.Config.SetInactivityTimeout(static_cast<uint16_t>(seconds + 600));

    // Idle: a key arrives after the given number of seconds.
    uint64_t keyAt = 0;
    std::thread typist([&] {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        keyAt = clock.Milliseconds();
        ssize_t written = write(keyPipe[1], "k", 1);
        (void)written;
    });
    double cpuBefore = CpuSeconds();
    uint64_t start = clock.Milliseconds();
    uint8_t key = GetKey();
    uint64_t answered = clock.Milliseconds();
    double cpu = CpuSeconds() - cpuBefore;
    typist.join();
    double wall = (answered - start) / 1000.0;
    std::printf("idle key wait: %.1f s, processor %.4f s (%.4f%% of a core), %ld wake-ups (%.2f a second)\n", wall,
                cpu, 100.0 * cpu / wall, clock.waits, clock.waits / wall);
    std::printf("key answered %llu ms after it was typed (key %c)\n",
                static_cast<unsigned long long>(answered - keyAt), key);

    // The same wait with a descriptor that stays readable without keys.
    int stuckPipe[2];
    if (pipe(stuckPipe) != 0) return 1;
    ssize_t primed = write(stuckPipe[1], "x", 1);
    (void)primed;
    StuckKeys stuck(stuckPipe[0]);
    devices.localKeys = {&stuck, &keys};
    clock.waits = 0;
    std::thread typist2([&] {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        keyAt = clock.Milliseconds();
        ssize_t written = write(keyPipe[1], "j", 1);
        (void)written;
    });
    cpuBefore = CpuSeconds();
    start = clock.Milliseconds();
    key = GetKey();
    answered = clock.Milliseconds();
    cpu = CpuSeconds() - cpuBefore;
    typist2.join();
    wall = (answered - start) / 1000.0;
    std::printf("key wait with a stuck descriptor: %.1f s, processor %.4f s (%.4f%% of a core), %.1f wake-ups a second, "
                "key answered after %llu ms (key %c)\n",
                wall, cpu, 100.0 * cpu / wall, clock.waits / wall,
                static_cast<unsigned long long>(answered - keyAt), key);
    devices.localKeys = {&keys};

    // Output: local screen only, then a remote call on a fake line.
    const int kBytes = 4 * 1024 * 1024;
    common::ShortString text(std::string(250, 'x') + "\n\r");
    double t0 = CpuSeconds();
    for (int sent = 0; sent < kBytes; sent += static_cast<int>(text.size())) WriteBoth(text);
    double local = CpuSeconds() - t0;
    platform::FakeLine line;
    devices.line = &line;
    state.files.Modem.SetComPort(1);
    StartPort(38400);
    t0 = CpuSeconds();
    for (int sent = 0; sent < kBytes; sent += static_cast<int>(text.size())) {
        WriteBoth(text);
        line.ClearSent();
    }
    double remote = CpuSeconds() - t0;
    std::printf("output, local call: %.1f MB/s; remote call on a fake line: %.1f MB/s\n", kBytes / local / 1e6,
                kBytes / remote / 1e6);
    return 0;
}
