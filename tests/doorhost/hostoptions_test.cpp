// doorhost's option table against what a sysop reads: --help prints every
// option's lines from it, the man page lists the same options, and the
// lookup of a running doorhost skips every value the table says an option
// takes.
#include "tools/hostlib/hostoptions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/hostlib/hostlookup.h"

namespace {

// Runs command through the shell and returns its standard output in blocks of up to 4096 bytes,
// until fread gives 0. A pipe that cannot be opened gives an empty string, and the exit status is
// dropped, so a caller can judge by the text alone.
std::string Output(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
    return out;
}

// A set, so that the man page test compares names without regard to their order; an option missing
// on either side makes the sets differ.
std::set<std::string> TableNames() {
    std::set<std::string> names;
    for (const hostlib::HostOption& option : hostlib::HostOptions()) names.insert(std::string(option.name));
    return names;
}

TEST(HostOptions, HelpPrintsEveryOptionOfTheTableAndNoOther) {
    const std::string help = Output(std::string(DOORHOST_PROGRAM) + " --help");
    // One unbroken block: heading, the table's lines, then --help directly after them. A line
    // printed in between makes the search fail.
    const std::string options = "Options:\n" + hostlib::HostOptionsHelp() + "  --help, -h, /? this text;";
    EXPECT_NE(help.find(options), std::string::npos) << help;
    // Every option line of --help names an option of the table.
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        // Option lines start with exactly two spaces and two dashes, so lines indented further are
        // passed over.
        if (line.rfind("  --", 0) != 0 || line.rfind("  --help", 0) == 0) continue;
        // The name runs from column 2 to the next space: in "  --port N" that space is at 8, and 8
        // - 2 = 6 characters give "--port".
        const std::string name = line.substr(2, line.find(' ', 2) - 2);
        EXPECT_NE(hostlib::FindHostOption(name), nullptr) << line;
    }
}

TEST(HostOptions, TheManPageListsTheTablesOptions) {
    std::ifstream in(MAN_PAGE);
    ASSERT_TRUE(in) << MAN_PAGE;
    std::set<std::string> listed;
    bool inOptions = false, afterTp = false;
    for (std::string line; std::getline(in, line);) {
        // The next .SH line turns the flag off again, so tags of later sections are not collected.
        if (line.rfind(".SH", 0) == 0) inOptions = line == ".SH OPTIONS";
        if (!inOptions) continue;
        if (afterTp) {
            // ".BI \-\-run\-dir " dir"": the option's name with its escapes.
            std::string name;
            const size_t at = line.find("\\-\\-");
            // Copies up to a space or quote without the backslashes, so \-\-run\-dir becomes
            // --run-dir. With no \-\- in the line the loop never runs.
            for (size_t i = at; at != std::string::npos && i < line.size() && line[i] != ' ' && line[i] != '"'; ++i)
                if (line[i] != '\\') name += line[i];
            listed.insert(name);
        }
        // Set last, so the flag speaks of the line before when the next one is read.
        afterTp = line == ".TP";
    }
    std::set<std::string> expected = TableNames();
    expected.insert("--help");
    expected.insert("--version");
    EXPECT_EQ(listed, expected);
}

TEST(HostOptions, TheLookupSkipsTheValueOfEveryOptionThatTakesOne) {
    for (const hostlib::HostOption& option : hostlib::HostOptions()) {
        if (option.value == hostlib::HostValue::None || option.name == "--run-dir") continue;
        // "3" has to be skipped as the option's value, leaving "bbs" as the directory, taken
        // relative to /home/s. A lookup that took "3" for the directory would give another path.
        const std::vector<std::string> args = {"doorhost", std::string(option.name), "3", "bbs"};
        std::string runDir, error;
        EXPECT_TRUE(hostlib::DoorhostRunDir(args, "/home/s", &runDir, &error)) << option.name;
        EXPECT_EQ(runDir, "/home/s/bbs/doorhost") << option.name;
    }
}

TEST(HostOptions, ValuesAreCheckedAsTheTableSays) {
    struct Case {
        const char* name;
        const char* value;
        bool taken;
        const char* why;
    };
    // A null value stands for an option with nothing after it. The bounds are tried just outside,
    // as with 65536, and the twenty-digit number is beyond a 64-bit long, so it has to be refused
    // and not wrapped into range.
    const Case cases[] = {
        {"--port", "0", true, ""},
        {"--port", "65536", false, "--port takes a number from 0 to 65535"},
        {"--port", nullptr, false, "--port needs a number"},
        {"--nodes", "0", false, "--nodes takes a number from 1 to 1000"},
        {"--nodes", "4x", false, "--nodes takes a number from 1 to 1000"},
        {"--per-address", "99999999999999999999", false, "--per-address takes a number from 1 to 1000"},
        {"--line", "serial", false, "--line takes telnet or socket"},
        {"--line", "socket", true, ""},
        {"--bind", nullptr, false, "--bind needs an address"},
        {"--console", nullptr, false, "--console takes a port from 0 to 65535"},
        {"--console-idle", "2", false, "--console-idle takes seconds from 3 to 86400"},
        {"--keep", nullptr, true, ""},
    };
    for (const Case& c : cases) {
        const hostlib::HostOption* option = hostlib::FindHostOption(c.name);
        ASSERT_NE(option, nullptr) << c.name;
        long number = -1;
        std::string why;
        EXPECT_EQ(hostlib::CheckHostOptionValue(*option, c.value, &number, &why), c.taken) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
    }
}

}  // namespace
