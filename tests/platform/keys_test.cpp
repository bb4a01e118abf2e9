#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/exit.h"
#include "platform/terminal/keydecoder.h"
#include "platform/terminal/terminalkeys.h"
#include "tests/support/pty.h"

namespace platform {
namespace {

std::string Ext(uint8_t scan) { return std::string(1, '\0') + static_cast<char>(scan); }

// Sequences as terminals send them, each fed in one read.
TEST(KeyDecoderTest, RecordedSequences) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string keys;
    };
    const std::vector<Case> cases = {
        {"letters and Enter", "ab\r", "ab\r"},
        {"Backspace as DEL", "\x7f", "\x08"},
        {"Ctrl-C is a key", "\x03", "\x03"},
        {"xterm F1-F4", "\x1bOP\x1bOQ\x1bOR\x1bOS", Ext(0x3B) + Ext(0x3C) + Ext(0x3D) + Ext(0x3E)},
        {"CSI F1 form", "\x1b[11~\x1b[15~", Ext(0x3B) + Ext(0x3F)},
        {"F6-F10", "\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~", Ext(0x40) + Ext(0x41) + Ext(0x42) + Ext(0x43) + Ext(0x44)},
        {"F11 F12", "\x1b[23~\x1b[24~", Ext(0x85) + Ext(0x86)},
        {"Linux console F1 F5", "\x1b[[A\x1b[[E", Ext(0x3B) + Ext(0x3F)},
        {"cursor CSI", "\x1b[A\x1b[B\x1b[C\x1b[D", Ext(0x48) + Ext(0x50) + Ext(0x4D) + Ext(0x4B)},
        {"cursor SS3", "\x1bOA\x1bOB", Ext(0x48) + Ext(0x50)},
        {"home end ins del pgup pgdn", "\x1b[H\x1b[F\x1b[2~\x1b[3~\x1b[5~\x1b[6~\x1b[1~\x1b[4~",
         Ext(0x47) + Ext(0x4F) + Ext(0x52) + Ext(0x53) + Ext(0x49) + Ext(0x51) + Ext(0x47) + Ext(0x4F)},
        {"shift ctrl alt F1", "\x1b[1;2P\x1b[1;5P\x1b[1;3P", Ext(0x54) + Ext(0x5E) + Ext(0x68)},
        {"shift F5 alt F10", "\x1b[15;2~\x1b[21;3~", Ext(0x58) + Ext(0x71)},
        {"old modifier forms", "\x1bO2P\x1b[2Q", Ext(0x54) + Ext(0x55)},
        {"ctrl arrows", "\x1b[1;5A\x1b[1;5D", Ext(0x8D) + Ext(0x73)},
        {"shift tab", "\x1b[Z", Ext(0x0F)},
        {"Alt letters", "\x1br\x1bS\x1bh\x1bj\x1bL\x1b" "c\x1bn\x1bx",
         Ext(0x13) + Ext(0x1F) + Ext(0x23) + Ext(0x24) + Ext(0x26) + Ext(0x2E) + Ext(0x31) + Ext(0x2D)},
        {"Alt digit", "\x1b" "1\x1b" "0", Ext(0x78) + Ext(0x81)},
        {"keypad application mode", "\x1bOM\x1bOq\x1bOk", "\r1+"},
        {"unknown sequences vanish", "\x1b[99~x\x1b[?1;2cy\x1b[<0;3;4Mz", "xyz"},
        {"control byte cuts a sequence", "\x1b[1\r", "\r"},
        {"overlong sequence dropped", "\x1b[" + std::string(40, '1') + "~k", "k"},
        {"UTF-8 to code page 437", "\xc3\xa9\xe2\x94\x80\xe2\x82\xac", "\x82\xc4"},
        // Ctrl-@ is the PC's extended key 0 3; a bare 0 would make "H" cursor up.
        {"Ctrl-@ keeps the next key", std::string("\0H\0", 3), Ext(0x03) + "H" + Ext(0x03)},
        {"an overlong NUL is no key", "\xc0\x80" "a", "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyDecoder d(true);
        d.Feed(c.bytes, 1000);
        EXPECT_EQ(d.TakeKeys(), c.keys);
        EXPECT_FALSE(d.InSequence());
    }
}

TEST(KeyDecoderTest, SequencesSplitAcrossReadsAtEveryPoint) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\x1b[1;2P", Ext(0x54)}, {"\x1bOP", Ext(0x3B)}, {"\x1b[21~", Ext(0x44)}, {"\x1bx", Ext(0x2D)},
        {"\xe2\x96\x88", "\xdb"}};
    for (const auto& [bytes, keys] : cases) {
        for (size_t cut = 1; cut < bytes.size(); ++cut) {
            KeyDecoder d(true);
            d.Feed(bytes.substr(0, cut), 100);
            d.Tick(120);  // within the Escape time-out
            EXPECT_FALSE(d.KeyReady()) << cut;
            d.Feed(bytes.substr(cut), 130);
            EXPECT_EQ(d.TakeKeys(), keys) << "cut at " << cut;
        }
    }
}

TEST(KeyDecoderTest, LoneEscapeAfterTimeout) {
    KeyDecoder d(true, 50);
    d.Feed("\x1b", 1000);
    EXPECT_EQ(d.MsUntilTimeout(1000), 50);
    EXPECT_EQ(d.MsUntilTimeout(1030), 20);
    d.Tick(1049);
    EXPECT_FALSE(d.KeyReady());
    d.Tick(1050);
    EXPECT_EQ(d.TakeKeys(), "\x1b");
    EXPECT_EQ(d.MsUntilTimeout(1050), -1);

    // Escape then "[" typed by hand, Escape then "O", and Escape twice.
    d.Feed("\x1b[", 2000);
    d.Tick(2100);
    EXPECT_EQ(d.TakeKeys(), "\x1b[");
    d.Feed("\x1bO", 3000);
    d.Tick(3100);
    EXPECT_EQ(d.TakeKeys(), Ext(0x18));
    d.Feed("\x1b\x1b", 4000);
    EXPECT_EQ(d.TakeKeys(), "\x1b");
    d.Tick(4100);
    EXPECT_EQ(d.TakeKeys(), "\x1b");
    // Escape then a key that has no Alt code: both keys.
    d.Feed("\x1b.", 5000);
    EXPECT_EQ(d.TakeKeys(), "\x1b.");
    // The end of input ends the wait at once, and drops a character cut short.
    d.Feed("\x1b", 6000);
    d.Flush();
    EXPECT_EQ(d.TakeKeys(), "\x1b");
    d.Feed("\xe2\x94", 7000);
    d.Flush();
    EXPECT_FALSE(d.InSequence());
    EXPECT_EQ(d.TakeKeys(), "");
}

// The decoder as the door builds it, with no time-out given: a lone Escape
// is a key 50 ms after it was read, not before.
TEST(KeyDecoderTest, LoneEscapeWaitsTheDefaultTime) {
    KeyDecoder d;
    d.Feed("\x1b", 1000);
    EXPECT_EQ(d.MsUntilTimeout(1000), 50);
    d.Tick(1049);
    EXPECT_FALSE(d.KeyReady());
    d.Tick(1050);
    EXPECT_EQ(d.TakeKeys(), "\x1b");
    // An Alt key typed within the time is one key, not Escape and a letter.
    d.Feed("\x1b", 2000);
    d.Tick(2049);
    d.Feed("x", 2049);
    EXPECT_EQ(d.TakeKeys(), Ext(0x2D));
}

TEST(KeyDecoderTest, WithoutUtf8HighBytesPass) {
    KeyDecoder d(false);
    d.Feed("\x82\xc4", 0);
    EXPECT_EQ(d.TakeKeys(), "\x82\xc4");
}

std::string ReadAll(KeySource& keys) {
    std::string got;
    while (keys.KeyWaiting()) got.push_back(static_cast<char>(keys.ReadKey()));
    return got;
}

class DoorKeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("doorkeys-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

TEST_F(DoorKeysTest, RegularFileIsReadToItsEnd) {
    std::string path = (dir_ / "KEYS").string();
    std::string bytes = std::string("y\r\0\x3B ", 5) + std::string(5000, 'k');
    std::ofstream(path, std::ios::binary) << bytes;
    std::string error;
    auto keys = StreamKeys::OpenPath(path, &error);
    ASSERT_TRUE(keys) << error;
    EXPECT_EQ(keys->PollDescriptor(), -1);  // never a busy poll on a file
    EXPECT_EQ(ReadAll(*keys), bytes);
    EXPECT_TRUE(keys->Ended());
    EXPECT_FALSE(keys->KeyWaiting());
}

TEST_F(DoorKeysTest, FifoOutlivesItsWriters) {
    std::string path = (dir_ / "KEYS.FIFO").string();
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    std::string error;
    auto keys = StreamKeys::OpenPath(path, &error);
    ASSERT_TRUE(keys) << error;
    EXPECT_GE(keys->PollDescriptor(), 0);
    EXPECT_FALSE(keys->KeyWaiting());
    for (const char* chunk : {"ab", "\0\x44"}) {
        int w = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(w, 0);
        ASSERT_EQ(write(w, chunk, 2), 2);
        close(w);  // the writer goes away: no end of input
        EXPECT_EQ(ReadAll(*keys), std::string(chunk, 2));
        EXPECT_FALSE(keys->Ended());
        EXPECT_GE(keys->PollDescriptor(), 0);
    }
}

TEST_F(DoorKeysTest, MissingPathAndEndedStream) {
    std::string error;
    EXPECT_FALSE(StreamKeys::OpenPath((dir_ / "none" / "KEYS").string(), &error));
    EXPECT_NE(error.find("cannot open"), std::string::npos);

    // /dev/null: no keyboard, never a key, nothing left to poll.
    auto null = StreamKeys::OpenPath("/dev/null", &error);
    ASSERT_TRUE(null);
    EXPECT_FALSE(null->KeyWaiting());
    EXPECT_TRUE(null->Ended());
    EXPECT_EQ(null->PollDescriptor(), -1);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    StreamKeys piped(fds[0], true);
    ASSERT_EQ(write(fds[1], "q", 1), 1);
    close(fds[1]);
    EXPECT_EQ(ReadAll(piped), "q");
    EXPECT_TRUE(piped.Ended());
    EXPECT_EQ(piped.PollDescriptor(), -1);
}

// A pseudo-terminal stands in for the sysop's terminal.
class PtyTest : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_PSEUDO_TERMINALS();
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave_, 0);
    }
    void TearDown() override {
        if (slave_ >= 0) close(slave_);
        if (master_ >= 0) close(master_);
    }
    void Type(std::string_view bytes) { ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
    // Waits (a little) for the keyboard's descriptor, then reads what is there.
    std::string Keys(TerminalKeys& keys, int waitMs = 1000) {
        pollfd p{keys.PollDescriptor(), POLLIN, 0};
        poll(&p, 1, waitMs);
        return ReadAll(keys);
    }
    int master_ = -1, slave_ = -1;
};

