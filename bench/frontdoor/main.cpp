// frontdoorbench: doorhost's telnet, web and SSH sides under the floods of
// the open internet, each from loopback addresses of its own (127.0.0.2, and
// 127.0.1.x for a flood from many), against honest callers from 127.0.0.3:
// for each flood, whether 10 honest callers on each side (one at a time)
// reach the name question within 2 s and the slowest's time, doorhost's CPU
// and resident size (now and at its peak), and the bytes of log it wrote, a
// minute's worth. doorhost runs with the usual 1,024 descriptors. Every
// flood is bounded in count and in time.
//
//   frontdoorbench [--bin DIR] [--only TEXT]   (doorhost, mkbbs and trivolozenda
//       from DIR, default beside frontdoorbench; only the floods whose name holds TEXT)
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bench/keylatency/demohost.h"
#include "tests/support/frontdoor.h"

namespace {

using testsupport::FrontClock;
using testsupport::FrontSecondsSince;

const char kQuestion[] = "Your name (Enter for a guest): ";
constexpr int kHonest = 10;          // honest callers on each side
constexpr double kAnswerSeconds = 2;  // the most an honest caller waits
constexpr int kReconnectsASecond = 2000;  // of each flood, at most
constexpr double kFloodSeconds = 11;  // the flood alone (a summary interval and more), before the honest callers

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// doorhost on a fresh demo BBS with all three sides, its log in a file (or,
// for the slow reader, on a pipe nobody reads until the end).
struct Host {
    std::string root, log;
    pid_t pid = -1;
    int telnet = 0, web = 0, ssh = 0;
    int logPipe = -1;  // the unread end, with pipedLog

