// The files layer's durability and interruption, in process: the flushes a
// replacement makes and when; a long write interrupted by signals; a read
// error in a text file; and console lines that carry control bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/records.h"
#include "platform/files/files.h"
#include "platform/terminal/consoletext.h"
#include "tests/door/callfixture.h"
#include "tests/hardening/run.h"

namespace hardening {
namespace {

// What the original held at each flush.
struct Flush {
    bool directory;
    std::string original;
};
std::vector<Flush> flushes;
std::string watched;

int CountingSync(int fd, bool directory) {
    flushes.push_back({directory, ReadFile(watched)});
    return fsync(fd);
}

TEST(Replace, TheCopyIsFlushedBeforeTheRenameAndTheDirectoryAfterIt) {
    Scratch dir;
    watched = dir / "USERS.BBS";
    WriteFile(watched, "old");
    platform::DosFile copy;
    ASSERT_EQ(copy.CreateTemporary(dir / "USERS.$$$"), platform::kNoError);
    ASSERT_EQ(copy.Write("new", 3), platform::kNoError);
    ASSERT_EQ(copy.Close(), platform::kNoError);

    flushes.clear();
    platform::SyncFunction old = platform::SetSyncForTests(CountingSync);
    int error = platform::ReplaceFile(dir / "USERS.$$$", watched);
    platform::SetSyncForTests(old);
    ASSERT_EQ(error, platform::kNoError);
    ASSERT_EQ(flushes.size(), 2u);
    EXPECT_FALSE(flushes[0].directory);
    EXPECT_EQ(flushes[0].original, "old");  // the copy, before it took the name
    EXPECT_TRUE(flushes[1].directory);
    EXPECT_EQ(flushes[1].original, "new");  // the directory, after the rename
    EXPECT_EQ(ReadFile(watched), "new");
}

int FailingSync(int, bool directory) {
    errno = EIO;
    return directory ? -1 : 0;
}

TEST(Replace, AFailedFlushIsAFailedWrite) {
    Scratch dir;
    WriteFile(dir / "FILES.RA", "old");
    WriteFile(dir / "FILES.___", "new");
    platform::SyncFunction old = platform::SetSyncForTests(FailingSync);
    int error = platform::ReplaceFile(dir / "FILES.___", dir / "FILES.RA");
    platform::SetSyncForTests(old);
    EXPECT_EQ(error, platform::kWriteFailed);
    EXPECT_EQ(platform::LastFileFailure().reason, strerror(EIO));
}

void Nothing(int) {}

// A FIFO's reader that takes its time: the writer blocks, and a signal that
// comes while it waits must not make the write fail.
TEST(WriteLoop, ALongWriteInterruptedBySignalsCompletes) {
    Scratch dir;
    const std::string fifo = dir / "SLOW.TXT";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    constexpr size_t kBytes = 4 << 20;
    pid_t reader = fork();
    if (reader == 0) {
        // Open without waiting for the writer, then read blocking.
        int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        fcntl(fd, F_SETFL, 0);
        size_t total = 0;
        char buf[4096];
        usleep(50000);
        for (int idle = 0; idle < 5000;) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            if (n == 0) {
                if (total > 0) break;  // the writer has closed
                usleep(1000);          // no writer yet
                ++idle;
                continue;
            }
            total += static_cast<size_t>(n);
            if (total % (256 << 10) < sizeof buf) usleep(2000);
        }
        _exit(total == kBytes ? 0 : 1);
    }
    // The reader is there once its open returns; wait for it.
    platform::DosFile out;
    for (int tries = 0; tries < 200; ++tries) {
        ASSERT_EQ(out.Create(fifo), platform::kNoError);
        if (platform::LastFileFailure().reason.empty()) break;
        out.Close();
        usleep(5000);
    }
    struct sigaction action {};
    action.sa_handler = Nothing;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: a blocked write returns EINTR
    struct sigaction previous {};
    sigaction(SIGALRM, &action, &previous);
    itimerval every{{0, 500}, {0, 500}};
    setitimer(ITIMER_REAL, &every, nullptr);
    const std::string bytes(kBytes, 'x');
    int error = out.Write(bytes.data(), bytes.size());
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous, nullptr);
    EXPECT_EQ(error, platform::kNoError);
    EXPECT_EQ(out.Close(), platform::kNoError);
    int status = 0;
    waitpid(reader, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A read that fails is not the end of the text: the program stops with
// the run-time error.
TEST(TextReading, AReadErrorStopsTheProgram) {
    Scratch dir;
    const std::string name = dir / "PAGESTAT.RA";
    WriteFile(name, "3\r\n");
    EXPECT_EXIT(
        {
            platform::TextReader reader;
            if (reader.Reset(name) != platform::kNoError) _exit(90);
            // The descriptor no longer reads: a device error stands in.
            int writeOnly = open(name.c_str(), O_WRONLY);
            dup2(writeOnly, reader.Descriptor());
            std::string line;
            reader.ReadLine(line);
            _exit(0);
        },
        ::testing::ExitedWithCode(platform::kInvalidHandle), "");
}

TEST(TextReading, ALineWithoutEndComesInPiecesOfTheBuffer) {
    // A file with no line end (a hostile DOOR32.SYS) grows the reader only
    // up to its longest line (1 MB): the text comes back whole, in pieces.
    Scratch dir;
    const std::string name = dir / "DOOR32.SYS";
    std::string text;
    for (int i = 0; i < 3000000; ++i) text += static_cast<char>('a' + i % 26);
    WriteFile(name, text);
    platform::TextReader reader;
    ASSERT_EQ(reader.Reset(name), platform::kNoError);
    std::string line, joined;
    size_t longest = 0;
    while (reader.ReadLine(line)) {
        longest = std::max(longest, line.size());
        joined += line;
    }
    EXPECT_EQ(joined, text);
    EXPECT_LE(longest, 1024u * 1024u);
}

// ---------------------------------------------------------------------------
// Console and standard-error lines never carry a control byte raw.

TEST(ConsoleLines, ControlBytesFromFilesShowAsGlyphs) {
    // The text layer itself: ESC, BEL and C1 controls become visible.
    EXPECT_EQ(platform::ConsoleSafeText("a\x1b[31mb\x07"), platform::LocaleIsUtf8() ? "a\xE2\x86\x90[31mb\xE2\x80\xA2" : "a?[31mb?");
    if (platform::LocaleIsUtf8()) {
        EXPECT_EQ(platform::ConsoleSafeText("caf\xC3\xA9 \xC2\x9B" "1m"), "caf\xC3\xA9 \xEF\xBF\xBD" "1m");
        EXPECT_EQ(platform::ConsoleSafeText("\xFF"), "\xEF\xBF\xBD");
    }
    EXPECT_EQ(platform::ConsoleEncode("\x1b]0;x\x07").find('\x1b'), std::string::npos);
}

TEST(ConsoleLines, AnEscapeSequenceInConfigRaNeverReachesTheTerminal) {
    // The door's start-up failure names SystemPath from CONFIG.RA.
    doortest::Bbs bbs("escape");
    bbs.config.SetSystemPath(common::ShortString(bbs.ra.string() + "/\x1b]0;owned\x07\x1b[2J"));
    bbs.Write();
    std::filesystem::remove(bbs.ra / "MODEM.RA");
    Result door = RunProgram(Program(DOOR_PROGRAM, {}, bbs.node.string(), {"RA=" + bbs.ra.string(), "DOOR_SCREEN=headless"}), 10);
    ASSERT_FALSE(door.timedOut);
    EXPECT_NE(door.output.find("Cannot open"), std::string::npos) << door.output;
    EXPECT_EQ(door.output.find('\x1b'), std::string::npos) << door.output;
    EXPECT_EQ(door.output.find('\x07'), std::string::npos) << door.output;

    // ZEPHRODA's line on standard error names the userbase directory of CONFIG.RA.
    Scratch dir;
    std::filesystem::create_directory(dir / "work");
    common::ConfigRecord config;
    config.SetUserbasePath(common::ShortString(dir.Path() + "/\x1b[2J\x1b]0;owned\x07"));
    WriteFile(dir / "CONFIG.RA", std::string(reinterpret_cast<const char*>(config.data()), config.kSize));
    Result tool = RunProgram(Program(ZEPHRODA_BIN, {}, dir / "work", {"RA=" + dir.Path()}, "Y"), 10);
    ASSERT_FALSE(tool.timedOut);
    EXPECT_NE(tool.output.find("zephroda: " + dir.Path() + "/"), std::string::npos) << tool.output;
    EXPECT_EQ(tool.output.find('\x07'), std::string::npos) << tool.output;
    EXPECT_EQ(tool.output.find("\x1b]"), std::string::npos) << tool.output;
    EXPECT_EQ(tool.output.find("\x1b[2J"), std::string::npos) << tool.output;
}

}  // namespace
}  // namespace hardening
