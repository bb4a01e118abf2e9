// ansirender: feeds text files through the door's local-screen interpreter
// onto a fresh 80 x 25 screen and prints the screen in the dump format, so a
// sysop can preview how a file shows locally (and tests can compare screens).
// With --trace it first prints the interpreter's state and action for every byte.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "doorlayer/devices.h"
#include "doorlayer/localscreen.h"
#include "doorlayer/music.h"
#include "platform/commandline.h"
#include "platform/terminal/consoletext.h"
#include "platform/exit.h"
#include "platform/clock/previewclock.h"
#include "platform/terminal/screen.h"

namespace {

constexpr int kUsageError = 2;
constexpr int kReadError = 1;

struct Options {
    int top = 1;
    int bottom = platform::TextScreen::kRows;
    bool trace = false;
    std::vector<std::string> files;  // "-" is standard input
};

// Writes a code-page-437 line to a stream in the console's character set.
void Say(std::FILE* stream, std::string_view cp437) {
    std::string text = platform::ConsoleEncode(cp437);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stream);
}

void Usage(std::FILE* stream) {
    Say(stream, "\xFE USAGE: ansirender [--window TOP,BOTTOM] [--trace] FILE...");
    Say(stream, "  Shows how the files (in order; - is standard input) look on the door's local");
    Say(stream, "  screen: 25 screen rows, \"-- attributes\", 25 rows of attributes in hex, and");
    Say(stream, "  \"-- cursor ROW COL window LEFT TOP RIGHT BOTTOM\".");
    Say(stream, "  --window TOP,BOTTOM  the window's first and last screen rows (default 1,25)");
    Say(stream, "  --trace              first print the interpreter's state and action per byte");
    Say(stream, "  --help, -h, /?       this text;  --version  the version");
    Say(stream, "  Exit status: 0 shown; 1 a file could not be read; 2 a usage error.");
}

[[noreturn]] void Fail(std::string_view message, int code) {
    Say(stderr, std::string("\xFE ERROR: ") + std::string(message));
    if (code == kUsageError) Usage(stderr);
    platform::ExitProgram(code);
}

// "TOP,BOTTOM" with 1 <= TOP <= BOTTOM <= 25.
bool ParseWindow(std::string_view text, Options& options) {
    size_t comma = text.find(',');
    if (comma == std::string_view::npos) return false;
    auto number = [](std::string_view digits, int& out) {
        if (digits.empty() || digits.size() > 2) return false;
        out = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return false;
            out = out * 10 + (c - '0');
        }
        return true;
    };
    int top = 0, bottom = 0;
    if (!number(text.substr(0, comma), top) || !number(text.substr(comma + 1), bottom)) return false;
    if (top < 1 || top > bottom || bottom > platform::TextScreen::kRows) return false;
    options.top = top;
    options.bottom = bottom;
    return true;
}

Options ParseArguments(int argc, char** argv) {
    Options options;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // Help and version come before anything is read.
        if (!optionsEnded && platform::IsHelpWord(argv[i])) {
            Usage(stdout);
            platform::ExitProgram(0);
        }
        if (!optionsEnded && platform::IsVersionWord(argv[i])) {
            std::printf("ansirender (bbsfacts) %s\n", platform::SuiteVersion());
            platform::ExitProgram(0);
        }
        if (optionsEnded || arg == "-" || !arg.starts_with("-")) {
            options.files.emplace_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--trace") {
            options.trace = true;
        } else if (arg == "--window" || arg.starts_with("--window=")) {
            std::string_view value;
            if (arg == "--window") {
                if (i + 1 >= argc) Fail("--window needs TOP,BOTTOM", kUsageError);
                value = argv[++i];
            } else {
                value = arg.substr(std::strlen("--window="));
            }
            if (!ParseWindow(value, options)) {
                Fail("--window needs TOP,BOTTOM with 1 <= TOP <= BOTTOM <= 25, not " + std::string(value),
                     kUsageError);
            }
        } else {
            Fail("unknown option " + std::string(arg), kUsageError);
        }
    }
    if (options.files.empty()) Fail("no file given", kUsageError);
    return options;
}

// A file's bytes, or the end of the program with a message naming it.
std::string ReadAll(const std::string& name) {
    if (name == "-") {
        std::string bytes((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
        if (std::cin.bad()) Fail("Cannot read standard input", kReadError);
        return bytes;
    }
    std::ifstream in(name, std::ios::binary);
    if (!in) Fail("Cannot read " + name + ": " + std::strerror(errno), kReadError);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) Fail("Cannot read " + name + ": " + std::strerror(errno), kReadError);
    return bytes;
}

// One trace line a byte: offset in the input (re-fed pattern bytes are
// indented by their depth instead), the byte, the state it met, the action,
// and the state after it.
long traceOffset = 0;

void TraceByte(uint8_t c, doorlayer::InterpreterState from, const char* action, doorlayer::InterpreterState to,
               int depth) {
    char where[16];
    if (depth == 0) {
        std::snprintf(where, sizeof where, "%08lX", static_cast<unsigned long>(traceOffset++));
    } else {
        std::snprintf(where, sizeof where, "%*s", 8, (std::string(static_cast<size_t>(depth), '+')).c_str());
    }
    char shown = (c > 32 && c < 127) ? static_cast<char>(c) : '.';
    std::printf("%s  %02X %c  %-15s %-20s -> %s\n", where, c, shown, doorlayer::InterpreterStateName(from), action,
                doorlayer::InterpreterStateName(to));
}

}  // namespace

int main(int argc, char** argv) {
    Options options = ParseArguments(argc, argv);
    std::vector<std::string> inputs;
    for (const std::string& file : options.files) inputs.push_back(ReadAll(file));

    // A fresh screen; tunes are not heard and take no time in a preview.
    platform::TextScreen screen;
    screen.SetWindow(1, options.top, platform::TextScreen::kMaxColumns, options.bottom);
    platform::PreviewClock clock;
    doorlayer::devices.screen = &screen;
    doorlayer::devices.clock = &clock;
    doorlayer::devices.speaker = nullptr;
    doorlayer::ResetLocalInterpreter();
    doorlayer::ResetMusicPlayer();
    if (options.trace) doorlayer::SetInterpreterTrace(TraceByte);

    for (const std::string& bytes : inputs) doorlayer::InterpretLocalText(bytes);

    std::string dump = platform::ScreenDumpText(screen);
    std::fwrite(dump.data(), 1, dump.size(), stdout);
    doorlayer::devices = {};
    platform::ExitProgram(0);
}
