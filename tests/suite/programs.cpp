#include "tests/suite/programs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace suitetest {

namespace fs = std::filesystem;

std::vector<std::string> Programs() {
    std::vector<std::string> names;
    std::stringstream list(SUITE_PROGRAMS);
    for (std::string name; std::getline(list, name, ',');) names.push_back(name);
    return names;
}

std::string Binary(const std::string& program) { return std::string(SUITE_BIN_DIR) + "/" + program; }

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8", "TERM=xterm", "DOOR_SCREEN=headless"};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TZ"})
        if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
    env.insert(env.end(), options.env.begin(), options.env.end());
    const std::string binary = Binary(program);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
        std::vector<char*> argv{const_cast<char*>(binary.c_str())}, envp;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        execve(binary.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    signal(SIGPIPE, SIG_IGN);
    if (!options.input.empty()) {
        ssize_t ignored = write(in[1], options.input.data(), options.input.size());
        (void)ignored;
    }
    close(in[1]);
    RunResult run;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* into[2] = {&run.out, &run.err};
    int open = 2;
    char buf[65536];
    while (open > 0) {
        if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                into[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

std::map<std::string, std::string> Snapshot(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = fs::relative(entry.path(), dir).string();
        files[name] = entry.is_regular_file() ? ReadFile(entry.path().string()) : std::string("<dir>");
    }
    return files;
}

std::vector<std::string> BbsEnvironment(const std::string& root) {
    // As a sysop reads it: sourced by sh, from another directory.
    std::string quoted = "'";
    for (char c : root) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    const std::string command = "cd / && sh -c 'set -a; . \"$0/bbs.env\"; set +a; "
                                "printf \"RA=%s\\nDOS_DRIVE_C=%s\\n\" \"$RA\" \"$DOS_DRIVE_C\"' " + quoted;
    std::string out;
    if (FILE* shell = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, shell)) > 0) out.append(buffer, n);
        pclose(shell);
    }
    std::vector<std::string> lines;
    std::stringstream env(out);
    for (std::string line; std::getline(env, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

std::vector<std::string> MakeDemo(const std::string& root, const std::vector<std::string>& options) {
    std::vector<std::string> args{root, "--today", "2026-12-22"};
    args.insert(args.end(), options.begin(), options.end());
    RunResult made = RunProgram("mkbbs", args);
    if (made.exitCode != 0) throw std::runtime_error("mkbbs failed: " + made.err);
    return BbsEnvironment(root);
}

}  // namespace suitetest
