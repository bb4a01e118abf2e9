// bench_door32: the door's start on a remote call with DOOR_LINE=door32,
// once with a DOOR32.SYS of two short lines and once with one of many
// megabytes whose first line never ends (a hostile or broken file). Prints
// the wall time, the door's peak memory and the bytes it wrote to standard
// error for each. Makes a demo BBS with mkbbs in a scratch directory.
//
//   bench_door32 [--megabytes N]   (default 200)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Figures {
    double seconds = 0;
    long maxRssKb = 0;
    long long stderrBytes = 0;
    int exitCode = -1;
};

Figures RunDoor(const fs::path& node, const fs::path& ra, const fs::path& err) {
    Figures f;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(node.c_str()) != 0) _exit(127);
        int null = open("/dev/null", O_RDWR);
        int out = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(null, 0);
        dup2(null, 1);
        dup2(out, 2);
        close_range(3, ~0U, 0);
        std::string raSetting = "RA=" + ra.string();
        std::string drive = "DOS_DRIVE_C=" + ra.parent_path().string();
        char* envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), const_cast<char*>("LC_ALL=C"),
                        const_cast<char*>("DOOR_SCREEN=headless"), const_cast<char*>("DOOR_LINE=door32"),
                        const_cast<char*>("DOOR_WATCH=off"), raSetting.data(), drive.data(), nullptr};
        char* argv[] = {const_cast<char*>(DOOR_PROGRAM), nullptr};
        execve(DOOR_PROGRAM, argv, envp);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.maxRssKb = usage.ru_maxrss;
    f.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::error_code ec;
    f.stderrBytes = static_cast<long long>(fs::file_size(err, ec));
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    long megabytes = 200;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--megabytes") == 0 && i + 1 < argc) {
            megabytes = std::atol(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: bench_door32 [--megabytes N]\n");
            return 2;
        }
    }
    char pattern[] = "/tmp/bench-door32-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const fs::path root = pattern;
    const std::string make = std::string(MKBBS_PROGRAM) + " " + (root / "bbs").string() + " --baud 38400 >/dev/null";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "mkbbs failed\n");
        return 1;
    }
    const fs::path node = root / "bbs" / "node1";
    const fs::path ra = root / "bbs" / "ra";
    const fs::path door32 = node / "DOOR32.SYS";
    const fs::path err = root / "err.txt";

    // Two short lines naming a descriptor that is not open: the missing driver.
    FILE* f = std::fopen(door32.c_str(), "w");
    std::fputs("2\r\n250\r\n", f);
    std::fclose(f);
    const Figures small = RunDoor(node, ra, err);

    f = std::fopen(door32.c_str(), "w");
    const std::string block(1 << 20, '7');
    for (long i = 0; i < megabytes; ++i) std::fwrite(block.data(), 1, block.size(), f);
    std::fclose(f);
    const Figures big = RunDoor(node, ra, err);

    std::printf("DOOR32.SYS of two short lines: %.3f s, peak memory %ld KB, %lld bytes on standard error, exit %d\n",
                small.seconds, small.maxRssKb, small.stderrBytes, small.exitCode);
    std::printf("DOOR32.SYS of %ld MB, one line:  %.3f s, peak memory %ld KB, %lld bytes on standard error, exit %d\n",
                megabytes, big.seconds, big.maxRssKb, big.stderrBytes, big.exitCode);
    fs::remove_all(root);
    return 0;
}
