#include "platform/exit.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/descriptors.h"

namespace platform {

namespace {

struct Restorer {
    int id;
    std::function<void()> restore;
};

std::vector<Restorer>& Restorers() {
    static std::vector<Restorer> restorers;
    return restorers;
}

std::function<void(int)>& Interceptor() {
    static std::function<void(int)> interceptor;
    return interceptor;
}

int nextId = 1;

// No program of the suite is ended by a write to a pipe that nobody reads
// any more: such a write fails with EPIPE, and is handled where it happens.
const bool pipeSignalIgnored = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}();

std::vector<std::string>& ClosingLines() {
    static std::vector<std::string> lines;
    return lines;
}

}  // namespace

void RunExitRestorers() {
    // Take the list first, so a restorer that ends the program cannot loop.
    std::vector<Restorer> restorers = std::move(Restorers());
    Restorers().clear();
    for (auto it = restorers.rbegin(); it != restorers.rend(); ++it) it->restore();
}

void ExitProgram(int code) {
    RunExitRestorers();
    std::fflush(stdout);
    std::fflush(stderr);
    for (const std::string& line : ClosingLines()) WriteAllTo(STDERR_FILENO, line.data(), line.size());
    ClosingLines().clear();
    if (Interceptor()) Interceptor()(code);
    std::_Exit(code);
}

int AddExitRestorer(std::function<void()> restore) {
    Restorers().push_back({nextId, std::move(restore)});
    return nextId++;
}

void RemoveExitRestorer(int id) {
    auto& r = Restorers();
    for (auto it = r.begin(); it != r.end(); ++it) {
        if (it->id == id) {
            r.erase(it);
            return;
        }
    }
}

void AddClosingErrorLine(std::string line) {
    line += '\n';
    ClosingLines().push_back(std::move(line));
}

void SetExitInterceptor(std::function<void(int)> interceptor) { Interceptor() = std::move(interceptor); }

}  // namespace platform
