/*
 * Runs the suite's built programs as child processes and collects what they print, return and
 * leave on disk. RunProgram does the starting; MakeDemo uses it to build a BBS, throws if that
 * fails, and hands on the variables BbsEnvironment reads back through a shell. Snapshot turns a
 * directory tree into a map, so two states compare with ==.
 */
#include "tests/suite/programs.h"

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "tests/support/run.h"

namespace suitetest {

namespace fs = std::filesystem;

std::vector<std::string> Programs() {
    std::vector<std::string> names;
    std::stringstream list(SUITE_PROGRAMS);
    // A trailing comma adds no name, but "a,,b" gives an empty one between a and b.
    for (std::string name; std::getline(list, name, ',');) names.push_back(name);
    return names;
}

std::string Binary(const std::string& program) { return std::string(SUITE_BIN_DIR) + "/" + program; }

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
    testsupport::Spawn spawn;
    spawn.binary = Binary(program);
    spawn.args = args;
    spawn.cwd = options.cwd;
    spawn.env = {"DOOR_SCREEN=headless"};
    spawn.env.insert(spawn.env.end(), options.env.begin(), options.env.end());
    spawn.input = options.input;
    spawn.separateError = true;
    // No limit of its own: the test's time-out is the limit.
    testsupport::Result result = testsupport::RunProgram(spawn, 1e9);
    RunResult run;
    run.exitCode = result.exitCode;
    run.out = result.output;
    run.err = result.error;
    return run;
}

std::map<std::string, std::string> Snapshot(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = fs::relative(entry.path(), dir).string();
        // Directories get a marker in place of bytes, so an empty one that appears or vanishes
        // shows up too.
        files[name] = entry.is_regular_file() ? ReadFile(entry.path().string()) : std::string("<dir>");
    }
    return files;
}

std::vector<std::string> BbsEnvironment(const std::string& root) {
    // As a sysop reads it: sourced by sh, from another directory.
    std::string quoted = "'";
    // A quote cannot stand inside single quotes, so each one closes them, adds an escaped quote
    // and opens them again: it's becomes 'it'\''s'.
    for (char c : root) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    // The root arrives as $0, so the inner script stays the same whatever the path holds. It must
    // be absolute, since cd / comes first.
    const std::string command = "cd / && sh -c 'set -a; . \"$0/bbs.env\"; set +a; "
                                "printf \"RA=%s\\nDOS_DRIVE_C=%s\\n\" \"$RA\" \"$DOS_DRIVE_C\"' " + quoted;
    std::string out;
    if (FILE* shell = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, shell)) > 0) out.append(buffer, n);
        pclose(shell);
    }
    // Stays empty when popen fails or the shell prints nothing.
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
