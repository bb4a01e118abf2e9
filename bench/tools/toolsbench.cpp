// Times each sysop tool on a generated userbase of 100,000 users and a
// FILES.RA of 100,000 areas beside its floor, and prints the figures as
// ratios of paired rounds. The tools that rewrite a file are measured against
// a durable copy of it (read and write, fsync, rename, fsync of the
// directory: what a safe rewrite cannot do without), the readers against
// cat of their file.
//
//   toolsbench [--tools DIR] [records] [rounds]
//   toolsbench --durable-copy FROM TO     (the floor, as a program of its own)
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/records.h"

namespace {

enum class Console { kDevNull, kTerminal };

// Runs the program in dir with the given standard input; its output goes to
// /dev/null or to a pseudo-terminal that is read as a terminal would.
// Returns the seconds it took.
double Time(const std::vector<std::string>& argv, const std::string& dir, const std::string& input = "",
            Console console = Console::kDevNull, const std::string& outputFile = "") {
    int in[2];
    if (pipe(in) != 0) std::abort();
    int master = -1, slave = -1;
    if (console == Console::kTerminal) {
        winsize size{25, 80, 0, 0};
        if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) std::abort();
    }
    auto begin = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        dup2(in[0], 0);
        close(in[0]);
        close(in[1]);  // so that the program sees the end of its input
        if (master >= 0) close(master);
        int out = console == Console::kTerminal ? slave
                  : outputFile.empty()          ? open("/dev/null", O_WRONLY)
                                                : open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(in[0]);
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0) std::abort();
    close(in[1]);
    if (console == Console::kTerminal) {
        close(slave);
        char buf[65536];
        while (read(master, buf, sizeof buf) > 0) {
        }
        close(master);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s ended with status %d\n", argv[0].c_str(), status);
        std::exit(1);
    }
    return seconds;
}

// The durable copy: every byte read and written, the copy flushed to disk,
// renamed over the target, and the directory flushed.
int DurableCopy(const char* from, const char* to) {
    const std::string temporary = std::string(to) + ".tmp";
    int in = open(from, O_RDONLY);
    int out = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) return 1;
    std::vector<char> buffer(1 << 18);
    for (;;) {
        ssize_t n = read(in, buffer.data(), buffer.size());
        if (n < 0) return 1;
        if (n == 0) break;
        if (write(out, buffer.data(), static_cast<size_t>(n)) != n) return 1;
    }
    if (fsync(out) != 0 || close(out) != 0 || rename(temporary.c_str(), to) != 0) return 1;
    close(in);
    std::string dir = std::filesystem::absolute(to).parent_path().string();
    int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (d < 0 || fsync(d) != 0) return 1;
    close(d);
    return 0;
}