TEST_F(PtyTest, RawModeKeysAndRestore) {
    termios before{};
    ASSERT_EQ(tcgetattr(slave_, &before), 0);
    {
        auto keys = TerminalKeys::Open(slave_, true);
        ASSERT_TRUE(keys);
        termios raw{};
        tcgetattr(slave_, &raw);
        EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);

        Type("a\x03\r\x1b[1;2P\x1bOA\x7f");  // Ctrl-C is a key, not a signal
        EXPECT_EQ(Keys(*keys), std::string("a\x03\r") + Ext(0x54) + Ext(0x48) + "\x08");

        // A lone Escape: the poll descriptor wakes when it is due.
        Type("\x1b");
        EXPECT_EQ(Keys(*keys, 0), "");
        EXPECT_EQ(Keys(*keys, 2000), "\x1b");

        keys->Suspend();
        termios suspended{};
        tcgetattr(slave_, &suspended);
        EXPECT_NE(suspended.c_lflag & ICANON, 0u);
        keys->Resume();
        tcgetattr(slave_, &raw);
        EXPECT_EQ(raw.c_lflag & ICANON, 0u);
    }
    termios after{};
    tcgetattr(slave_, &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
}

// The terminal keyboard gives a lone Escape about 50 ms after reading it.
// Timed from just before the read that takes the Escape to the key: a loaded
// machine can only make that later, never earlier, so no try may come before
// 45 ms, and of up to five tries one must come within 400 ms (a time-out of
// 500 ms never does). A try whose read itself was held up past the time-out
// gives the Escape at once and tells nothing; it is tried again.
TEST_F(PtyTest, LoneEscapeComesAfterTheDefaultTime) {
    using Clock = std::chrono::steady_clock;
    auto keys = TerminalKeys::Open(slave_, true);
    ASSERT_TRUE(keys);
    long fastest = -1;
    for (int attempt = 0; attempt < 5 && (fastest < 0 || fastest >= 400); ++attempt) {
        Type("\x1b");
        pollfd p{slave_, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 2000), 1);
        const Clock::time_point beforeRead = Clock::now();
        if (keys->KeyWaiting()) {
            EXPECT_EQ(ReadAll(*keys), "\x1b");
            continue;
        }
        std::string got;
        while (got.empty() && Clock::now() - beforeRead < std::chrono::seconds(3)) got = Keys(*keys, 3000);
        ASSERT_EQ(got, "\x1b");
        const long ms = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - beforeRead).count());
        EXPECT_GE(ms, 45) << "a lone Escape came before its time";
        if (fastest < 0 || ms < fastest) fastest = ms;
    }
    EXPECT_GE(fastest, 0) << "every try was held up past the time-out";
    EXPECT_LT(fastest, 400) << "a lone Escape waited " << fastest << " ms";
}

