// A scratch directory for file tests, removed with everything in it at the
// end of the test, and small helpers to put bytes in files and read them back.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/scratch.h"

namespace testutil {

// The shared scratch directory, under the names these tests use.
class TempDir : public testsupport::ScratchDir {
public:
    TempDir() : ScratchDir("commontest") {}
    const std::string& path() const { return Path(); }
};

// The shared whole-file helpers, under the names these tests use.
inline void WriteBytes(const std::string& path, const std::string& bytes) { testsupport::WriteFile(path, bytes); }
inline std::string ReadBytes(const std::string& path) { return testsupport::ReadFile(path); }

inline void MakeDir(const std::string& path) { std::filesystem::create_directories(path); }

// The names in a directory, sorted.
inline std::vector<std::string> List(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs hold() in a child process, which reports its result through a pipe,
// then runs whileHeld() in this process while the child keeps what it holds
// (an open file), then lets the child end. Returns what hold() returned.
inline int WhileChildHolds(const std::function<int()>& hold, const std::function<void()>& whileHeld) {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        close(release[1]);
        int result = hold();
        unsigned char byte = static_cast<unsigned char>(result);
        if (write(ready[1], &byte, 1) != 1) _exit(2);
        char c;
        while (read(release[0], &c, 1) > 0) {
        }
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    unsigned char byte = 0xFF;
    int result = read(ready[0], &byte, 1) == 1 ? byte : -1;
    close(ready[0]);
    if (result >= 0) whileHeld();
    close(release[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    return result;
}

}  // namespace testutil
