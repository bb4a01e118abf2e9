// The suite as a newcomer meets it: help and version in every program, the
// exit codes of every program, and a demo BBS copied with cp -r and worked
// on by every program, which must never reach the original.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

#include "common/records.h"
#include "tests/suite/programs.h"

namespace {

using namespace suitetest;
namespace fs = std::filesystem;

// --help, -h, /? and --version: the usage or the version on standard output,
// exit code 0, and nothing read or written, even in a node directory of a
// BBS where the door would start a call and the tools would do their work.
TEST(EveryProgram, AnswersHelpAndVersionAndTouchesNothing) {
    Scratch dir;
    const std::vector<std::string> env = MakeDemo(dir / "bbs");
    const auto before = Snapshot(dir.Path());
    ASSERT_GE(Programs().size(), 8u);
    for (const std::string& program : Programs()) {
        for (const std::string word : {"--help", "-h", "/?", "--version"}) {
            SCOPED_TRACE(program + " " + word);
            RunOptions o;
            o.cwd = dir / "bbs/node1";
            o.env = env;
            o.input = "y";  // what zephroda's question would take
            RunResult run = RunProgram(program, {word}, o);
            EXPECT_EQ(run.exitCode, 0);
            EXPECT_EQ(run.err, "");
            if (word == "--version") {
                EXPECT_EQ(run.out.rfind(program + " (bbsfacts) " SUITE_VERSION_TEXT "\n", 0), 0u) << run.out;
            } else {
                EXPECT_TRUE(run.out.find("Usage") != std::string::npos || run.out.find("USAGE") != std::string::npos)
                    << run.out;
                EXPECT_NE(run.out.find(program), std::string::npos) << run.out;
            }
            EXPECT_EQ(Snapshot(dir.Path()), before);
        }
    }
}

// The exit codes: 0 for success (and the sysop's own No), 1 for a usage text
// and a tool's own error, N for a run-time error N; the door keeps the codes
// the BBS reads (0 after a start-up failure, 1 for the drop file, 103 for a
// userbase that did not open); mkbbs and ansirender end with 2 on a usage error.
TEST(EveryProgram, EndsWithItsExitCodes) {
    struct Case {
        const char* name;
        const char* program;
        std::vector<std::string> args;  // $RA and $ROOT are replaced
        int exitCode;
        std::string input = "";
        std::function<void(const std::string& root)> spoil = nullptr;
        bool withoutRa = false;
    };
    auto remove = [](const char* name) { return [name](const std::string& root) { fs::remove(root + "/" + name); }; };
    auto cutShort = [](const std::string& root) {
        std::string users = ReadFile(root + "/ra/USERS.BBS");
        WriteFile(root + "/ra/USERS.BBS", users + "half a record");
    };
    const Case cases[] = {
        {"prolven usage", "prolven", {}, 1},
        {"prolven no userbase", "prolven", {"$ROOT/nowhere", "12/31/27", "10"}, 1},
        {"prolven no such date", "prolven", {"$RA", "02/30/27", "10"}, 1},
        {"prolven level out of range", "prolven", {"$RA", "12/31/27", "65536"}, 1},
        {"prolven record cut short", "prolven", {"$RA", "12/31/27", "10"}, 100, "", cutShort},
        {"prolven done", "prolven", {"$RA", "12/31/27", "10"}, 0},
        {"kalimore usage", "kalimore", {}, 1},
        {"kalimore no userbase", "kalimore", {"$ROOT/nowhere"}, 1},
        {"kalimore record cut short", "kalimore", {"$RA"}, 100, "", cutShort},
        {"kalimore done", "kalimore", {"$RA"}, 0},
        {"zephroda the sysop's No", "zephroda", {}, 0, "n"},
        {"zephroda no answer", "zephroda", {}, 1, ""},
        {"zephroda no CONFIG.RA", "zephroda", {}, 1, "y", remove("ra/CONFIG.RA")},
        {"zephroda no USERS.BBS", "zephroda", {}, 1, "y", remove("ra/USERS.BBS")},
        {"zephroda done", "zephroda", {}, 0, "y"},
        {"dorquell usage", "dorquell", {}, 1},
        {"dorquell no FILES.RA", "dorquell", {"/bim"}, 2, "k", remove("ra/FILES.RA")},
        {"dorquell done", "dorquell", {"/area", "/cd"}, 0, "k"},
        {"tambrix usage", "tambrix", {}, 1},
        {"tambrix not above 0", "tambrix", {"0"}, 1},
        {"tambrix out of range", "tambrix", {"65536"}, 1},
        {"tambrix no FILES.RA", "tambrix", {"3"}, 1, "", remove("ra/FILES.RA")},
        {"tambrix done", "tambrix", {"3"}, 0},
        {"trivolozenda no RA", "trivolozenda", {}, 0, "", nullptr, true},
        {"trivolozenda no drop file", "trivolozenda", {}, 1, "", remove("node1/EXITINFO.BBS")},
        {"trivolozenda no userbase", "trivolozenda", {}, 103, "", remove("ra/USERS.BBS")},
        {"mkbbs usage", "mkbbs", {"--users", "65536", "$ROOT/new"}, 2},
        {"mkbbs directory not empty", "mkbbs", {"$ROOT"}, 1},
        {"mkbbs done", "mkbbs", {"$ROOT/new"}, 0},
        {"ansirender usage", "ansirender", {}, 2},
        {"ansirender no such file", "ansirender", {"$ROOT/nothing.ans"}, 1},
        {"ansirender done", "ansirender", {"$RA/txt/LOCKOUT.ANS"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch dir;
        const std::string root = dir / "bbs";
        std::vector<std::string> env = MakeDemo(root);
        if (c.spoil) c.spoil(root);
        if (c.withoutRa) env.erase(env.begin());  // RA= is the first line
        std::vector<std::string> args;
        for (std::string a : c.args) {
            if (a.rfind("$RA", 0) == 0) a = root + "/ra" + a.substr(3);
            if (a.rfind("$ROOT", 0) == 0) a = root + a.substr(5);
            args.push_back(a);
        }
        RunOptions o;
        o.cwd = root + "/node1";
        o.env = env;
        o.input = c.input;
        RunResult run = RunProgram(c.program, args, o);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    }
}

// A demo BBS copied with cp -r, worked on by every program with the copy's
// own RA and DOS_DRIVE_C: the copy changes, the original not by one byte.
TEST(DemoBbs, ACopyWorkedOnByEveryProgramLeavesTheOriginalAlone) {
    Scratch dir;
    const std::string original = dir / "bbs";
    MakeDemo(original);
    const std::string copy = dir / "copy";
    ASSERT_EQ(std::system(("cp -r '" + original + "' '" + copy + "'").c_str()), 0);
    const auto before = Snapshot(original);
    // The copy's own bbs.env, as the README has the sysop read it.
    const std::vector<std::string> env = BbsEnvironment(copy);
    ASSERT_EQ(env, (std::vector<std::string>{"RA=" + copy + "/ra", "DOS_DRIVE_C=" + copy}));
    const auto copyBefore = Snapshot(copy);

    WriteFile(copy + "/keys", "  ");  // the door's two page prompts
    struct Step {
        const char* program;
        std::vector<std::string> args;
        std::string input;
        std::vector<std::string> extraEnv;
    };
    const Step steps[] = {
        {"prolven", {copy + "/ra", "12/31/27", "100"}, "", {}},
        {"kalimore", {copy + "/ra"}, "", {}},
        {"zephroda", {}, "y", {}},  // through CONFIG.RA's C:\RA\ to the copy's userbase
        {"dorquell", {"/area", "/cd"}, "k", {}},
        {"tambrix", {"3"}, "", {}},  // the copy's $RA/FILES.RA
        {"trivolozenda", {}, "", {"DOOR_KEYS=" + copy + "/keys"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.program);
        RunOptions o;
        o.cwd = copy + "/node1";
        o.env = env;
        o.env.insert(o.env.end(), step.extraEnv.begin(), step.extraEnv.end());
        o.input = step.input;
        RunResult run = RunProgram(step.program, step.args, o);
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    }
    EXPECT_EQ(Snapshot(original), before);

    // The work was done on the copy.
    const auto after = Snapshot(copy);
    for (const char* changed : {"ra/USERS.BBS", "ra/FILES.RA", "node1/EXITINFO.BBS"}) {
        SCOPED_TRACE(changed);
        ASSERT_TRUE(after.count(changed));
        EXPECT_NE(after.at(changed), copyBefore.at(changed));
    }
    EXPECT_NE(after.at("node1/KALIMORE.TXT").find("Days left"), std::string::npos);
    EXPECT_NE(after.at("node1/AREAS.LST").find("Area C:\\FILES\\UPLOAD\\FILES.BBS\r\n"), std::string::npos)
        << after.at("node1/AREAS.LST");
    const std::string users = after.at("ra/USERS.BBS");
    for (size_t at = 0; at + common::UserRecord::kSize <= users.size(); at += common::UserRecord::kSize)
        EXPECT_EQ(users.substr(at + 436, 4), std::string(4, '\0'));  // every user's flags off
}

TEST(DemoBbs, MkbbsMakes65535UsersWithDifferentNames) {
    Scratch dir;
    RunOptions o;
    RunResult run = RunProgram("mkbbs", {dir / "big", "--users", "65535"}, o);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string users = ReadFile(dir / "big/ra/USERS.BBS");
    ASSERT_EQ(users.size(), 65535u * common::UserRecord::kSize);
    std::set<std::string> names;
    for (size_t at = 0; at < users.size(); at += common::UserRecord::kSize) {
        const auto length = static_cast<uint8_t>(users[at]);
        names.insert(users.substr(at + 1, length));
    }
    EXPECT_EQ(names.size(), 65535u);
    EXPECT_EQ(RunProgram("mkbbs", {dir / "big"}, o).exitCode, 1);  // not empty now
}

}  // namespace
