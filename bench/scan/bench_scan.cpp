// The userbase scan of a 100,000-user USERS.BBS beside cat of the same file,
// both from the page cache, best of several runs. Goal: scan <= 2 x cat.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "common/records.h"
#include "door/scan.h"

namespace {

// Writes a userbase of made-up users, then times door::ScanUserbaseFile on it against a shell
// command that runs cat on the same file. Seconds times a single call of the function it is given,
// and main keeps the lowest time for each side. The file must be complete and read once before the
// timed runs begin. The scan leaves its counts in door::Statistics, from which the last line of
// output is taken.
double Seconds(const std::function<void()>& f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int users = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
    std::string pattern = (std::filesystem::temp_directory_path() / "bench-scan-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = pattern;
    const std::string file = dir + "/USERS.BBS";

    {
        // The fixed seed gives the same random numbers in every run of the program. The block
        // closes the stream at its end, so all records are written out before cat and the scan
        // read them.
        std::mt19937 gen(42);
        std::ofstream out(file, std::ios::binary);
        common::UserRecord u;
        for (int i = 0; i < users; ++i) {
            // Random bytes go in first and the setters below write over their own fields; the
            // other way round the noise would destroy the names and dates.
            for (auto& b : u.bytes) b = static_cast<uint8_t>(gen());
            std::string name = "User number " + std::to_string(i) + std::string(gen() % 20, 'x');
            u.SetName(common::ShortString(std::string_view(name)));
            char birth[9];
            // Eight characters and the NUL fill the nine bytes exactly, and the view of length 8
            // leaves the NUL out. Days stop at 28, so the day exists in every month.
            std::snprintf(birth, sizeof birth, "%02u-%02u-%02u", unsigned(gen() % 12 + 1), unsigned(gen() % 28 + 1),
                          unsigned(gen() % 100));
            u.SetBirthDate(common::ShortString(std::string_view(birth, 8)));
            // About one user in ten was last on on 12-22-26, the same day as today below.
            u.SetLastDate(gen() % 10 == 0 ? "12-22-26" : "01-01-20");
            u.SetSex(static_cast<uint8_t>(gen() % 4));
            u.SetAttribute(static_cast<uint8_t>(gen() % 16));
            out.write(reinterpret_cast<const char*>(u.data()), common::UserRecord::kSize);
        }
    }
    const platform::DosDateTime today{2026, 12, 22, 2, 12, 0, 0, 0};
    const std::string cat = "cat '" + file + "' > /dev/null";

    // Warm the page cache, then alternate the two so both see the same state.
    if (std::system(cat.c_str()) != 0) return 1;
    double bestScan = 1e9, bestCat = 1e9;
    for (int r = 0; r < runs; ++r) {
        bestScan = std::min(bestScan, Seconds([&] { door::ScanUserbaseFile(common::ShortString(std::string_view(file)), today); }));
        // This time includes starting the shell and cat, not just reading the file.
        bestCat = std::min(bestCat, Seconds([&] {
                               if (std::system(cat.c_str()) != 0) std::exit(1);
                           }));
    }
    const double mb = static_cast<double>(users) * common::UserRecord::kSize / 1e6;
    std::printf("users: %d (%.1f MB), best of %d runs\n", users, mb, runs);
    // bestScan is in seconds: 0.05 prints as 50.0 ms, and 100 MB in that time as 2000 MB/s.
    std::printf("scan: %.1f ms (%.0f MB/s)\n", bestScan * 1e3, mb / bestScan);
    std::printf("cat:  %.1f ms (%.0f MB/s)\n", bestCat * 1e3, mb / bestCat);
    std::printf("ratio scan/cat: %.2f (goal <= 2.00)\n", bestScan / bestCat);
    std::printf("check: %d male, %d female, %d not given, longest name %s\n", door::Statistics.MaleCount,
                door::Statistics.FemaleCount, door::Statistics.SexNotGivenCount,
                std::string(door::Statistics.LongestName.view()).c_str());
    std::filesystem::remove_all(dir);
    return 0;
}
