// Times each sysop tool on a generated userbase of 100,000 users and a
// FILES.RA of 100,000 areas, beside cp (for the tools that rewrite a file)
// or cat > /dev/null (for the readers) of the same file, and prints the
// figures as ratios. Each figure is the best of several runs.
//
// The two speed goals are measured side by side, each run of a tool right
// after a run of its floor: PROLVEN against a durable copy of the userbase
// (read and write, fsync, rename, fsync of the directory: what a safe
// rewrite cannot do without), KALIMORE against cat of the userbase.
//
//   toolsbench [records] [runs]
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

// The best of runs of a tool and of its floor, taken in turn.
struct SideBySide {
    double tool = 1e9, floor = 1e9;
};
template <typename Tool, typename Floor>
SideBySide Alternating(int runs, Tool tool, Floor floor) {
    SideBySide best;
    for (int i = 0; i < runs; ++i) {
        best.floor = std::min(best.floor, floor());
        best.tool = std::min(best.tool, tool());
    }
    return best;
}

template <typename F>
double Best(int runs, F f) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) best = std::min(best, f());
    return best;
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

void Line(const char* what, double seconds, const char* base, double baseSeconds, const char* goal) {
    std::printf("%-34s %8.3f s   %-22s %8.3f s   ratio %5.2f   %s\n", what, seconds, base, baseSeconds,
                seconds / baseSeconds, goal);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--durable-copy") return DurableCopy(argv[2], argv[3]);
    const int records = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::string dir = (std::filesystem::temp_directory_path() / ("toolsbench." + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);
    size_t userBytes = 0, areaBytes = 0;
    {
        // Written and let go: a parent holding 100 MB makes every fork (and
        // so every timed run, the floors' too) slower by copying its page tables.
        const std::string users = Userbase(records), areas = Areas(records);
        Write(dir + "/USERS.BBS", users);
        Write(dir + "/FILES.RA", areas);
        userBytes = users.size();
        areaBytes = areas.size();
    }
    malloc_trim(0);
    setenv("RA", dir.c_str(), 1);
    std::printf("%d users (%zu bytes), %d areas (%zu bytes), best of %d runs\n\n", records, userBytes, records,
                areaBytes, runs);

    const double cpUsers = Best(runs, [&] { return Time({"cp", "USERS.BBS", "USERS.CP"}, dir); });
    const double cpSyncUsers = Best(runs, [&] {
        return Time({"sh", "-c", "cp USERS.BBS USERS.CP && sync USERS.CP"}, dir);
    });
    const double catUsers = Best(runs, [&] { return Time({"sh", "-c", "cat USERS.BBS > /dev/null"}, dir); });
    const double cpAreas = Best(runs, [&] { return Time({"cp", "FILES.RA", "FILES.CP"}, dir); });
    const double cpSyncAreas = Best(runs, [&] {
        return Time({"sh", "-c", "cp FILES.RA FILES.CP && sync FILES.CP"}, dir);
    });
    const double catAreas = Best(runs, [&] { return Time({"sh", "-c", "cat FILES.RA > /dev/null"}, dir); });

    // The two goals, side by side. Level 65535: every user is changed and
    // listed on the console; KALIMORE lists every user too.
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    const SideBySide prolvenGoal = Alternating(
        runs, [&] { return Time({PROLVEN_BIN, ".", "12/31/94", "65535"}, dir); },
        [&] { return Time({self, "--durable-copy", "USERS.BBS", "USERS.CP"}, dir); });
    const SideBySide kalimoreGoal = Alternating(
        runs, [&] { return Time({KALIMORE_BIN, "."}, dir); }, [&] { return Time({"cat", "USERS.BBS"}, dir); });
    const double prolven = prolvenGoal.tool;
    const double kalimore = kalimoreGoal.tool;
    const double zephroda = Best(runs, [&] { return Time({ZEPHRODA_BIN}, dir, "y"); });
    const double zephrodaTerminal = Best(runs, [&] { return Time({ZEPHRODA_BIN}, dir, "y", Console::kTerminal); });
    const double tambrix = Best(runs, [&] { return Time({TAMBRIX_BIN, "7"}, dir); });
    const double dorquell = Best(runs, [&] { return Time({DORQUELL_BIN, "/area", "/cd"}, dir); });

    std::printf("Side by side, best of %d runs each:\n", runs);
    Line("PROLVEN (fsync + rename)", prolven, "durable copy", prolvenGoal.floor,
         prolven <= 1.3 * prolvenGoal.floor ? "goal <= 1.3: met" : "goal <= 1.3: MISSED");
    Line("KALIMORE (all users listed)", kalimore, "cat USERS.BBS", kalimoreGoal.floor,
         kalimore <= 3 * kalimoreGoal.floor ? "goal <= 3: met" : "goal <= 3: MISSED");
    std::printf("\nThe others:\n");
    Line("PROLVEN (fsync + rename)", prolven, "cp USERS.BBS", cpUsers, "");
    Line("PROLVEN (fsync + rename)", prolven, "cp + sync USERS.BBS", cpSyncUsers, "(same durability)");
    Line("TAMBRIX (fsync + rename)", tambrix, "cp FILES.RA", cpAreas, "");
    Line("TAMBRIX (fsync + rename)", tambrix, "cp + sync FILES.RA", cpSyncAreas, "(same durability)");
    Line("DORQUELL /area /cd", dorquell, "cat FILES.RA", catAreas, "");
    Line("ZEPHRODA, progress to /dev/null", zephroda, "cat USERS.BBS", catUsers, "");
    Line("ZEPHRODA, progress on a terminal", zephrodaTerminal, "cat USERS.BBS", catUsers, "");
    std::printf("\nZEPHRODA: %.0f records a second with its progress written, %.0f on a terminal (goal >= 100000)\n",
                records / zephroda, records / zephrodaTerminal);

    std::filesystem::remove_all(dir);
    return 0;
}