    // hardLimit: 1,024 descriptors and no more; else the soft limit 1,024 (as
    // systemd gives a service) under the benchmark's own hard limit.
    bool Start(const std::string& bin, const std::vector<std::string>& extra, bool pipedLog, bool hardLimit) {
        std::string pattern = "/tmp/frontdoorbench-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) return false;
        root = pattern;
        log = root + "/doorhost.log";
        if (std::system((bin + "mkbbs " + root + "/bbs > /dev/null").c_str()) != 0) return false;
        int fds[2] = {-1, -1};
        if (pipedLog && pipe2(fds, O_CLOEXEC) != 0) return false;
        std::vector<std::string> args = {"doorhost", root + "/bbs", "--port", "0", "--web", "0", "--ssh", "0",
                                         "--door", bin + "trivolozenda"};
        args.insert(args.end(), extra.begin(), extra.end());
        pid = fork();
        if (pid == 0) {
            rlimit limit{};
            getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = std::min<rlim_t>(1024, limit.rlim_max);
            if (hardLimit) limit.rlim_max = limit.rlim_cur;
            setrlimit(RLIMIT_NOFILE, &limit);
            const int file = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(file, 1);
            dup2(pipedLog ? fds[1] : file, 2);
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv((bin + "doorhost").c_str(), argv.data());
            _exit(127);
        }
        if (pipedLog) {
            close(fds[1]);
            logPipe = fds[0];
        }
        // The ports, from the first lines of the log (read while they come).
        std::string head;
        const auto start = FrontClock::now();
        while (head.find("node directories") == std::string::npos && FrontSecondsSince(start) < 10) {
            if (pipedLog) {
                pollfd p{logPipe, POLLIN, 0};
                char buffer[4096];
                if (poll(&p, 1, 100) > 0) {
                    const ssize_t n = read(logPipe, buffer, sizeof buffer);
                    if (n <= 0) break;
                    head.append(buffer, static_cast<size_t>(n));
                }
            } else {
                poll(nullptr, 0, 20);
                head = ReadAll(log);
            }
        }
        std::smatch m;
        if (std::regex_search(head, m, std::regex(R"(listening on 127\.0\.0\.1:(\d+))"))) telnet = std::stoi(m[1]);
        if (std::regex_search(head, m, std::regex(R"(caller page on http://127\.0\.0\.1:(\d+)/)"))) web = std::stoi(m[1]);
        if (std::regex_search(head, m, std::regex(R"(ssh callers on 127\.0\.0\.1 port (\d+))"))) ssh = std::stoi(m[1]);
        return telnet > 0 && web > 0 && ssh > 0;
    }
    ~Host() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (logPipe >= 0) close(logPipe);
        if (!root.empty()) std::system(("rm -rf " + root).c_str());
    }
    // CPU seconds so far (every thread's, user and system).
    double CpuSeconds() const {
        std::istringstream stat(ReadAll("/proc/" + std::to_string(pid) + "/stat"));
        std::string field;
        std::vector<std::string> fields;
        while (stat >> field) fields.push_back(field);
        if (fields.size() < 15) return 0;
        return static_cast<double>(std::atol(fields[13].c_str()) + std::atol(fields[14].c_str())) /
               static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    // VmRSS or VmHWM in MB.
    double MemoryMb(const std::string& which) const {
        std::istringstream status(ReadAll("/proc/" + std::to_string(pid) + "/status"));
        for (std::string line; std::getline(status, line);)
            if (line.rfind(which + ":", 0) == 0) return std::atof(line.c_str() + which.size() + 1) / 1024.0;
        return 0;
    }
    long LogBytes() const {
        struct stat st {};
        return stat(log.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
    }
};

// One side's honest callers: how many were answered in time, and the slowest's seconds.
struct Answers {
    int answered = 0;
    double slowest = 0;
    std::string Text() const {
        char text[48];
        std::snprintf(text, sizeof text, "%d/%d %5.0f ms", answered, kHonest, slowest * 1000);
        return text;
    }
};

template <typename Call>
Answers Honest(Call call) {
    Answers a;
    for (int i = 0; i < kHonest; ++i) {
        const double seconds = call();
        if (seconds >= 0) {
            ++a.answered;
            a.slowest = std::max(a.slowest, seconds);
        } else {
            a.slowest = std::max(a.slowest, kAnswerSeconds);
        }
    }
    return a;
}

enum class Side { None, Telnet, Web, Ssh, SshReader, LogReader };

struct Row {
    const char* flood;
    Side side;
    int count;       // connections of the flood
    int addresses;   // from how many addresses
    const char* subprotocol;
    bool hardLimit = false;  // doorhost may not raise its 1,024 descriptors
};

// SSH callers who answer the name question, open their window to 3.75 GiB
// and then read nothing, while the door writes 48 MB to each.
struct SilentReaders {
    std::vector<ssh_session> sessions;
    std::vector<ssh_channel> channels;
    SilentReaders(int port, int count) {
        for (int i = 0; i < count; ++i) {
            ssh_session session = testsupport::SshFrom("127.0.0.2", port, 5, 4096);
            if (session == nullptr) continue;
            sessions.push_back(session);
            ssh_channel channel = testsupport::SshShell(session);
            if (channel == nullptr) continue;
            channels.push_back(channel);
            char buffer[4096];
            std::string seen;
            const auto start = FrontClock::now();
            while (seen.find("Your name") == std::string::npos && FrontSecondsSince(start) < 5) {
                const int n = ssh_channel_read_timeout(channel, buffer, sizeof buffer, 0, 100);
                if (n < 0) break;
                seen.append(buffer, static_cast<size_t>(n));
            }
            ssh_channel_write(channel, "\r", 1);
            testsupport::SshWindowWideOpen(channel);
        }
    }
    ~SilentReaders() {
        for (ssh_channel c : channels) ssh_channel_free(c);
        for (ssh_session s : sessions) {
            ssh_disconnect(s);
            ssh_free(s);
        }
    }
};

void RunRow(const std::string& bin, const Row& row) {
    Host host;
    std::vector<std::string> extra;
    std::string scratch;
    if (row.side == Side::SshReader) {
        char pattern[] = "/tmp/frontdoorbench-door-XXXXXX";
        scratch = mkdtemp(pattern) != nullptr ? pattern : "/tmp";
        extra = {"--door", testsupport::WritingDoor(scratch, 1536)};  // 48 MB
    }
    if (!host.Start(bin, extra, row.side == Side::LogReader, row.hardLimit)) {
        std::printf("| %-52s | doorhost did not start |\n", row.flood);
        return;
    }
    std::vector<std::unique_ptr<testsupport::Flood>> floods;
    std::unique_ptr<SilentReaders> readers;
    const int port = row.side == Side::Telnet ? host.telnet : row.side == Side::Web ? host.web : host.ssh;
    if (row.side == Side::Telnet || row.side == Side::Web || row.side == Side::Ssh) {
        for (int a = 0; a < row.addresses; ++a) {
            const std::string source = row.addresses == 1 ? "127.0.0.2" : "127.0.1." + std::to_string(1 + a);
            floods.push_back(std::make_unique<testsupport::Flood>(source, port, row.count / row.addresses, 60,
                                                                  row.subprotocol, kReconnectsASecond));
        }
        const auto start = FrontClock::now();
        auto opened = [&] {
            long n = 0;
            for (const auto& f : floods) n += f->Opened();
            return n;
        };
        while (opened() < row.count && FrontSecondsSince(start) < 5) poll(nullptr, 0, 20);
        poll(nullptr, 0, 1000);
    } else if (row.side == Side::SshReader) {
        readers = std::make_unique<SilentReaders>(host.ssh, row.count);
        poll(nullptr, 0, 3000);
    }
    // The flood alone: doorhost's processor time and log.
    const double cpu0 = host.CpuSeconds();
    const long log0 = host.LogBytes();
    const auto start = FrontClock::now();
    // The slow log reader's flood: 500 telnet callers from 250 addresses, one at a time.
    // A doorhost stopped by its log answers none: the flood ends after three.
    int missed = 0;
    if (row.side == Side::LogReader)
        for (int i = 0; i < row.count && missed < 3; ++i)
            if (testsupport::TelnetCallerReaches("127.0.1." + std::to_string(1 + i % 250), host.telnet, kQuestion,
                                                 kAnswerSeconds) < 0)
                ++missed;
    while (FrontSecondsSince(start) < kFloodSeconds) poll(nullptr, 0, 100);
    const double wall = FrontSecondsSince(start);
    const double cpu = (host.CpuSeconds() - cpu0) / wall * 100;
    long logBytes = host.LogBytes() - log0;
    int next = 0;
    auto source = [&next] { return "127.0.0." + std::to_string(3 + (next++ % 200)); };
    const Answers telnet = Honest([&] { return testsupport::TelnetCallerReaches(source(), host.telnet, kQuestion, kAnswerSeconds); });
    const Answers web = Honest([&] { return testsupport::WebCallerReaches(source(), host.web, kQuestion, kAnswerSeconds); });
    const Answers ssh = Honest([&] { return testsupport::SshCallerReaches(source(), host.ssh, kQuestion, kAnswerSeconds); });
    if (row.side == Side::LogReader) {  // all the pipe brings now, read at last (honest callers included)
        logBytes = 0;
        char buffer[65536];
        pollfd p{host.logPipe, POLLIN, 0};
        for (auto until = FrontClock::now(); FrontSecondsSince(until) < 2;) {
            if (poll(&p, 1, 200) <= 0) continue;
            const ssize_t n = read(host.logPipe, buffer, sizeof buffer);
            if (n <= 0) break;
            logBytes += n;
        }
    }
    const double rss = host.MemoryMb("VmRSS"), peak = host.MemoryMb("VmHWM");
    for (auto& f : floods) f->Stop();
    readers.reset();
    char size[32];
    std::snprintf(size, sizeof size, "%d%s", row.count, row.addresses > 1 ? (" / " + std::to_string(row.addresses)).c_str() : "");
    std::printf("| %-56s | %-10s | %s | %s | %s | %5.1f %% | %5.1f (%5.1f) MB | %8.1f KB |\n", row.flood, size,
                telnet.Text().c_str(), web.Text().c_str(), ssh.Text().c_str(), cpu, rss, peak,
                static_cast<double>(logBytes) / 1024.0 * 60 / wall);
    std::fflush(stdout);
    if (!scratch.empty() && scratch != "/tmp") std::system(("rm -rf " + scratch).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    std::string bin = bench::BinDir(), only;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--bin" && i + 1 < argc) {
            bin = std::string(argv[++i]) + "/";
        } else if (a == "--only" && i + 1 < argc) {
            only = argv[++i];
        } else {
            std::fprintf(stderr, "Usage: frontdoorbench [--bin DIR] [--only TEXT]\n");
            return 2;
        }
    }
    // The floods' own descriptors (1,500 at once and more).
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_max < 4096) std::fprintf(stderr, "frontdoorbench: fewer than 4,096 descriptors; floods stay smaller\n");
    signal(SIGPIPE, SIG_IGN);
    const Row rows[] = {
        {"none", Side::None, 0, 1, ""},
        {"idle TCP connections to --web", Side::Web, 1500, 1, ""},
        {"idle TCP connections to --web, from 100 addresses", Side::Web, 1500, 100, ""},
        {"idle TCP connections to --web, 100 addresses, hard 1,024", Side::Web, 1500, 100, "", true},
        {"silent telnet callers at the name question", Side::Telnet, 200, 1, ""},
        {"idle websockets at the name question", Side::Web, 20, 1, "binary"},
        {"silent SSH connections", Side::Ssh, 260, 1, ""},
        {"silent SSH connections", Side::Ssh, 500, 1, ""},
        {"SSH callers, 3.75 GiB window, not reading (48 MB each)", Side::SshReader, 3, 1, ""},
        {"telnet callers, the log a pipe nobody reads", Side::LogReader, 500, 250, ""},
    };
    std::printf("doorhost: %sdoorhost, soft limit 1,024 descriptors; %d honest callers a side from other addresses, "
                "each given %.0f s; CPU and log/min of the flood alone (%.0f s), RSS after the callers\n\n",
                bin.c_str(), kHonest, kAnswerSeconds, kFloodSeconds);
    std::printf("| %-56s | %-10s | %-13s | %-13s | %-13s | %-7s | %-18s | %-11s |\n", "flood", "size", "telnet",
                "web", "ssh", "CPU", "RSS (peak)", "log/min");
    // The log reader's log/min is all of its log, read at the end.
    std::printf("|%s|%s|%s|%s|%s|%s|%s|%s|\n", std::string(58, '-').c_str(), std::string(12, '-').c_str(),
                std::string(15, '-').c_str(), std::string(15, '-').c_str(), std::string(15, '-').c_str(),
                std::string(9, '-').c_str(), std::string(20, '-').c_str(), std::string(13, '-').c_str());
    for (const Row& row : rows)
        if (std::string(row.flood).find(only) != std::string::npos) RunRow(bin, row);
    return 0;
}
