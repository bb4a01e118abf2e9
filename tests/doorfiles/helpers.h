// Shared pieces of the door-file tests: a temporary directory that is the
// current directory for the test, files written from bytes, and an exit
// interceptor that turns the end of the program into a catchable value.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "common/shortstring.h"
#include "platform/terminal/consoletext.h"
#include "platform/exit.h"
#include "tests/support/scratch.h"

namespace doorfiles_test {

// A ShortString of a std::string.
inline common::ShortString SS(const std::string& s) { return common::ShortString(std::string_view(s)); }

// Thrown by the interceptor in place of ending the process.
struct ProgramEnded {
    int code;
};

// What a run that should end the program left: the exit code (-1 when it
// returned) and what it wrote on standard output.
struct Ending {
    int code = -1;
    std::string output;
};

inline Ending RunToEnd(const std::function<void()>& body) {
    Ending ending;
    platform::SetExitInterceptor([](int code) { throw ProgramEnded{code}; });
    testing::internal::CaptureStdout();
    try {
        body();
    } catch (const ProgramEnded& e) {
        ending.code = e.code;
    }
    ending.output = testing::internal::GetCapturedStdout();
    platform::SetExitInterceptor(nullptr);
    return ending;
}

// The console line as the console receives it.
inline std::string ConsoleLine(const std::string& cp437) { return platform::ConsoleEncode(cp437) + "\r\n"; }

using testsupport::ReadFile;
using testsupport::WriteFile;

template <typename Record>
std::string Bytes(const Record& r) {
    return std::string(reinterpret_cast<const char*>(r.data()), Record::kSize);
}

// A fresh directory that is the current directory while the test runs;
// RA is unset at the start and restored at the end.
class TempDirTest : public testing::Test {
protected:
    void SetUp() override {
        previous_ = std::filesystem::current_path();
        const char* ra = std::getenv("RA");
        hadRa_ = ra != nullptr;
        if (hadRa_) oldRa_ = ra;
        unsetenv("RA");
        std::string pattern = (std::filesystem::temp_directory_path() / "doorfiles-XXXXXX").string();
        dir_ = mkdtemp(pattern.data());
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(dir_);
        if (hadRa_) {
            setenv("RA", oldRa_.c_str(), 1);
        } else {
            unsetenv("RA");
        }
    }
    std::filesystem::path Dir() const { return dir_; }
    // A subdirectory of the test's directory, made if missing.
    std::filesystem::path Sub(const std::string& name) const {
        std::filesystem::create_directories(dir_ / name);
        return dir_ / name;
    }

private:
    std::filesystem::path previous_;
    std::filesystem::path dir_;
    bool hadRa_ = false;
    std::string oldRa_;
};

}  // namespace doorfiles_test
