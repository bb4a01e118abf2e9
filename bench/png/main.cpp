// pngbench [--ansirender PATH] [FILES]: pictures per second of ansirender --png --full beside
// ansilove and beside pngfloor (a static process that only deflates the
// picture's rows at zlib level 2 and writes them: the floor of a picture a
// process) on the same ANSI files, 640 pixels wide (8-dot cells), in one
// run: one process a picture, all files in one ansirender --png-dir run, and
// the picture library alone, in this process. Without FILES the corpus is 40
// files made by the corpus generator (2 to 16 kB each) and the interpreter's
// test files. The programs take turns command by command (each file is drawn
// by each program in turn, the first of them changing from file to file), and
// every figure is the median of paired rounds with the range of the rounds'
// ratios. Every round writes new files (no picture replaces one of an earlier
// round). Prints the figures, what a process start costs, the pictures'
// sizes, and the comparison again on the files whose pictures have the same
// size as ansilove's (the door's screen is 25 rows, so a file that moves the
// cursor to a row after it has scrolled draws further down than on
// ansilove's endless page).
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
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/interpreter/corpus.h"
#include "doorlayer/screen/interpreter.h"
#include "platform/terminal/screen.h"
#include "tools/screenpng/font.h"
#include "tools/screenpng/picture.h"

#include <zlib.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;
constexpr int kRounds = 5;     // in-process and process-start figures: the best
constexpr int kPaired = 21;    // paired rounds of the programs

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

