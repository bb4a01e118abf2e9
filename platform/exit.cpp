#include "platform/exit.h"

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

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

void SetExitInterceptor(std::function<void(int)> interceptor) { Interceptor() = std::move(interceptor); }

}  // namespace platform
