// TAMBRIX run end to end: the number, where FILES.RA is found, the copy.
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/tools/toolrun.h"

namespace {

using namespace toolstest;

std::vector<common::FileAreaRecord> Areas() {
    return {PatternArea(0, "C:\\FILES", false), PatternArea(1, "D:\\CD\\", true), PatternArea(2, "", false)};
}

std::string WithUploadArea(uint16_t n) {
    auto areas = Areas();
    // The number goes into the three areas alike, the one with an empty path included; the rest of
    // their bytes stay as Areas made them.
    for (auto& a : areas) a.SetAltUploadArea(n);
    return Bytes(areas);
}

std::string Screen(const std::string& typed) {
    // The number is shown as typed, so $10 appears as $10 although 16 is stored. PROLVEN, by
    // contrast, prints the value of its level.
    return "TAMBRIX v0.1  (c) 1994 Hollowmere Software\r\n\r\nChanging all alternative upload-areas to " + typed +
           "\r\n\r\n" + Utf8("\xFE Done !") + "\r\n\r\n";
}

TEST(Tambrix, SetsEveryAreasAlternativeUploadArea) {
    struct Case {
        std::string typed;
        uint16_t value;
    };
    // 40000 does not fit a signed 16-bit number, so it shows that the value is handled as unsigned
    // up to 65535. $10 is hexadecimal and gives 16.
    const Case cases[] = {{"5", 5}, {"05", 5}, {"40000", 40000}, {"65535", 65535}, {"$10", 16}, {"+7", 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        ScratchDir dir;
        WriteFile(dir / "FILES.RA", Bytes(Areas()));
        RunOptions o;
        o.cwd = dir.Path();
        RunResult r = RunTool(TAMBRIX_BIN, {c.typed}, o);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.output, Screen(c.typed));
        EXPECT_EQ(ReadFile(dir / "FILES.RA"), WithUploadArea(c.value));
        EXPECT_FALSE(Exists(dir / "FILES.___"));
    }
}

TEST(Tambrix, RefusesBadCommandLinesAndChangesNothing) {
    const std::string usage = "\r\n" + Utf8("\xFE USAGE:  TAMBRIX <area-number>") + "\r\n\r\n";
    const std::string bad = "\r\n" + Utf8("\xFE ERROR:  Area-number must be bigger than 0") + "\r\n\r\n";
    const std::string range = "\r\n" + Utf8("\xFE ERROR:  Area-number must be between 1 - 65535") + "\r\n\r\n";
    struct Case {
        std::vector<std::string> args;
        std::string output;
    };
    // A second argument is refused, not ignored. Text that is no number, such as abc or 5 with a
    // blank after it, gets the same message as 0. The sign decides for numbers that are far out:
    // 99999999999 is out of range, while -99999999999 counts as not bigger than 0. $10000 is
    // 65536, one too many.
    const Case cases[] = {
        {{}, usage},        {{"5", "6"}, usage},   {{"0"}, bad},   {{"-3"}, bad},     {{"abc"}, bad},
        {{"5 "}, bad},      {{""}, bad},           {{"65536"}, range}, {{"70000"}, range}, {{"99999999999"}, range},
        {{"$10000"}, range}, {{"-99999999999"}, bad},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        ScratchDir dir;
        WriteFile(dir / "FILES.RA", Bytes(Areas()));
        RunOptions o;
        o.cwd = dir.Path();
        RunResult r = RunTool(TAMBRIX_BIN, c.args, o);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.output, c.output);
        EXPECT_EQ(ReadFile(dir / "FILES.RA"), Bytes(Areas()));
        // The number is judged before a copy is made, unlike in PROLVEN, where a bad level leaves
        // an empty copy.
        EXPECT_FALSE(Exists(dir / "FILES.___"));
    }
}

TEST(Tambrix, UsesFilesRaHereBeforeTheOneOfRa) {
    ScratchDir dir;
    std::filesystem::create_directory(dir / "ra");
    std::filesystem::create_directory(dir / "work");
    WriteFile(dir / "ra/FILES.RA", Bytes(Areas()));
    // The file here must win although its name is in lower case and RA leads to one spelled
    // exactly.
    WriteFile(dir / "work/files.ra", Bytes(Areas()));
    RunOptions o;
    o.cwd = dir / "work";
    o.env = {"RA=" + dir.Path() + "/ra"};
    RunResult here = RunTool(TAMBRIX_BIN, {"9"}, o);
    EXPECT_EQ(here.exitCode, 0);
    // The file keeps the name it has on disk; the copy was made here.
    EXPECT_EQ(ReadFile(dir / "work/files.ra"), WithUploadArea(9));
    EXPECT_FALSE(Exists(dir / "work/FILES.RA"));
    // The areas in the RA directory must stay as they were while a file here is used.
    EXPECT_EQ(ReadFile(dir / "ra/FILES.RA"), Bytes(Areas()));

    // With no file here, the next runs have to fall back on RA, given first without and then with
    // a closing backslash.
    std::filesystem::remove(dir / "work/files.ra");
    for (const std::string& ra : {dir.Path() + "/ra", dir.Path() + "/ra\\"}) {
        o.env = {"RA=" + ra};
        RunResult there = RunTool(TAMBRIX_BIN, {"11"}, o);
        EXPECT_EQ(there.exitCode, 0);
        EXPECT_EQ(there.output, Screen("11"));
        EXPECT_EQ(ReadFile(dir / "ra/FILES.RA"), WithUploadArea(11));
        EXPECT_FALSE(Exists(dir / "ra/FILES.___"));
        // The copy must be left neither beside the file that was changed nor in the current
        // directory.
        EXPECT_FALSE(Exists(dir / "work/FILES.___"));
    }
}

TEST(Tambrix, MissingEmptyAndCutShortFilesRa) {
    ScratchDir dir;
    RunOptions o;
    o.cwd = dir.Path();
    RunResult missing = RunTool(TAMBRIX_BIN, {"5"}, o);
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.output, Utf8("\xFE ERROR: FILES.RA not found, check SET RA= setting") + "\r\n" +
                                  "tambrix: RA is not set: no FILES.RA here, and no directory to look in\n");

    WriteFile(dir / "FILES.RA", "");
    // An empty file is accepted as one without areas: the run succeeds and the file stays empty.
    RunResult empty = RunTool(TAMBRIX_BIN, {"5"}, o);
    EXPECT_EQ(empty.exitCode, 0);
    EXPECT_EQ(ReadFile(dir / "FILES.RA"), "");

    // Two whole records of 168 bytes and one byte of the third, 337 bytes.
    const std::string cut = Bytes(Areas()).substr(0, 168 * 2 + 1);
    WriteFile(dir / "FILES.RA", cut);
    RunResult r = RunTool(TAMBRIX_BIN, {"5"}, o);
    EXPECT_EQ(r.exitCode, 100);
    EXPECT_NE(r.output.find(Utf8("\xFE ERROR: Runtime error 100")), std::string::npos) << r.output;
    // The two whole areas must not be changed either: a run that breaks off leaves the file
    // entirely as it was.
    EXPECT_EQ(ReadFile(dir / "FILES.RA"), cut);
}

}  // namespace
