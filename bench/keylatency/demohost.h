// doorhost on a fresh demo BBS for the benchmarks that call it: mkbbs makes
// the BBS in a temporary directory, and doorhost (both beside the running
// benchmark) serves it with its log (standard error) on a pipe.
#pragma once

#include <fcntl.h>
#include <limits.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

// The running program's directory, with its trailing slash.
inline std::string BinDir() {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    self[n > 0 ? n : 0] = '\0';
    std::string path = self;
    return path.substr(0, path.find_last_of('/') + 1);
}

struct DemoHost {
    std::string root;  // the temporary directory; the BBS is root/bbs
    pid_t pid = -1;    // doorhost
    int out = -1;      // the read end of doorhost's standard output and log
};

// Makes the demo BBS under /tmp/NAME-XXXXXX and starts doorhost on it with
// the given number of nodes on a free port; its standard output and its log
// (standard error, which the doors share) go to the pipe; env (NAME=VALUE)
// goes to doorhost and its doors. False when a step fails.
inline bool StartDemoHost(const std::string& name, int nodes, DemoHost& host,
                          const std::vector<std::string>& env = {}) {
    const std::string bin = BinDir();
    std::string pattern = "/tmp/" + name + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return false;
    host.root = pattern;
    if (std::system((bin + "mkbbs " + host.root + "/bbs > /dev/null").c_str()) != 0) return false;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    const std::string program = bin + "doorhost", bbs = host.root + "/bbs", count = std::to_string(nodes);
    host.pid = fork();
    if (host.pid == 0) {
        dup2(out[1], 1);
        for (const std::string& setting : env) putenv(const_cast<char*>(setting.c_str()));
        dup2(out[1], 2);
        execl(program.c_str(), "doorhost", bbs.c_str(), "--port", "0", "--nodes", count.c_str(), "--no-login",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    host.out = out[0];
    return true;
}

}  // namespace bench
