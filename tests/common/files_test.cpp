#include "platform/files/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/common/tempdir.h"

namespace platform {
namespace {

using testutil::List;
using testutil::MakeDir;
using testutil::ReadBytes;
using testutil::WriteBytes;

// Drive C: is a scratch directory holding RA/USERS.BBS, RA/CONFIG.RA and an
// empty FILES directory.
class DosFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        MakeDir(dir_ / "RA");
        MakeDir(dir_ / "FILES");
        WriteBytes(dir_ / "RA/USERS.BBS", "users");
        WriteBytes(dir_ / "RA/CONFIG.RA", "config");
        setenv("DOS_DRIVE_C", dir_.path().c_str(), 1);
        unsetenv("DOS_DRIVE_Q");
        oldCwd_ = CurrentDirectory();
    }
    void TearDown() override {
        if (chdir(oldCwd_.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << oldCwd_;
        unsetenv("DOS_DRIVE_C");
    }
    std::string Contents(std::string_view name) {
        std::string text;
        EXPECT_EQ(ReadWholeFile(name, mode::kRead | mode::kDenyNone, text), kNoError) << name;
        return text;
    }

    testutil::TempDir dir_;
    std::string oldCwd_;
};

TEST_F(DosFilesTest, DriveLetterMapsToItsDirectory) {
    ResolvedPath r = ResolvePath("C:\\RA\\USERS.BBS");
    EXPECT_EQ(r.error, kNoError);
    EXPECT_EQ(r.path, dir_ / "RA/USERS.BBS");
    EXPECT_EQ(ResolvePath("c:\\RA\\USERS.BBS").path, dir_ / "RA/USERS.BBS");  // lower-case letter
    EXPECT_EQ(Contents("C:\\RA\\USERS.BBS"), "users");
    // A trailing slash on the mapping changes nothing.
    setenv("DOS_DRIVE_C", (dir_.path() + "/").c_str(), 1);
    EXPECT_EQ(ResolvePath("C:\\RA\\USERS.BBS").path, dir_ / "RA/USERS.BBS");
}

TEST_F(DosFilesTest, UnmappedDriveIsPathNotFound) {
    EXPECT_EQ(ResolvePath("Q:\\RA\\USERS.BBS").error, kPathNotFound);
    DosFile f;
    EXPECT_EQ(f.Open("Q:\\RA\\USERS.BBS", mode::kRead | mode::kDenyNone), kPathNotFound);
    EXPECT_EQ(f.Create("Q:\\NEW.TXT"), kPathNotFound);
    setenv("DOS_DRIVE_Q", "", 1);  // empty counts as unmapped
    EXPECT_EQ(f.Open("Q:\\RA\\USERS.BBS", mode::kRead | mode::kDenyNone), kPathNotFound);
    unsetenv("DOS_DRIVE_Q");
    EXPECT_FALSE(FileFound("Q:\\USERS.BBS"));
    EXPECT_FALSE(FileExists("Q:\\USERS.BBS"));
}

TEST_F(DosFilesTest, BothSlashesSeparate) {
    for (const char* name : {"C:\\RA\\USERS.BBS", "C:/RA/USERS.BBS", "C:\\RA/USERS.BBS", "C:/RA\\USERS.BBS",
                             "C:\\\\RA\\\\USERS.BBS", "C:\\RA\\.\\USERS.BBS", "C:\\FILES\\..\\RA\\USERS.BBS"})
        EXPECT_EQ(Contents(name), "users") << name;
}

// Nothing lies above a drive's root: ".." there is path not found, so a
// path in a BBS file cannot leave the directory its drive maps to.
TEST_F(DosFilesTest, NothingAboveTheDriveRoot) {
    setenv("DOS_DRIVE_C", (dir_ / "RA").c_str(), 1);
    EXPECT_EQ(ResolvePath("C:\\USERS.BBS").error, kNoError);
    EXPECT_EQ(ResolvePath("C:\\..\\RA\\USERS.BBS").error, kPathNotFound);
    EXPECT_EQ(ResolvePath("C:..\\RA\\USERS.BBS").error, kPathNotFound);
    EXPECT_EQ(ResolvePath("C:\\.\\..\\FILES").error, kPathNotFound);
    DosFile f;
    EXPECT_EQ(f.Open("C:\\..\\RA\\CONFIG.RA", mode::kRead | mode::kDenyNone), kPathNotFound);
    EXPECT_FALSE(FileFound("C:\\..\\FILES"));
    MakeDir(dir_ / "RA/SUB");
    EXPECT_EQ(Contents("C:\\SUB\\..\\USERS.BBS"), "users");
    EXPECT_EQ(ResolvePath("C:\\SUB\\..\\..\\RA\\USERS.BBS").error, kPathNotFound);
    // Without a drive letter ".." is the host's, as in any Linux path.
    EXPECT_EQ(Contents(dir_ / "RA/../RA/USERS.BBS"), "users");
}

TEST_F(DosFilesTest, LinuxAbsolutePathWorksAsItIs) {
    EXPECT_EQ(ResolvePath(dir_ / "RA/USERS.BBS").path, dir_ / "RA/USERS.BBS");
    EXPECT_EQ(Contents(dir_ / "RA/USERS.BBS"), "users");
    EXPECT_EQ(Contents(dir_ / "ra/users.bbs"), "users");  // case found as on DOS
    // Backslashes in a Linux path separate too.
    EXPECT_EQ(Contents(dir_.path() + "\\RA\\USERS.BBS"), "users");
}

TEST_F(DosFilesTest, RelativePathsStartAtTheCurrentDirectory) {
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    EXPECT_EQ(Contents("RA\\USERS.BBS"), "users");
    EXPECT_EQ(Contents("ra/users.bbs"), "users");
    ASSERT_EQ(chdir((dir_ / "RA").c_str()), 0);
    EXPECT_EQ(Contents("USERS.BBS"), "users");
    EXPECT_EQ(Contents("..\\RA\\CONFIG.RA"), "config");
    EXPECT_EQ(ResolvePath("USERS.BBS").path, "USERS.BBS");
}

TEST_F(DosFilesTest, ExactNameFirstThenFirstCaseInsensitiveMatch) {
    MakeDir(dir_ / "CASE");
    WriteBytes(dir_ / "CASE/users.bbs", "lower");
    WriteBytes(dir_ / "CASE/Users.Bbs", "mixed");
    WriteBytes(dir_ / "CASE/USERS.BBS", "upper");
    EXPECT_EQ(Contents("C:\\CASE\\users.bbs"), "lower");
    EXPECT_EQ(Contents("C:\\CASE\\Users.Bbs"), "mixed");
    EXPECT_EQ(Contents("C:\\CASE\\USERS.BBS"), "upper");
    // No exact match: the first in byte order ("USERS.BBS" < "Users.Bbs" < "users.bbs").
    EXPECT_EQ(Contents("C:\\CASE\\uSERS.BBS"), "upper");
    std::filesystem::remove(dir_ / "CASE/USERS.BBS");
    EXPECT_EQ(Contents("C:\\CASE\\uSERS.BBS"), "mixed");
    // Directories too.
    MakeDir(dir_ / "case");
    WriteBytes(dir_ / "case/X", "x");
    EXPECT_EQ(Contents("C:\\case\\X"), "x");
    EXPECT_EQ(Contents("C:\\Case\\users.bbs"), "lower");  // "CASE" before "case"
}

TEST_F(DosFilesTest, NewFileSpelledAsGivenUnlessACaseMatchExists) {
    DosFile f;
    ASSERT_EQ(f.Create("C:\\ra\\NEW.TXT"), kNoError);  // the directory found by case
    ASSERT_EQ(f.Write("abc", 3), kNoError);
    f.Close();
    EXPECT_EQ(ReadBytes(dir_ / "RA/NEW.TXT"), "abc");

    WriteBytes(dir_ / "FILES/areas.lst", "old contents");
    chmod((dir_ / "FILES/areas.lst").c_str(), 0640);
    ASSERT_EQ(f.Create("C:\\FILES\\AREAS.LST"), kNoError);
    ASSERT_EQ(f.Write("new", 3), kNoError);
    f.Close();
    EXPECT_EQ(List(dir_ / "FILES"), std::vector<std::string>{"areas.lst"});
    EXPECT_EQ(ReadBytes(dir_ / "FILES/areas.lst"), "new");  // truncated, then written
    struct stat st;
    ASSERT_EQ(stat((dir_ / "FILES/areas.lst").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(DosFilesTest, MissingDirectoryAndMissingFile) {
    DosFile f;
    EXPECT_EQ(f.Open("C:\\NODIR\\USERS.BBS", mode::kRead | mode::kDenyNone), kPathNotFound);
    EXPECT_EQ(f.Create("C:\\NODIR\\USERS.BBS"), kPathNotFound);
    EXPECT_EQ(f.Open("C:\\RA\\NONE.BBS", mode::kRead | mode::kDenyNone), kFileNotFound);
    EXPECT_EQ(f.Open("C:\\RA\\NONE.BBS", mode::kReadWrite), kFileNotFound);
    EXPECT_EQ(f.Open("", mode::kRead), kFileNotFound);
    // A file where a directory should be.
    EXPECT_EQ(f.Open("C:\\RA\\USERS.BBS\\X", mode::kRead), kPathNotFound);
    EXPECT_FALSE(f.IsOpen());
    EXPECT_FALSE(std::filesystem::exists(dir_ / "NODIR"));
}

TEST_F(DosFilesTest, DirectoryCannotBeOpenedAsAFile) {
    DosFile f;
    EXPECT_EQ(f.Open("C:\\RA", mode::kRead | mode::kDenyNone), kAccessDenied);
    EXPECT_EQ(f.Open("C:\\RA", mode::kReadWrite), kAccessDenied);
}

TEST_F(DosFilesTest, ReadsAndWritesThroughAHandle) {
    DosFile f;
    ASSERT_EQ(f.Open("C:\\RA\\USERS.BBS", mode::kReadWrite | mode::kDenyNone), kNoError);
    EXPECT_EQ(f.Size(), 5);
    char buf[16];
    size_t got = 0;
    ASSERT_EQ(f.Seek(2), kNoError);
    ASSERT_EQ(f.Read(buf, sizeof buf, &got), kNoError);
    EXPECT_EQ(std::string(buf, got), "ers");
    ASSERT_EQ(f.Seek(0), kNoError);
    ASSERT_EQ(f.Write("U", 1), kNoError);
    ASSERT_EQ(f.Truncate(3), kNoError);
    f.Close();
    EXPECT_EQ(ReadBytes(dir_ / "RA/USERS.BBS"), "Use");
    EXPECT_EQ(f.Read(buf, 1, &got), kFileNotOpen);
    EXPECT_EQ(f.Write("x", 1), kFileNotOpen);
}

TEST_F(DosFilesTest, DeleteFile) {
    EXPECT_EQ(DeleteFile("C:\\ra\\config.ra"), kNoError);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "RA/CONFIG.RA"));
    EXPECT_EQ(DeleteFile("C:\\RA\\CONFIG.RA"), kFileNotFound);
    EXPECT_EQ(DeleteFile("C:\\NODIR\\CONFIG.RA"), kPathNotFound);
}

// ---------------------------------------------------------------------------
// FindFirst, FileExists, FileFound

TEST_F(DosFilesTest, EmptyNameIsNeitherFoundNorExisting) {
    EXPECT_FALSE(FileExists(""));
    EXPECT_FALSE(FileFound(""));
    EXPECT_FALSE(FindFirst("", 0x3F));
}

TEST_F(DosFilesTest, FileExistsOpensReadWrite) {
    EXPECT_TRUE(FileExists("C:\\RA\\USERS.BBS"));
    EXPECT_TRUE(FileExists("C:\\ra\\users.bbs"));
    EXPECT_FALSE(FileExists("C:\\RA\\NONE.BBS"));
    EXPECT_FALSE(FileExists("C:\\RA"));  // a directory cannot be opened
    EXPECT_FALSE(FileExists("C:\\NODIR\\USERS.BBS"));
}

// Tests run as root, where permission bits do not stop an open. A file that
// cannot be opened for writing is made here by another process holding it
// in compatibility mode (which denies every other open), as a running tool
// does; it must count as missing, and as present again once let go.
TEST_F(DosFilesTest, FileExistsIsFalseForAFileThatCannotBeOpenedForWriting) {
    std::string name = "C:\\RA\\USERS.BBS";
    bool whileHeld = true;
    int held = testutil::WhileChildHolds(
        [&] {
            static DosFile f;
            return f.Open(name, mode::kReadWrite | mode::kCompatibility);
        },
        [&] { whileHeld = FileExists(name); });
    EXPECT_EQ(held, kNoError);
    EXPECT_FALSE(whileHeld);
    EXPECT_TRUE(FileExists(name));
    // FileFound only searches the directory: the held file is found.
    held = testutil::WhileChildHolds(
        [&] {
            static DosFile f;
            return f.Open(name, mode::kReadWrite | mode::kCompatibility);
        },
        [&] { whileHeld = FileFound(name); });
    EXPECT_EQ(held, kNoError);
    EXPECT_TRUE(whileHeld);
}

// Sets or clears the immutable flag (chattr +i); false where the file
// system or the user's rights do not allow it.
bool SetImmutable(const std::string& path, bool on) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return ok;
}

// A file nobody may write, even root: an immutable one where that can be set,
// else (for a user other than root) one without write permission.
TEST_F(DosFilesTest, FileExistsIsFalseForAReadOnlyFile) {
    std::string path = dir_ / "RA/USERS.BBS";
    bool immutable = SetImmutable(path, true);
    if (!immutable) {
        if (geteuid() == 0) GTEST_SKIP() << "cannot make a file read-only for root here";
        chmod(path.c_str(), 0444);
    }
    bool exists = FileExists("C:\\RA\\USERS.BBS");
    bool found = FileFound("C:\\RA\\USERS.BBS");
    DosFile f;
    int readOpen = f.Open("C:\\RA\\USERS.BBS", mode::kRead | mode::kDenyNone);
    f.Close();
    if (immutable) SetImmutable(path, false);
    chmod(path.c_str(), 0644);
    EXPECT_FALSE(exists);
    EXPECT_TRUE(found);
    EXPECT_EQ(readOpen, kNoError);
    EXPECT_TRUE(FileExists("C:\\RA\\USERS.BBS"));
}

// A file without any write permission is read-only for every user, root
// included: it opens for reading only, and FileExists counts it as missing.
TEST_F(DosFilesTest, AFileNobodyMayWriteIsReadOnly) {
    std::string path = dir_ / "RA/USERS.BBS";
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    bool exists = FileExists("C:\\RA\\USERS.BBS");
    DosFile f;
    int readWrite = f.Open("C:\\RA\\USERS.BBS", mode::kReadWrite | mode::kDenyNone);
    f.Close();
    int create = f.Create("C:\\RA\\USERS.BBS");
    f.Close();
    int read = f.Open("C:\\RA\\USERS.BBS", mode::kRead | mode::kDenyNone);
    f.Close();
    struct stat st {};
    stat(path.c_str(), &st);
    chmod(path.c_str(), 0644);
    EXPECT_FALSE(exists);
    EXPECT_EQ(readWrite, kAccessDenied);
    EXPECT_EQ(create, kAccessDenied);
    EXPECT_EQ(read, kNoError);
    EXPECT_GT(st.st_size, 0) << "a refused Create must not truncate";
    EXPECT_TRUE(FileExists("C:\\RA\\USERS.BBS"));
}

TEST_F(DosFilesTest, FileFoundIncludesDirectories) {
    EXPECT_TRUE(FileFound("C:\\RA"));
    EXPECT_TRUE(FileFound("C:\\ra"));
    EXPECT_TRUE(FileFound("C:\\RA\\USERS.BBS"));
    EXPECT_TRUE(FileFound("c:/ra/users.bbs"));
    EXPECT_FALSE(FileFound("C:\\RA\\NONE.BBS"));
    EXPECT_FALSE(FileFound("C:\\NODIR\\USERS.BBS"));
    // Without the directory bit in the mask a directory does not qualify.
    EXPECT_FALSE(FindFirst("C:\\RA", 0x27));
    EXPECT_TRUE(FindFirst("C:\\RA\\USERS.BBS", 0x27));
}

TEST_F(DosFilesTest, WildcardsMatchIgnoringCase) {
    struct Case {
        const char* pattern;
        uint8_t mask;
        bool found;
    } cases[] = {
        {"C:\\RA\\*.BBS", 0x3F, true},   {"C:\\RA\\*.bbs", 0x3F, true},  {"c:\\ra\\u?ers.*", 0x3F, true},
        {"C:\\RA\\*.*", 0x3F, true},     {"C:\\RA\\*.XYZ", 0x3F, false}, {"C:\\RA\\USER?.BBS", 0x3F, true},
        {"C:\\RA\\USER??.BBS", 0x3F, false},
        {"C:\\FILES\\*.*", 0x3F, false},  // an empty directory ("." and ".." do not count)
        {"C:\\*", 0x3F, true},            // the directories RA and FILES
        {"C:\\*", 0x27, false},           // ... which do not qualify without 10h
        {"C:\\NODIR\\*.*", 0x3F, false},
    };
    for (const Case& c : cases) EXPECT_EQ(FindFirst(c.pattern, c.mask), c.found) << c.pattern;
    ASSERT_EQ(chdir((dir_ / "RA").c_str()), 0);
    EXPECT_TRUE(FileFound("*.ra"));
    EXPECT_TRUE(FileFound("C:*.*") == FileFound("C:\\*.*"));
}

// ---------------------------------------------------------------------------
// ReplaceFile

TEST_F(DosFilesTest, ReplaceFileKeepsTheOriginalNameAndPermissions) {
    WriteBytes(dir_ / "RA/users.bbs", "old");
    std::filesystem::remove(dir_ / "RA/USERS.BBS");
    chmod((dir_ / "RA/users.bbs").c_str(), 0604);
    WriteBytes(dir_ / "RA/USERS.$$$", "new contents");
    chmod((dir_ / "RA/USERS.$$$").c_str(), 0600);
    struct stat copy;
    ASSERT_EQ(stat((dir_ / "RA/USERS.$$$").c_str(), &copy), 0);

    // A reader that had the old file open keeps seeing all of the old file.
    DosFile reader;
    ASSERT_EQ(reader.Open("C:\\RA\\USERS.BBS", mode::kRead | mode::kDenyNone), kNoError);

    ASSERT_EQ(ReplaceFile("C:\\RA\\USERS.$$$", "C:\\RA\\USERS.BBS"), kNoError);
    EXPECT_EQ(List(dir_ / "RA"), (std::vector<std::string>{"CONFIG.RA", "users.bbs"}));
    EXPECT_EQ(ReadBytes(dir_ / "RA/users.bbs"), "new contents");
    struct stat now;
    ASSERT_EQ(stat((dir_ / "RA/users.bbs").c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, copy.st_ino);  // moved in place, not copied
    EXPECT_EQ(now.st_mode & 07777, 0604u);

    char buf[8];
    size_t got = 0;
    ASSERT_EQ(reader.Read(buf, sizeof buf, &got), kNoError);
    EXPECT_EQ(std::string(buf, got), "old");
}

TEST_F(DosFilesTest, ReplaceFileWithoutAnOriginalGivesTheCopyTheName) {
    WriteBytes(dir_ / "FILES/FILES.___", "areas");
    ASSERT_EQ(ReplaceFile("C:\\FILES\\FILES.___", "C:\\FILES\\FILES.RA"), kNoError);
    EXPECT_EQ(List(dir_ / "FILES"), std::vector<std::string>{"FILES.RA"});
    EXPECT_EQ(ReadBytes(dir_ / "FILES/FILES.RA"), "areas");
    EXPECT_EQ(ReplaceFile("C:\\FILES\\NONE.___", "C:\\FILES\\FILES.RA"), kFileNotFound);
    EXPECT_EQ(ReadBytes(dir_ / "FILES/FILES.RA"), "areas");
}

// Only a file replaces a file; a directory on either side changes nothing.
TEST_F(DosFilesTest, ReplaceFileRefusesDirectories) {
    chmod((dir_ / "FILES").c_str(), 0750);
    chmod((dir_ / "RA/USERS.BBS").c_str(), 0600);
    EXPECT_EQ(ReplaceFile("C:\\FILES", "C:\\RA\\USERS.BBS"), kAccessDenied);
    EXPECT_EQ(ReplaceFile("C:\\RA\\USERS.BBS", "C:\\FILES"), kAccessDenied);
    ASSERT_EQ(chdir((dir_ / "FILES").c_str()), 0);
    EXPECT_EQ(ReplaceFile("", "C:\\RA\\USERS.BBS"), kAccessDenied);
    struct stat st;
    ASSERT_EQ(stat((dir_ / "FILES").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    ASSERT_EQ(stat((dir_ / "RA/USERS.BBS").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(ReadBytes(dir_ / "RA/USERS.BBS"), "users");
}

// ---------------------------------------------------------------------------
// Text files

TEST_F(DosFilesTest, TextWriterEndsLinesWithCrLf) {
    TextWriter w;
    ASSERT_EQ(w.Rewrite("C:\\FILES\\AREAS.LST"), kNoError);
    ASSERT_EQ(w.WriteLine("C:\\FILES\\ONE\\FILES.BBS"), kNoError);
    ASSERT_EQ(w.WriteLine(""), kNoError);
    ASSERT_EQ(w.Write("\xFE no end"), kNoError);
    ASSERT_EQ(w.Close(), kNoError);
    EXPECT_EQ(ReadBytes(dir_ / "FILES/AREAS.LST"), "C:\\FILES\\ONE\\FILES.BBS\r\n\r\n\xFE no end");
    EXPECT_EQ(w.WriteLine("closed"), kFileNotOpen);
}

TEST_F(DosFilesTest, TextWriterWritesLongTextsWhole) {
    std::string line(100000, 'x');
    TextWriter w;
    ASSERT_EQ(w.Rewrite("C:\\FILES\\BIG.TXT"), kNoError);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(w.WriteLine(line), kNoError);
    ASSERT_EQ(w.Close(), kNoError);
    EXPECT_EQ(ReadBytes(dir_ / "FILES/BIG.TXT"), line + "\r\n" + line + "\r\n" + line + "\r\n");
}

std::vector<std::string> ReadLines(std::string_view name) {
    TextReader r;
    std::vector<std::string> lines;
    if (r.Reset(name) != kNoError) return {"<not opened>"};
    std::string line;
    while (r.ReadLine(line)) lines.push_back(line);
    return lines;
}

TEST_F(DosFilesTest, TextReaderLineEnds) {
    using V = std::vector<std::string>;
    struct Case {
        std::string bytes;
        V lines;
    } cases[] = {
        {"A\nB\r\nC\rD", {"A", "B", "C", "D"}},
        {"A\r\n", {"A"}},
        {"A\r", {"A"}},
        {"\n\n", {"", ""}},
        {"\r\n\r\n", {"", ""}},
        {"\r\r\n", {"", ""}},
        {"", {}},
        {"A\x1A" "B\r\n", {"A"}},         // nothing after ^Z counts
        {"A\r\nB\x1A", {"A", "B"}},
        {"A\r\n\x1A", {"A"}},             // a ^Z after the last line end adds no line
        {"A\r\n\x1A\r\nB", {"A"}},
        {"\x1A", {}},
        {"A\n\r", {"A", ""}},             // LF CR is two line ends
    };
    for (const Case& c : cases) {
        WriteBytes(dir_ / "FILES/T.TXT", c.bytes);
        EXPECT_EQ(ReadLines("C:\\FILES\\T.TXT"), c.lines) << testing::PrintToString(c.bytes);
    }
}

TEST_F(DosFilesTest, TextReaderAcrossItsBuffer) {
    // A CR LF split over the reader's 64 KiB blocks, and a line longer than a block.
    std::string first(65535, 'a');
    std::string longLine(200000, 'b');
    WriteBytes(dir_ / "FILES/T.TXT", first + "\r\n" + "next\r\n" + longLine + "\n" + "end");
    EXPECT_EQ(ReadLines("C:\\FILES\\T.TXT"), (std::vector<std::string>{first, "next", longLine, "end"}));
    EXPECT_EQ(ReadLines("C:\\FILES\\NONE.TXT"), std::vector<std::string>{"<not opened>"});
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST(DosErrorTest, HostErrorsMapToDosNumbers) {
    struct Case {
        int err, dos;
        const char* text;
    } cases[] = {
        {0, kNoError, nullptr},
        {ENOENT, kFileNotFound, "file not found"},
        {ENOTDIR, kPathNotFound, "path not found"},
        {EMFILE, kTooManyOpenFiles, "too many open files"},
        {ENFILE, kTooManyOpenFiles, "too many open files"},
        {EACCES, kAccessDenied, "file access denied"},
        {EPERM, kAccessDenied, "file access denied"},
        {EROFS, kAccessDenied, "file access denied"},
        {EISDIR, kAccessDenied, "file access denied"},
        {EAGAIN, kAccessDenied, "file access denied"},  // a lock held elsewhere
        {EBADF, kInvalidHandle, "invalid file handle"},
        {ENOSPC, kWriteFailed, "disk write error"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DosErrorFromErrno(c.err), c.dos) << c.err;
        if (c.text != nullptr) {
            EXPECT_STREQ(DosErrorText(c.dos), c.text) << c.dos;
        }
    }
    EXPECT_STREQ(DosErrorText(kReadPastEnd), "disk read error");
    EXPECT_STREQ(DosErrorText(kFileNotOpen), "file not open");
}

// Out of descriptors, an open fails with 4 (in a child, which may run short).
TEST(DosErrorTest, TooManyOpenFiles) {
    testutil::TempDir dir;
    testutil::WriteBytes(dir / "F", "x");
    pid_t pid = fork();
    if (pid == 0) {
        struct rlimit few = {64, 64};
        setrlimit(RLIMIT_NOFILE, &few);
        std::vector<int> fds;
        for (int fd; (fd = open((dir / "F").c_str(), O_RDONLY)) >= 0;) fds.push_back(fd);
        DosFile f;
        _exit(f.Open(dir / "F", mode::kRead | mode::kDenyNone));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kTooManyOpenFiles);
}

}  // namespace
}  // namespace platform
