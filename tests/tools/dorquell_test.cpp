// DORQUELL run end to end: which list, which areas, the console and the wait.
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/tools/toolrun.h"

namespace {

using namespace toolstest;

const std::string kNotice = "  (c) 1994 Hollowmere Software";
const std::string kRule = Utf8(std::string(79, '\xC4'));

// Covers the path forms the lists must handle. A missing final backslash is added, even to
// /srv/files/new, and the one in area 1 is not doubled. Areas 2 to 4, with an empty path or a lone
// backslash, appear in no expected list. The last argument marks a CD-ROM area, so area 1 is
// listed only with /cd.
std::vector<common::FileAreaRecord> Areas() {
    return {PatternArea(0, "C:\\FILES", false),     PatternArea(1, "D:\\CDROM\\UTILS\\", true),
            PatternArea(2, "", false),              PatternArea(3, "", true),
            PatternArea(4, "\\", false),            PatternArea(5, "/srv/files/new", false)};
}

// Builds the whole console output of a completed run, so a test compares it exactly. Only the
// heading and the listed lines vary; the tool's code page 437 signs are expected as UTF-8.
std::string Screen(const std::string& heading, const std::vector<std::string>& lines) {
    std::string s = "DORQUELL v0.3" + kNotice + "\r\n" + kRule + "\r\n" + kRule + "\r\n" + heading + "\r\n";
    for (const auto& l : lines) s += l + "\r\n";
    return s + "                             DONE  -  PRESS ANY KEY\r\n" + Utf8("\xFE DORQUELL v0.3") + kNotice +
           "\r\n\r\n" + Utf8("\xFE ") + "Hollowmere Software - questions and bug reports to your support BBS\r\n\r\n";
}

TEST(Dorquell, WritesTheListTheOptionsAskFor) {
    const std::string bim = "BIMODEM.REJ", freq = "REQUEST.LST", area = "AREAS.LST";
    const std::vector<std::string> dirs = {"C:\\FILES\\", "/srv/files/new\\"};
    const std::vector<std::string> dirsCd = {"C:\\FILES\\", "D:\\CDROM\\UTILS\\", "/srv/files/new\\"};
    const std::vector<std::string> areasCd = {"Area C:\\FILES\\FILES.BBS", "Area D:\\CDROM\\UTILS\\FILES.BBS",
                                              "Area /srv/files/new\\FILES.BBS"};
    struct Case {
        std::vector<std::string> args;
        std::string list;
        bool cd;
        std::vector<std::string> lines;
    };
    // The options are matched in lower case only: /FREQ alone falls back to the default
    // BIMODEM.REJ, and /AREA /CD gives that list without CD-ROM areas. Of two list options the
    // later one wins, as /freq after /bim does. A /cd in third place has no effect, while as first
    // or second it counts.
    const Case cases[] = {
        {{"/bim"}, bim, false, dirs},
        {{"/cd"}, bim, true, dirsCd},
        {{"/FREQ"}, bim, false, dirs},
        {{"/freq"}, freq, false, dirs},
        {{"/bim", "/freq"}, freq, false, dirs},
        {{"/bim", "/freq", "/cd"}, freq, false, dirs},
        {{"/freq", "/area"}, area, false, {"Area C:\\FILES\\FILES.BBS", "Area /srv/files/new\\FILES.BBS"}},
        {{"/area", "/cd"}, area, true, areasCd},
        {{"/cd", "/area"}, area, true, areasCd},
        {{"/AREA", "/CD"}, bim, false, dirs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        ScratchDir dir;
        std::filesystem::create_directory(dir / "ra");
        std::filesystem::create_directory(dir / "work");
        WriteFile(dir / "ra/FILES.RA", Bytes(Areas()));
        // The old content has to vanish completely: a tool that wrote over it without truncating
        // would leave its tail, and one that wrote to another name would leave it whole. Either
        // way the final comparison fails.
        WriteFile(dir / ("work/" + c.list), "an old list that is longer than the new one ......................................");
        RunOptions o;
        o.cwd = dir / "work";
        o.env = {"RA=" + dir.Path() + "/ra"};
        // Answers the PRESS ANY KEY wait that closes the screen.
        o.input = "k";
        RunResult r = RunTool(DORQUELL_BIN, c.args, o);
        EXPECT_EQ(r.exitCode, 0);
        const std::string heading =
            "Writing " + c.list + (c.cd ? " (Including CD-ROM areas)" : "(Excluding CD-ROM areas");
        EXPECT_EQ(r.output, Screen(heading, c.lines));
        // The file holds the same lines as the screen, each ended by CR LF, so one expectation in
        // the table serves both.
        std::string expectedList;
        for (const auto& l : c.lines) expectedList += l + "\r\n";
        EXPECT_EQ(ReadFile(dir / ("work/" + c.list)), expectedList);
    }
}

// The default list needs at least one parameter, such as /cd; with none the tool prints its usage,
// exits with 1 and creates no file.
TEST(Dorquell, UsageWithoutParameters) {
    ScratchDir dir;
    RunOptions o;
    o.cwd = dir.Path();
    RunResult r = RunTool(DORQUELL_BIN, {}, o);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.output, "\r\n" + Utf8("\xFE USAGE    :  DORQUELL <options>") + "\r\n\r\n" +
                            Utf8("\xFE OPTIONS  :  /BIM    Create BIMODEM.REJ  (default)") +
                            "\r\n              /FREQ   Create REQUEST.LST\r\n"
                            "              /AREA   Create AREAS.LST\r\n"
                            "              /CD     Include CD-ROM areas in list\r\n\r\n");
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

TEST(Dorquell, EmptyFilesRaFoundInAnyCaseGivesAnEmptyList) {
    ScratchDir dir;
    WriteFile(dir / "files.ra", "");
    RunOptions o;
    o.cwd = dir.Path();
    // RA ends in a backslash here and has no final slash in the other tests; both forms must lead
    // to the file, whose name is in lower case this time.
    o.env = {"RA=" + dir.Path() + "\\"};
    RunResult r = RunTool(DORQUELL_BIN, {"/freq"}, o);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, Screen("Writing REQUEST.LST(Excluding CD-ROM areas", {}));
    // ReadFile also gives an empty string for a file that is not there, so this check alone does
    // not show that the list was created.
    EXPECT_EQ(ReadFile(dir / "REQUEST.LST"), "");
}

TEST(Dorquell, FailuresStopWithTheReport) {
    {
        // No FILES.RA where RA points: nothing listed.
        ScratchDir dir;
        RunOptions o;
        o.cwd = dir.Path();
        o.env = {"RA=" + dir.Path() + "/missing"};
        RunResult r = RunTool(DORQUELL_BIN, {"/bim"}, o);
        // The exit code repeats the number of the runtime error in the report, here 3 and below
        // 100.
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_NE(r.output.find(Utf8("\xFE ERROR: Runtime error 3")), std::string::npos) << r.output;
        EXPECT_FALSE(Exists(dir / "BIMODEM.REJ"));
    }
    {
        // A cut-short last area: the lines before it stay in the list.
        ScratchDir dir;
        WriteFile(dir / "FILES.RA", Bytes(Areas()).substr(0, 168 + 50));
        RunOptions o;
        o.cwd = dir.Path();
        o.env = {"RA=" + dir.Path()};
        RunResult r = RunTool(DORQUELL_BIN, {"/bim"}, o);
        EXPECT_EQ(r.exitCode, 100);
        EXPECT_NE(r.output.find(Utf8("\xFE ERROR: Runtime error 100")), std::string::npos) << r.output;
        EXPECT_EQ(ReadFile(dir / "BIMODEM.REJ"), "C:\\FILES\\\r\n");
    }
}

}  // namespace
