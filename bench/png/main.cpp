// pngbench [FILES]: pictures per second of ansirender --png --full beside
// ansilove on the same ANSI files, 640 pixels wide (8-dot cells) both, in
// one run: one process a picture, all files in one ansirender --png-dir
// run, and the picture library alone, in this process. Without FILES the
// corpus is 40 files made by the corpus generator (2 to 16 kB each) and the
// interpreter's test files. Every round writes new files (no picture
// replaces one of an earlier round). Prints the figures, what a process
// start costs, the pictures' sizes, and the comparison again on the files
// whose pictures have the same size as ansilove's (the door's screen is 25
// rows, so a file that moves the cursor to a row after it has scrolled
// draws further down than on ansilove's endless page).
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
constexpr int kRounds = 5;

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

// A directory emptied before each round, so every picture is a new file.
fs::path outDir;

void FreshOutput() {
    fs::remove_all(outDir);
    fs::create_directories(outDir);
}

// The best of kRounds of drawing the files once, draw(i) each (or all at
// once with draw(npos)); pictures per second.
template <typename Draw>
double PicturesPerSecond(const std::vector<size_t>& which, Draw draw, bool all = false) {
    double best = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        FreshOutput();
        auto start = std::chrono::steady_clock::now();
        if (all) {
            if (!draw(std::string::npos)) return 0;
        } else {
            for (size_t i : which)
                if (!draw(i)) return 0;
        }
        best = std::min(best, Seconds(std::chrono::steady_clock::now() - start).count());
    }
    return static_cast<double>(which.size()) / best;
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

// The program's path in PATH, or empty: each picture's process is then
// started without a search of PATH (a failed exec a directory).
std::string FindProgram(const char* name) {
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
    while (!dirs.empty()) {
        size_t colon = dirs.find(':');
        fs::path candidate = fs::path(dirs.substr(0, colon)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    }
    return "";
}

}  // namespace

// Our picture and ansilove's of file i, in outDir (after the last round).
fs::path Ours(size_t i) { return outDir / ("ours" + std::to_string(i) + ".png"); }
fs::path Theirs(size_t i) { return outDir / ("ansilove" + std::to_string(i) + ".png"); }

int main(int argc, char** argv) {
    const fs::path work = fs::temp_directory_path() / ("pngbench-" + std::to_string(getpid()));
    fs::create_directories(work);
    outDir = work / "out";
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
    std::vector<size_t> every(files.size());
    for (size_t i = 0; i < files.size(); ++i) every[i] = i;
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
    double library = PicturesPerSecond(every, [&](size_t i) {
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
    std::printf("  picture library (in process):      %7.1f pictures/s\n", library);

    // What a process costs that does nothing, and one of ansirender that draws nothing.
    const std::string truePath = FindProgram("true");
    double nothing = PicturesPerSecond(every, [&](size_t) { return RunQuietly({truePath}); });
    double starts = PicturesPerSecond(every, [&](size_t) { return RunQuietly({ANSIRENDER_BIN, "--version"}); });
    std::printf("  a process start: %.2f ms for true, %.2f ms for ansirender --version\n", 1000.0 / nothing,
                1000.0 / starts);

    // ansirender --png, one process a picture, and --png-dir, one process for all.
    auto oursEach = [&](size_t i) {
        return RunQuietly({ANSIRENDER_BIN, "--png", Ours(i).string(), "--full", files[i].string()});
    };
    double ours = PicturesPerSecond(every, oursEach);
    if (ours == 0) {
        std::fprintf(stderr, "pngbench: %s --png failed\n", ANSIRENDER_BIN);
        return 1;
    }
    // --png-dir names a picture after its file: links named ours<i>.ans.
    const fs::path named = work / "named";
    fs::create_directories(named);
    std::vector<std::string> batch = {ANSIRENDER_BIN, "--png-dir", outDir.string(), "--full"};
    for (size_t i = 0; i < files.size(); ++i) {
        fs::path link = named / ("ours" + std::to_string(i) + ".ans");
        fs::create_symlink(fs::absolute(files[i]), link);
        batch.push_back(link.string());
    }
    double ourBatch = PicturesPerSecond(every, [&](size_t) { return RunQuietly(batch); }, true);
    std::printf("  ansirender --png (a process each): %7.1f pictures/s\n", ours);
    std::printf("  ansirender --png-dir (one process): %6.1f pictures/s\n", ourBatch);
    double ourKb = 0;
    for (size_t i : every) ourKb += static_cast<double>(fs::file_size(Ours(i))) / 1000.0;
    std::printf("  our PNG: %.1f kB on average (zlib level 2, no filter)\n", ourKb / static_cast<double>(files.size()));

    const std::string ansilove = FindProgram("ansilove");
    if (ansilove.empty()) {
        std::printf("  ansilove: not installed (apt-get install ansilove); comparison skipped\n");
        fs::remove_all(work);
        return 0;
    }
    auto theirsEach = [&](size_t i) {
        return RunQuietly({ansilove, "-q", "-o", Theirs(i).string(), files[i].string()});
    };
    double theirs = PicturesPerSecond(every, theirsEach);
    if (theirs == 0) {
        std::printf("  ansilove: failed on the corpus; comparison skipped\n");
        fs::remove_all(work);
        return 0;
    }
    // Both pictures of every file, side by side, for the sizes.
    FreshOutput();
    std::vector<size_t> sameSize;
    double ourPixels = 0, theirPixels = 0, theirKb = 0;
    for (size_t i : every) {
        if (!oursEach(i) || !theirsEach(i)) return 1;
        auto a = PngSize(Ours(i));
        auto b = PngSize(Theirs(i));
        ourPixels += static_cast<double>(a.first) * a.second;
        theirPixels += static_cast<double>(b.first) * b.second;
        theirKb += static_cast<double>(fs::file_size(Theirs(i))) / 1000.0;
        if (a == b && a.first != 0) {
            sameSize.push_back(i);
        } else {
            std::printf("    %s: ours %u x %u, ansilove's %u x %u\n", files[i].filename().c_str(), a.first, a.second,
                        b.first, b.second);
        }
    }
    const double n = static_cast<double>(files.size());
    std::printf("  ansilove (a process each):         %7.1f pictures/s  (%.1f kB a PNG)\n", theirs, theirKb / n);
    std::printf("  ratio, process to process:         %7.1f x   (goal: at least 10 x)\n", ours / theirs);
    std::printf("  ratio, --png-dir to ansilove:      %7.1f x\n", ourBatch / theirs);
    std::printf("  ratio, library to ansilove:        %7.1f x\n", library / theirs);
    std::printf("  pictures of the same size as ansilove's: %zu of %zu\n", sameSize.size(), files.size());
    // Where the two read a file into different numbers of rows, pixels a second compare the work.
    std::printf("  pixels a second, process to process: ours %.1f M, ansilove %.1f M (%.1f x)\n",
                ours * ourPixels / n / 1e6, theirs * theirPixels / n / 1e6, (ours * ourPixels) / (theirs * theirPixels));
    if (!sameSize.empty()) {
        double oursSame = PicturesPerSecond(sameSize, oursEach);
        double theirsSame = PicturesPerSecond(sameSize, theirsEach);
        std::printf("  the %zu files of the same size: ours %.1f, ansilove %.1f pictures/s, a process each (%.1f x)\n",
                    sameSize.size(), oursSame, theirsSame, theirsSame > 0 ? oursSame / theirsSame : 0.0);
    }
    fs::remove_all(work);
    return 0;
}
