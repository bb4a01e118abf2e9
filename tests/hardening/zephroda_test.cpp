// ZEPHRODA's pass over a userbase shared with the BBS's other nodes: an
// ending signal waits until every record is done, and what another process
// changes in the same records meanwhile is never lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/records.h"
#include "tests/hardening/run.h"

namespace hardening {
namespace {

constexpr size_t kRecord = common::UserRecord::kSize;
constexpr size_t kFlags = 436;
constexpr size_t kSecurity = 450;

std::string FlaggedUsers(int count) {
    common::UserRecord u;
    for (size_t b = 0; b < kRecord; ++b) u.bytes[b] = static_cast<uint8_t>(b * 7 + 1);
    u.SetName("Flagged User");
    u.SetSecurity(1);
    for (int set = 0; set < 4; ++set) u.SetFlags(set, 0xFF);
    std::string one(reinterpret_cast<const char*>(u.data()), kRecord);
    std::string bytes;
    bytes.reserve(one.size() * static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) bytes += one;
    return bytes;
}

// Records whose flags are not all 0.
size_t StillFlagged(const std::string& bytes) {
    size_t n = 0;
    for (size_t at = 0; at + kRecord <= bytes.size(); at += kRecord) {
        if (bytes.compare(at + kFlags, 4, std::string(4, '\0')) != 0) ++n;
    }
    return n;
}

TEST(ZephrodaPass, SigintMidPassClearsEveryFlagThenEnds) {
    constexpr int kUsers = 100000;
    Scratch dir;
    const std::string original = FlaggedUsers(kUsers);
    WriteFile(dir / "USERS.BBS", original);
    bool sent = false;
    bool doneBeforeSignal = false;
    Result r = RunProgram(Program(ZEPHRODA_BIN, {}, dir.Path(), {}, "Y"), 60, [&](pid_t pid, const std::string& out) {
        if (sent || out.find(" 1000 of 100000") == std::string::npos) return;
        doneBeforeSignal = out.find("All done !") != std::string::npos;
        kill(pid, SIGINT);
        sent = true;
    });
    ASSERT_FALSE(r.timedOut);
    ASSERT_TRUE(sent);
    EXPECT_FALSE(doneBeforeSignal);
    // The pass finished, then the signal acted.
    EXPECT_NE(r.output.find("All done !"), std::string::npos);
    EXPECT_NE(r.output.find(" 99999 of 100000"), std::string::npos);
    EXPECT_EQ(r.exitCode, 128 + SIGINT);
    const std::string now = ReadFile(dir / "USERS.BBS");
    ASSERT_EQ(now.size(), original.size());
    EXPECT_EQ(StillFlagged(now), 0u);
}

// A second process changes another field of every record while ZEPHRODA
// is held half-way through its pass (its console output is not read, so it
// waits in a write between reading a record and writing it back): none of
// those changes may be lost.
TEST(ZephrodaPass, ChangesOtherNodesMakeMeanwhileAreKept) {
    constexpr int kUsers = 20000;
    Scratch dir;
    const std::string original = FlaggedUsers(kUsers);
    WriteFile(dir / "USERS.BBS", original);

    Child child = Start(Program(ZEPHRODA_BIN, {}, dir.Path(), {}, "Y"));
    ASSERT_GT(child.pid, 0);
    // Wait until the pass stands still part-way.
    size_t flagged = kUsers, before = kUsers + 1;
    for (int tries = 0; tries < 400 && (flagged == kUsers || flagged != before); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        before = flagged;
        flagged = StillFlagged(ReadFile(dir / "USERS.BBS"));
    }
    ASSERT_LT(flagged, static_cast<size_t>(kUsers));
    ASSERT_GT(flagged, 0u) << "the pass was not held half-way";

    // Another node raises every user's security level to 2.
    int fd = open((dir / "USERS.BBS").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    common::UserRecord probe;
    probe.SetSecurity(2);
    for (int i = 0; i < kUsers; ++i) {
        ASSERT_EQ(pwrite(fd, probe.data() + kSecurity, 2, static_cast<off_t>(i * kRecord + kSecurity)), 2);
    }
    close(fd);

    Result r = Finish(child, 60);
    Close(child);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
    const std::string now = ReadFile(dir / "USERS.BBS");
    ASSERT_EQ(now.size(), original.size());
    EXPECT_EQ(StillFlagged(now), 0u);
    size_t lost = 0;
    for (int i = 0; i < kUsers; ++i) {
        common::UserRecord u;
        std::copy_n(now.begin() + static_cast<long>(i * kRecord), kRecord, u.bytes.begin());
        if (u.Security() != 2) ++lost;
    }
    EXPECT_EQ(lost, 0u);
}

}  // namespace
}  // namespace hardening
