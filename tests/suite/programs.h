// The suite's programs run as a sysop runs them: real processes with their
// own standard output and standard error, in a directory of their own.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/support/scratch.h"

namespace suitetest {

// Every program of the suite, by name.
std::vector<std::string> Programs();
std::string Binary(const std::string& program);

// A scratch directory, removed with everything in it.
class Scratch : public testsupport::ScratchDir {
public:
    Scratch() : ScratchDir("suitetest") {}
};

struct RunResult {
    int exitCode = -1;  // or 128 + the signal
    std::string out, err;
};

struct RunOptions {
    std::string cwd;
    std::vector<std::string> env;  // NAME=VALUE added to a small clean set
    std::string input;             // standard input's bytes
};

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args, const RunOptions& options = {});

// Every file under dir (relative name to bytes), for a before-and-after comparison.
std::map<std::string, std::string> Snapshot(const std::string& dir);

using testsupport::ReadFile;
using testsupport::WriteFile;

// The two lines of a demo BBS's bbs.env, as NAME=VALUE.
std::vector<std::string> BbsEnvironment(const std::string& root);

// Makes a demo BBS in root with mkbbs (and the given options); its bbs.env lines.
std::vector<std::string> MakeDemo(const std::string& root, const std::vector<std::string>& options = {});

}  // namespace suitetest
