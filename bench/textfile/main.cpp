// textfilebench [--no-codes] [MEGABYTES]: a text file of ANSI art with a
// control code after every line (default 20 MB; --no-codes: the art alone)
// shown by the door's text display on the local screen,
// against the same bytes through the local interpreter alone (the best of
// five rounds each); and the peak memory the display added for the file.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/interpreter/corpus.h"
#include "doorlayer/call/callclock.h"
#include "doorlayer/screen/colours.h"
#include "doorlayer/devices.h"
#include "doorlayer/files/exitinfo.h"
#include "doorlayer/layer.h"
#include "doorlayer/screen/localscreen.h"
#include "doorlayer/line/port.h"
#include "doorlayer/files/textfile.h"
#include "platform/clock/realclock.h"
#include "platform/terminal/screen.h"
#include "tests/support/scriptedkeys.h"
#include "doorlayer/state.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5;

// One code after every line end, in turn: the caller's data, the time, the
// minutes left, a colour, a tab, a flag, a language prompt.
constexpr std::string_view kCodes[] = {"\x06" "A", "\x0b" "I", "\x06" "F", "\x0b" "O", "\x0b[1E",
                                       "\t",        "\x06" "X", "\x0b" "G", "\x06" "9", "\x0b]066"};

// Writes a file of at least `bytes` bytes, a megabyte of corpus at a time,
// so that making it costs no memory to speak of. Prompts are switched off
// at its start (^E): nobody answers them here.
void WriteCorpus(const fs::path& path, size_t bytes, bool codes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << '\x05';
    size_t written = 1, code = 0;
    for (uint64_t seed = 1; written < bytes; ++seed) {
        std::string part = interpbench::MakeAnsiCorpus(1000 * 1000, seed);
        std::string withCodes;
        withCodes.reserve(part.size() + part.size() / 16);
        for (char c : part) {
            withCodes += c;
            if (codes && c == '\n') withCodes += kCodes[code++ % std::size(kCodes)];
        }
        out.write(withCodes.data(), static_cast<std::streamsize>(withCodes.size()));
        written += withCodes.size();
    }
}

long PeakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The same bytes through the interpreter alone, read as the display reads
// them: a buffer at a time, fed whole (bytewise: one call a byte).
double InterpreterAlone(const fs::path& path, bool bytewise) {
    doorlayer::ResetLocalInterpreter();
    std::vector<char> buffer(doorlayer::kTextFileBufferBytes);
    std::ifstream in(path, std::ios::binary);
    auto start = Clock::now();
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        std::string_view chunk(buffer.data(), static_cast<size_t>(in.gcount()));
        if (bytewise) {
            for (char c : chunk) doorlayer::InterpretLocal(static_cast<uint8_t>(c));
        } else {
            doorlayer::InterpretLocalText(chunk);
        }
    }
    return Seconds(start);
}

// The bytes the display feeds the interpreter, codes expanded, caught by the
// interpreter's trace (bytes from outside only, not repeated patterns).
std::string expanded;
void Catch(uint8_t c, doorlayer::InterpreterState, const char*, doorlayer::InterpreterState, int depth) {
    if (depth == 0) expanded += static_cast<char>(c);
}

double InterpreterOn(const std::string& bytes) {
    doorlayer::ResetLocalInterpreter();
    auto start = Clock::now();
    for (size_t at = 0; at < bytes.size(); at += doorlayer::kTextFileBufferBytes)
        doorlayer::InterpretLocalText(std::string_view(bytes).substr(at, doorlayer::kTextFileBufferBytes));
    return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
    bool codes = true;
    double megabytes = 20.0;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--no-codes") {
            codes = false;
        } else {
            megabytes = std::atof(argv[i]);
        }
    }
    if (megabytes <= 0) {
        std::fprintf(stderr, "usage: textfilebench [--no-codes] [MEGABYTES]\n");
        return 2;
    }
    char pattern[] = "/tmp/textfilebench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = pattern;
    const fs::path file = dir / "BENCH.ANS";
    WriteCorpus(file, static_cast<size_t>(megabytes * 1e6), codes);
    const double size = static_cast<double>(fs::file_size(file)) / 1e6;

    // A local call of an ANSI caller on a headless screen, with the real
    // clock (so every clock reading costs what it costs the door) and a
    // keyboard nobody types on.
    platform::TextScreen screen;
    platform::RealClock clock;
    platform::ScriptedKeys keys;
    doorlayer::devices.screen = &screen;
    doorlayer::devices.clock = &clock;
    doorlayer::devices.localKeys = {&keys};
    doorlayer::StartDoorLayer();
    common::UserRecord user;
    user.SetName("Ada Lovelace");
    user.SetLastDate("07-04-94");
    user.SetAttribute2(8 | 2);
    user.SetScreenLength(24);
    doorlayer::state.files.ExitInfo.SetUserInfo(user);
    doorlayer::state.screen.AnsiGraphics = true;
    fs::current_path(dir);

    // Warm the page cache; then the best of a few rounds of each, taken in
    // turn so that a busy moment of the machine falls on all three alike.
    InterpreterAlone(file, false);
    double alone = 1e9, aloneBytewise = 1e9, display = 1e9;
    long peakBefore = 0, peakAfter = 0;
    bool shown = true;
    for (int round = 0; round < kRounds; ++round) {
        alone = std::min(alone, InterpreterAlone(file, false));
        aloneBytewise = std::min(aloneBytewise, InterpreterAlone(file, true));
        doorlayer::ResetLocalInterpreter();
        if (round == 0) peakBefore = PeakKilobytes();
        auto start = Clock::now();
        shown = doorlayer::ShowTextFile("BENCH") && shown;
        display = std::min(display, Seconds(start));
        if (round == 0) peakAfter = PeakKilobytes();
    }

    // What the display's own work costs beside the interpreter's: the
    // interpreter alone on the bytes the display fed it (codes expanded, so
    // the screen has the same work to do).
    doorlayer::ResetLocalInterpreter();
    doorlayer::SetInterpreterTrace(Catch);
    doorlayer::ShowTextFile("BENCH");
    doorlayer::SetInterpreterTrace(nullptr);
    double aloneExpanded = 1e9;
    for (int round = 0; round < kRounds; ++round) aloneExpanded = std::min(aloneExpanded, InterpreterOn(expanded));
    const double expandedSize = static_cast<double>(expanded.size()) / 1e6;
    expanded = std::string();

    fs::current_path("/");
    fs::remove_all(dir);
    doorlayer::devices = {};
    if (!shown) {
        std::fprintf(stderr, "the display did not find its file\n");
        return 1;
    }

    std::printf("file:                          %.1f MB of ANSI art%s\n", size,
                codes ? " with a code after every line" : ", no codes");
    std::printf("interpreter alone, buffers:    %8.1f MB/s\n", size / alone);
    std::printf("interpreter alone, byte calls: %8.1f MB/s\n", size / aloneBytewise);
    std::printf("ShowTextFile, local screen:    %8.1f MB/s\n", size / display);
    std::printf("ratio to the interpreter:      %8.2f (goal: at least 0.70)\n", alone / display);
    std::printf("ratio to its byte calls:       %8.2f\n", aloneBytewise / display);
    std::printf("interpreter alone on the display's own output (%.1f MB, codes expanded): %.1f MB/s\n", expandedSize,
                expandedSize / aloneExpanded);
    std::printf("ratio to that, the display's own cost: %8.2f\n", aloneExpanded / display);
    std::printf("peak memory added by the display: %ld kB for the whole file\n", peakAfter - peakBefore);
    return 0;
}