TEST_F(PtyTest, RestoredOnExit) {
    termios before{};
    ASSERT_EQ(tcgetattr(slave_, &before), 0);
    EXPECT_EXIT(
        {
            static auto keys = TerminalKeys::Open(slave_, true);
            ExitProgram(0);
        },
        ::testing::ExitedWithCode(0), "");
    termios after{};
    tcgetattr(slave_, &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
}

TEST_F(PtyTest, HangUpEndsTheKeyboard) {
    auto keys = TerminalKeys::Open(slave_, true);
    ASSERT_TRUE(keys);
    Type("z");
    EXPECT_EQ(Keys(*keys), "z");
    close(master_);
    master_ = -1;
    EXPECT_EQ(Keys(*keys, 100), "");
    EXPECT_TRUE(keys->Ended());
    EXPECT_EQ(keys->PollDescriptor(), -1);
}

TEST_F(DoorKeysTest, LocalKeyboardsFollowDoorKeys) {
    std::string path = (dir_ / "KEYS").string();
    std::ofstream(path, std::ios::binary) << "ok";
    setenv("DOOR_KEYS", path.c_str(), 1);
    LocalKeyboards k = OpenLocalKeyboards(true);  // the line has standard input
    ASSERT_EQ(k.sources.size(), 1u);
    EXPECT_EQ(k.terminal, nullptr);
    EXPECT_EQ(ReadAll(*k.sources[0]), "ok");
    EXPECT_EQ(k.error, "");

    setenv("DOOR_KEYS", (dir_ / "nothing" / "KEYS").string().c_str(), 1);
    k = OpenLocalKeyboards(true);
    EXPECT_TRUE(k.sources.empty());
    EXPECT_EQ(k.error.rfind("DOOR_KEYS: cannot open ", 0), 0u) << k.error;
    unsetenv("DOOR_KEYS");
}

TEST(TerminalKeysTest, NotATerminalIsRefused) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(TerminalKeys::Open(fds[0], true), nullptr);
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
}  // namespace platform
