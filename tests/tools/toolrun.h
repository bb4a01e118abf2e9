// Running the sysop tools as real processes in a scratch directory, with
// their console on a pipe or on a pseudo-terminal, and building the BBS
// files they work on.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/records.h"
#include "tests/support/scratch.h"

namespace toolstest {

// A scratch directory, removed with everything in it.
class ScratchDir : public testsupport::ScratchDir {
public:
    ScratchDir() : testsupport::ScratchDir("toolstest") {}
};

using testsupport::ReadFile;
using testsupport::WriteFile;
bool Exists(const std::string& path);

struct RunOptions {
    std::string cwd;                  // empty: the current directory
    std::vector<std::string> env;     // NAME=VALUE added to a small clean set
    std::string input;                // standard input's bytes
    std::string locale = "C.UTF-8";  // LC_ALL
};

struct RunResult {
    int exitCode = -1;  // the exit code, or 128 + signal
    std::string output;  // standard output and standard error
};

// Runs the program with standard input a pipe holding options.input.
RunResult RunTool(const std::string& binary, const std::vector<std::string>& args, const RunOptions& options = {});

// A run on a pseudo-terminal: each key is sent once the output holds its
// marker. terminalRestored says whether the terminal was back in its normal
// mode (echo, line input) after the program ended; pendingInput holds what
// the program left unread on the terminal.
struct PtyRun {
    int exitCode = -1;
    std::string output;
    bool terminalRestored = false;
    std::string pendingInput;
};
PtyRun RunInPty(const std::string& binary, const std::vector<std::string>& args, const RunOptions& options,
                const std::vector<std::pair<std::string, std::string>>& keysAfter);

// Records with every byte set to a pattern, so that a tool that changes a
// byte it should not is caught.
common::UserRecord PatternUser(int index, const std::string& name, uint16_t security, const std::string& subscription);
common::FileAreaRecord PatternArea(int index, const std::string& path, bool cdRom);

template <typename Record>
std::string Bytes(const std::vector<Record>& records) {
    std::string out;
    for (const Record& r : records) out.append(reinterpret_cast<const char*>(r.data()), Record::kSize);
    return out;
}

// Code page 437 as the tools show it on a UTF-8 console.
std::string Utf8(const std::string& cp437);

}  // namespace toolstest