// Rounds of a tool and its floor, run in pairs one command after the other
// (which of the two goes first alternates, so neither always finds the page
// cache and the processor as the other left them): what a loaded machine
// does to one round it does to both, and the ratio of each pair cancels it.
struct Paired {
    std::vector<double> tool, floor, ratio;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

template <typename Tool, typename Floor>
Paired Pairs(int rounds, Tool tool, Floor floor) {
    Paired p;
    for (int i = 0; i < rounds; ++i) {
        double t = 0, f = 0;
        if (i % 2 == 0) {
            f = floor();
            t = tool();
        } else {
            t = tool();
            f = floor();
        }
        p.tool.push_back(t);
        p.floor.push_back(f);
        p.ratio.push_back(t / f);
    }
    return p;
}

void Write(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Userbase(int count) {
    std::mt19937 random(1);
    std::string out;
    out.reserve(static_cast<size_t>(count) * common::UserRecord::kSize);
    for (int i = 0; i < count; ++i) {
        common::UserRecord u;
        for (auto& b : u.bytes) b = static_cast<uint8_t>(random());
        u.SetName(common::ShortString("USER NUMBER " + std::to_string(i)));
        u.SetSecurity(static_cast<uint16_t>(random() % 1000));
        // Every user subscribed: the report lists them all.
        char date[16];
        std::snprintf(date, sizeof date, "%02u-%02u-%02u", static_cast<unsigned>(1 + random() % 12),
                      static_cast<unsigned>(1 + random() % 28), static_cast<unsigned>(random() % 100));
        u.SetSubscriptionDate(common::ShortString(date));
        out.append(reinterpret_cast<const char*>(u.data()), u.kSize);
    }
    return out;
}

std::string Areas(int count) {
    std::mt19937 random(2);
    std::string out;
    for (int i = 0; i < count; ++i) {
        common::FileAreaRecord a;
        for (auto& b : a.bytes) b = static_cast<uint8_t>(random());
        a.SetFilePath(common::ShortString("C:\\FILES\\AREA" + std::to_string(i)));
        a.SetAreaAttribute(static_cast<uint8_t>(i % 10 == 0 ? 8 : 0));
        out.append(reinterpret_cast<const char*>(a.data()), a.kSize);
    }
    return out;
}

// The medians of both sides and the median and range of the paired ratios;
// goal > 0 is judged on the median ratio.
void Line(const char* what, const Paired& p, const char* floor, double goal = 0) {
    const double ratio = Median(p.ratio);
    const auto [low, high] = std::minmax_element(p.ratio.begin(), p.ratio.end());
    std::printf("%-34s %8.4f s   %-24s %8.4f s   ratio %5.2f (%4.2f-%4.2f)", what, Median(p.tool), floor,
                Median(p.floor), ratio, *low, *high);
    if (goal > 0) std::printf("   goal <= %.1f: %s", goal, ratio <= goal ? "met" : "MISSED");
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--durable-copy") return DurableCopy(argv[2], argv[3]);
    // --tools DIR times the tools in DIR (an older build, say) against the same floors.
    std::string tools;
    if (argc > 2 && std::string(argv[1]) == "--tools") {
        tools = std::filesystem::absolute(argv[2]).string();
        argc -= 2;
        argv += 2;
    }
    auto bin = [&](const char* built, const char* name) { return tools.empty() ? std::string(built) : tools + "/" + name; };
    const std::string prolvenBin = bin(PROLVEN_BIN, "prolven"), kalimoreBin = bin(KALIMORE_BIN, "kalimore"),
                      tambrixBin = bin(TAMBRIX_BIN, "tambrix"), zephrodaBin = bin(ZEPHRODA_BIN, "zephroda"),
                      dorquellBin = bin(DORQUELL_BIN, "dorquell");
    const int records = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 21;
    static const std::string dir =
        (std::filesystem::temp_directory_path() / ("toolsbench." + std::to_string(getpid()))).string();
    // The 120 MB of files go at every end, a tool's failure (exit 1) too.
    std::atexit([] { std::filesystem::remove_all(dir); });
    // A userbase as written (varied subscription dates) that no tool changes,
    // beside the one PROLVEN rewrites (every date the same afterwards).
    const std::string fresh = dir + "/fresh";
    std::filesystem::create_directories(fresh);
    size_t userBytes = 0, areaBytes = 0;
    {
        // Written and let go: a parent holding 100 MB makes every fork (and
        // so every timed run, the floors' too) slower by copying its page tables.
        const std::string users = Userbase(records), areas = Areas(records);
        Write(dir + "/USERS.BBS", users);
        Write(fresh + "/USERS.BBS", users);
        Write(dir + "/FILES.RA", areas);
        userBytes = users.size();
        areaBytes = areas.size();
    }
    malloc_trim(0);
    setenv("RA", dir.c_str(), 1);
    std::printf("%d users (%zu bytes), %d areas (%zu bytes); %d rounds, each a tool and its floor one after the\n"
                "other; medians of the times, the median and (range) of the rounds' ratios\n\n",
                records, userBytes, records, areaBytes, rounds);

    // Level 65535: every user is changed and listed on the console; KALIMORE
    // lists every user too.
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    auto durableCopy = [&](const char* from, const char* to) {
        return [&, from, to] { return Time({self, "--durable-copy", from, to}, dir); };
    };
    auto cat = [&](const std::string& in, const char* file) { return [&, file] { return Time({"cat", file}, in); }; };
    const Paired kalimoreFresh = Pairs(rounds, [&] { return Time({kalimoreBin, "."}, fresh); }, cat(fresh, "USERS.BBS"));
    const Paired prolven = Pairs(rounds, [&] { return Time({prolvenBin, ".", "12/31/94", "65535"}, dir); },
                                 durableCopy("USERS.BBS", "USERS.CP"));
    const Paired kalimore = Pairs(rounds, [&] { return Time({kalimoreBin, "."}, dir); }, cat(dir, "USERS.BBS"));
    const Paired tambrix = Pairs(rounds, [&] { return Time({tambrixBin, "7"}, dir); }, durableCopy("FILES.RA", "FILES.CP"));
    const Paired zephroda = Pairs(rounds, [&] { return Time({zephrodaBin}, dir, "y"); }, cat(dir, "USERS.BBS"));
    const Paired zephrodaTerminal =
        Pairs(rounds, [&] { return Time({zephrodaBin}, dir, "y", Console::kTerminal); }, cat(dir, "USERS.BBS"));
    const Paired dorquell = Pairs(rounds, [&] { return Time({dorquellBin, "/area", "/cd"}, dir); }, cat(dir, "FILES.RA"));

    std::printf("The goals (durable copy: read, write, fsync, rename, fsync of the directory):\n");
    Line("PROLVEN (fsync + rename)", prolven, "durable copy USERS.BBS", 1.1);
    Line("TAMBRIX (fsync + rename)", tambrix, "durable copy FILES.RA", 1.0);
    Line("KALIMORE, the dates PROLVEN left", kalimore, "cat USERS.BBS", 1.5);
    Line("KALIMORE, a userbase as written", kalimoreFresh, "cat USERS.BBS", 1.5);
    std::printf("\nThe others:\n");
    Line("DORQUELL /area /cd", dorquell, "cat FILES.RA");
    Line("ZEPHRODA, progress to /dev/null", zephroda, "cat USERS.BBS");
    Line("ZEPHRODA, progress on a terminal", zephrodaTerminal, "cat USERS.BBS");
    std::printf("\nZEPHRODA: %.0f records a second with its progress written, %.0f on a terminal (goal >= 100000)\n",
                records / Median(zephroda.tool), records / Median(zephrodaTerminal.tool));

    return 0;
}