// Paired rounds: in each, every file is drawn by every program, one command
// after the other, the first of them changing from file to file and round
// to round; batch, when given, draws all files once in the round, before the
// files in even rounds and after them in odd ones. Each program's seconds in
// each round (batch last); empty when a command failed.
using Program = std::function<bool(size_t)>;
std::vector<std::vector<double>> Interleaved(const std::vector<size_t>& which, const std::vector<Program>& programs,
                                             const std::function<bool()>& batch = {}) {
    using Clock = std::chrono::steady_clock;
    const size_t n = programs.size();
    std::vector<std::vector<double>> seconds(n + (batch ? 1 : 0), std::vector<double>(kPaired, 0.0));
    auto runBatch = [&](int round) {
        auto start = Clock::now();
        if (!batch()) return false;
        seconds[n][round] = Seconds(Clock::now() - start).count();
        return true;
    };
    for (int round = 0; round < kPaired; ++round) {
        FreshOutput();
        if (batch && round % 2 == 0 && !runBatch(round)) return {};
        for (size_t k = 0; k < which.size(); ++k) {
            for (size_t j = 0; j < n; ++j) {
                const size_t p = (j + k + static_cast<size_t>(round)) % n;
                auto start = Clock::now();
                if (!programs[p](which[k])) return {};
                seconds[p][round] += Seconds(Clock::now() - start).count();
            }
        }
        if (batch && round % 2 == 1 && !runBatch(round)) return {};
    }
    return seconds;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// "median (lowest-highest)" of the rounds' ratios a[r] / b[r].
std::string RatioText(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r;
    for (size_t i = 0; i < a.size(); ++i) r.push_back(a[i] / b[i]);
    const auto [low, high] = std::minmax_element(r.begin(), r.end());
    char text[64];
    std::snprintf(text, sizeof text, "%5.2f x (%.2f-%.2f)", Median(r), *low, *high);
    return text;
}

double PerSecond(size_t pictures, const std::vector<double>& seconds) {
    return static_cast<double>(pictures) / Median(seconds);
}

// The rows of a PNG as they were before deflate (each its filter byte and
// its pixels): its IDAT chunks joined and inflated. Empty when it is none.
std::string PngRows(const std::string& png) {
    std::string deflated;
    for (size_t at = 8; at + 12 <= png.size();) {
        size_t length = 0;
        for (size_t i = 0; i < 4; ++i) length = length << 8 | static_cast<uint8_t>(png[at + i]);
        if (at + 12 + length > png.size()) return "";
        if (png.compare(at + 4, 4, "IDAT") == 0) deflated.append(png, at + 8, length);
        at += 12 + length;
    }
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return "";
    std::string rows;
    char buffer[65536];
    z.next_in = reinterpret_cast<Bytef*>(deflated.data());
    z.avail_in = static_cast<uInt>(deflated.size());
    int status = Z_OK;
    while (status == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        status = inflate(&z, Z_NO_FLUSH);
        rows.append(buffer, sizeof buffer - z.avail_out);
    }
    inflateEnd(&z);
    return status == Z_STREAM_END ? rows : "";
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
fs::path Floor(size_t i) { return outDir / ("floor" + std::to_string(i) + ".z"); }

int main(int argc, char** argv) {
    const fs::path work = fs::temp_directory_path() / ("pngbench-" + std::to_string(getpid()));
    fs::create_directories(work);
    outDir = work / "out";
    // --ansirender PATH times another build of it (an older one, say) against the same floors.
    std::string ansirender = ANSIRENDER_BIN;
    if (argc > 2 && std::string(argv[1]) == "--ansirender") {
        ansirender = fs::absolute(argv[2]).string();
        argc -= 2;
        argv += 2;
    }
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
    std::printf("pngbench: %zu files, %zu bytes, 8-dot cells, 640 pixels wide, whole file (--full); a process a\n"
                "picture: medians of %d paired rounds, ratios with the range of the rounds' ratios\n",
                files.size(), bytes, kPaired);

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
        doorlayer::ModelInterpreter interpreter(screen);
        interpreter.Feed(contents[i]);
        screenpng::CellPage page = screenpng::ScreenPage(screen);
        page.cells.insert(page.cells.begin(), kept.begin(), kept.end());
        screenpng::CropUnusedRows(page, {});
        std::string png;
        if (!screenpng::EncodePng(page, font, {}, png).empty()) return false;
        pngBytes += png.size();
        return true;
    });
    std::printf("  picture library (in process):      %7.1f pictures/s\n", library);

    // What a process costs that does nothing, and one of ansirender that draws nothing.
    const std::string truePath = FindProgram("true");
    double nothing = PicturesPerSecond(every, [&](size_t) { return RunQuietly({truePath}); });
    double starts = PicturesPerSecond(every, [&](size_t) { return RunQuietly({ansirender, "--version"}); });
    std::printf("  a process start: %.2f ms for true, %.2f ms for ansirender --version\n", 1000.0 / nothing,
                1000.0 / starts);

    // ansirender --png, one process a picture, and --png-dir, one process for all.
    auto oursEach = [&](size_t i) {
        return RunQuietly({ansirender, "--png", Ours(i).string(), "--full", files[i].string()});
    };
    // The floor's input: each of our pictures' rows before deflate.
    const fs::path rowsDir = work / "rows";
    fs::create_directories(rowsDir);
    FreshOutput();
    std::vector<std::string> rowFiles;
    for (size_t i : every) {
        const std::string rows = oursEach(i) ? PngRows(ReadFile(Ours(i))) : "";
        if (rows.empty()) {
            std::fprintf(stderr, "pngbench: %s --png failed on %s\n", ansirender.c_str(), files[i].c_str());
            return 1;
        }
        rowFiles.push_back((rowsDir / (std::to_string(i) + ".rows")).string());
        std::ofstream(rowFiles.back(), std::ios::binary) << rows;
    }
    auto floorEach = [&](size_t i) { return RunQuietly({PNGFLOOR_BIN, rowFiles[i], Floor(i).string()}); };
    // --png-dir names a picture after its file: links named ours<i>.ans.
    const fs::path named = work / "named";
    fs::create_directories(named);
    std::vector<std::string> batch = {ansirender, "--png-dir", outDir.string(), "--full"};
    for (size_t i = 0; i < files.size(); ++i) {
        fs::path link = named / ("ours" + std::to_string(i) + ".ans");
        fs::create_symlink(fs::absolute(files[i]), link);
        batch.push_back(link.string());
    }
    auto runBatch = [&] { return RunQuietly(batch); };

    const std::string ansilove = FindProgram("ansilove");
    auto theirsEach = [&](size_t i) {
        return RunQuietly({ansilove, "-q", "-o", Theirs(i).string(), files[i].string()});
    };
    std::vector<Program> programs = {oursEach, floorEach};
    if (!ansilove.empty()) programs.push_back(theirsEach);
    std::vector<std::vector<double>> seconds = Interleaved(every, programs, runBatch);
    if (seconds.empty() && !ansilove.empty()) {
        std::printf("  ansilove: failed on the corpus; comparison skipped\n");
        programs.pop_back();
        seconds = Interleaved(every, programs, runBatch);
    }
    if (seconds.empty()) {
        std::fprintf(stderr, "pngbench: %s --png, --png-dir or %s failed\n", ansirender.c_str(), PNGFLOOR_BIN);
        return 1;
    }
    const std::vector<double>& ours = seconds[0];
    const std::vector<double>& floor = seconds[1];
    const std::vector<double>& ourBatch = seconds.back();
    const size_t count = files.size();
    std::printf("  ansirender --png (a process each): %7.1f pictures/s\n", PerSecond(count, ours));
    std::printf("  pngfloor (a process each):         %7.1f pictures/s  (start, deflate at level 2, write)\n",
                PerSecond(count, floor));
    std::printf("  ansirender --png-dir (one process): %6.1f pictures/s\n", PerSecond(count, ourBatch));
    std::printf("  ratio, --png to the floor, time:   %s   (goal: at most 1.2 x)\n", RatioText(ours, floor).c_str());
    double ourKb = 0;
    for (size_t i : every) ourKb += static_cast<double>(fs::file_size(Ours(i))) / 1000.0;
    std::printf("  our PNG: %.1f kB on average (zlib level 2, no filter)\n", ourKb / static_cast<double>(count));

    if (programs.size() < 3) {
        if (ansilove.empty()) std::printf("  ansilove: not installed (apt-get install ansilove); comparison skipped\n");
        fs::remove_all(work);
        return 0;
    }
    const std::vector<double>& theirs = seconds[2];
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
    const double n = static_cast<double>(count);
    const std::vector<double> librarySeconds(kPaired, n / library);
    std::printf("  ansilove (a process each):         %7.1f pictures/s  (%.1f kB a PNG)\n", PerSecond(count, theirs),
                theirKb / n);
    std::printf("  ratio, process to process:         %s   (goal: at least 8 x)\n", RatioText(theirs, ours).c_str());
    std::printf("  ratio, the floor to ansilove:      %s\n", RatioText(theirs, floor).c_str());
    std::printf("  ratio, --png-dir to ansilove:      %s\n", RatioText(theirs, ourBatch).c_str());
    std::printf("  ratio, library to ansilove:        %s\n", RatioText(theirs, librarySeconds).c_str());
    std::printf("  pictures of the same size as ansilove's: %zu of %zu\n", sameSize.size(), count);
    // Where the two read a file into different numbers of rows, pixels a second compare the work.
    std::printf("  pixels a second, process to process: ours %.1f M, ansilove %.1f M (%.1f x)\n",
                PerSecond(count, ours) * ourPixels / n / 1e6, PerSecond(count, theirs) * theirPixels / n / 1e6,
                (Median(theirs) * ourPixels) / (Median(ours) * theirPixels));
    if (!sameSize.empty()) {
        std::vector<std::vector<double>> same = Interleaved(sameSize, {oursEach, theirsEach});
        if (!same.empty())
            std::printf("  the %zu files of the same size, a process each: ours %.1f, ansilove %.1f pictures/s, %s\n",
                        sameSize.size(), PerSecond(sameSize.size(), same[0]), PerSecond(sameSize.size(), same[1]),
                        RatioText(same[1], same[0]).c_str());
    }
    fs::remove_all(work);
    return 0;
}
