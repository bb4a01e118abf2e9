/*
 * Scans the arguments for help and version words, prints the answer and leaves through
 * ExitProgram, so exit restorers and closing lines still run. It also builds paths from the
 * running executable's location.
 */
#include "platform/commandline.h"

#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/makers.h"
#include "platform/exit.h"

#ifndef SUITE_VERSION
#define SUITE_VERSION "unknown"
#endif

namespace platform {

const char* SuiteVersion() { return SUITE_VERSION; }

bool IsHelpWord(const char* arg) {
    return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "/?") == 0;
}

bool IsVersionWord(const char* arg) { return std::strcmp(arg, "--version") == 0; }

void AnswerHelpAndVersion(int argc, char** argv, const ProgramInfo& info) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) return;
        if (IsHelpWord(argv[i])) {
            std::fputs(info.help, stdout);
        } else if (IsVersionWord(argv[i])) {
            std::printf("%s (bbsfacts) %s\n", info.name, SuiteVersion());
            if (info.version != nullptr) std::printf("program version %s, %s\n", info.version, common::kMakersNotice);
        } else {
            // Other arguments are skipped without complaint, so a help word after them is still
            // found.
            continue;
        }
        // Help that could not be written (a full disk) is a failure.
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) ExitProgram(1);
        ExitProgram(0);
    }
}

std::string BesideThisProgram(const std::string& path) {
    char self[PATH_MAX];
    // readlink adds no terminating null, so one byte is kept back for it.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return path;
    self[n] = '\0';
    const std::string program = self;
    // The slash stays: /opt/bin/door with ../share/x gives /opt/bin/../share/x.
    return program.substr(0, program.find_last_of('/') + 1) + path;
}

}  // namespace platform
