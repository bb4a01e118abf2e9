// pngbench [FILES]: pictures per second of ansirender --png --full beside
// ansilove on the same ANSI files, 640 pixels wide (8-dot cells) both, in
// one run; also the picture library alone, in this process. Without FILES
// the corpus is 40 files made by the corpus generator (2 to 16 kB each) and
// the interpreter's test files. Prints the figures and whether the
// pictures have the same size as ansilove's.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/interpreter/corpus.h"
#include "doorlayer/devices.h"
#include "doorlayer/screen/localscreen.h"
#include "doorlayer/screen/music.h"
#include "platform/clock/previewclock.h"
#include "platform/terminal/screen.h"
#include "tools/screenpng/font.h"
#include "tools/screenpng/picture.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;
constexpr int kRounds = 3;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Runs a program to its end with its output to /dev/null; true when it ends with 0.
bool RunQuietly(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The best of kRounds of drawing every file once; pictures per second.
template <typename Draw>
double PicturesPerSecond(const std::vector<fs::path>& files, Draw draw) {
    double best = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        auto start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < files.size(); ++i)
            if (!draw(i)) return 0;
        best = std::min(best, Seconds(std::chrono::steady_clock::now() - start).count());
    }
    return static_cast<double>(files.size()) / best;
}

// Width and height from a PNG's header; 0, 0 when it is none.
std::pair<unsigned, unsigned> PngSize(const fs::path& path) {
    std::string png = ReadFile(path);
    if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
    auto be32 = [&](size_t at) {
        unsigned v = 0;
        for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(png[at + i]);
        return v;
    };
    return {be32(16), be32(20)};
}

bool HaveProgram(const char* name) {
    return RunQuietly({"sh", "-c", std::string("command -v ") + name});
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path work = fs::temp_directory_path() / ("pngbench-" + std::to_string(getpid()));
    fs::create_directories(work);
    std::vector<fs::path> files;
    if (argc > 1) {
        for (int i = 1; i < argc; ++i) files.emplace_back(argv[i]);
    } else {
        for (int i = 0; i < 40; ++i) {
            fs::path file = work / ("corpus" + std::to_string(i) + ".ans");
            std::ofstream(file, std::ios::binary) << interpbench::MakeAnsiCorpus(2000 + static_cast<size_t>(i) * 350, 100 + static_cast<uint64_t>(i));
            files.push_back(file);
        }
        for (const auto& entry : fs::directory_iterator(INTERPRETER_TEST_DATA))
            if (entry.path().extension() == ".ans") files.push_back(entry.path());
    }
    size_t bytes = 0;
    for (const fs::path& f : files) bytes += fs::file_size(f);
    std::printf("pngbench: %zu files, %zu bytes, 8-dot cells, 640 pixels wide, whole file (--full), best of %d rounds\n",
                files.size(), bytes, kRounds);

    // The picture library in this process: interpreter, picture, PNG in memory.
    screenpng::Font font;
    std::string fontError = screenpng::LoadConsoleFont(screenpng::kDefaultFontPath, font);
    if (!fontError.empty()) {
        std::fprintf(stderr, "pngbench: the font %s: %s (apt-get install console-data)\n", screenpng::kDefaultFontPath,
                     fontError.c_str());
        return 1;
    }
    std::vector<std::string> contents;
    for (const fs::path& f : files) contents.push_back(ReadFile(f));
    platform::TextScreen screen;
    platform::PreviewClock clock;
    std::vector<platform::Cell> kept;
    size_t pngBytes = 0;
    double library = PicturesPerSecond(files, [&](size_t i) {
        screen = platform::TextScreen();
        kept.clear();
        screen.SetScrolledOffRow(
            [](void* context, const platform::Cell* row) {
                auto* rows = static_cast<std::vector<platform::Cell>*>(context);
                rows->insert(rows->end(), row, row + platform::TextScreen::kMaxColumns);
            },
            &kept);
        doorlayer::devices.screen = &screen;
        doorlayer::devices.clock = &clock;
        doorlayer::devices.speaker = nullptr;
        doorlayer::ResetLocalInterpreter();
        doorlayer::ResetMusicPlayer();
        doorlayer::InterpretLocalText(contents[i]);
        screenpng::CellPage page = screenpng::ScreenPage(screen);
        page.cells.insert(page.cells.begin(), kept.begin(), kept.end());
        screenpng::CropUnusedRows(page, {});
        std::string png;
        if (!screenpng::EncodePng(page, font, {}, png).empty()) return false;
        pngBytes += png.size();
        return true;
    });
    doorlayer::devices = {};
    std::printf("  picture library (in process):   %9.1f pictures/s  (%.1f kB a PNG)\n", library,
                static_cast<double>(pngBytes) / kRounds / static_cast<double>(files.size()) / 1000.0);

    // ansirender --png, one process a picture.
    double ours = PicturesPerSecond(files, [&](size_t i) {
        return RunQuietly({ANSIRENDER_BIN, "--png", (work / ("ours" + std::to_string(i) + ".png")).string(), "--full",
                           files[i].string()});
    });
    if (ours == 0) {
        std::fprintf(stderr, "pngbench: %s --png failed\n", ANSIRENDER_BIN);
        return 1;
    }
    std::printf("  ansirender --png (a process each): %7.1f pictures/s\n", ours);
    // What a process costs that draws nothing: the floor of one picture a process.
    double starts = PicturesPerSecond(files, [&](size_t) { return RunQuietly({ANSIRENDER_BIN, "--version"}); });
    std::printf("  ansirender --version (start alone): %6.1f processes/s\n", starts);

    if (!HaveProgram("ansilove")) {
        std::printf("  ansilove: not installed (apt-get install ansilove); comparison skipped\n");
    } else {
        double theirs = PicturesPerSecond(files, [&](size_t i) {
            return RunQuietly({"ansilove", "-q", "-o", (work / ("ansilove" + std::to_string(i) + ".png")).string(),
                               files[i].string()});
        });
        if (theirs == 0) {
            std::printf("  ansilove: failed on the corpus; comparison skipped\n");
        } else {
            size_t sameSize = 0;
            double ourPixels = 0, theirPixels = 0;
            for (size_t i = 0; i < files.size(); ++i) {
                auto a = PngSize(work / ("ours" + std::to_string(i) + ".png"));
                auto b = PngSize(work / ("ansilove" + std::to_string(i) + ".png"));
                ourPixels += static_cast<double>(a.first) * a.second;
                theirPixels += static_cast<double>(b.first) * b.second;
                if (a == b && a.first != 0) {
                    ++sameSize;
                } else {
                    std::printf("    %s: ours %u x %u, ansilove's %u x %u\n", files[i].filename().c_str(), a.first,
                                a.second, b.first, b.second);
                }
            }
            std::printf("  ansilove (a process each):      %9.1f pictures/s\n", theirs);
            std::printf("  ratio, process to process:      %9.1f x   (goal: at least 10 x)\n", ours / theirs);
            std::printf("  ratio, library to ansilove:     %9.1f x\n", library / theirs);
            std::printf("  pictures of the same size as ansilove's: %zu of %zu\n", sameSize, files.size());
            // Where the two read a file into different numbers of rows, pixels a second compare the work.
            const double n = static_cast<double>(files.size());
            std::printf("  pixels a second, process to process: ours %.1f M, ansilove %.1f M (%.1f x)\n",
                        ours * ourPixels / n / 1e6, theirs * theirPixels / n / 1e6,
                        (ours * ourPixels) / (theirs * theirPixels));
        }
    }
    fs::remove_all(work);
    return 0;
}
