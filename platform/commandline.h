// What every program answers before it looks at anything else: --help, -h
// and /? print its usage, --version its version, on standard output; then
// the program ends with 0, having read and written nothing.
#pragma once

#include <string>

namespace platform {

struct ProgramInfo {
    const char* name;     // the program's name as it is run (lower case)
    const char* version;  // the program's own version as its banner shows it, or null
    const char* help;     // the usage: every parameter and environment variable
};

// The version of the suite, one for every program.
const char* SuiteVersion();

// True for the words that ask for help or the version.
bool IsHelpWord(const char* arg);
bool IsVersionWord(const char* arg);

// Looks at every argument (up to a "--"): at the first help or version word
// it prints the usage or the version and ends the program with code 0.
void AnswerHelpAndVersion(int argc, char** argv, const ProgramInfo& info);

// A path beside this program (in its directory): another program of the
// suite, or ../share/... for its files; the path as given when this
// program's own is not known.
std::string BesideThisProgram(const std::string& path);

}  // namespace platform
