#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/files/files.h"
#include "tests/common/tempdir.h"

namespace platform {
namespace {

using testutil::ReadBytes;
using testutil::WriteBytes;

constexpr uint8_t kDoorUsers = mode::kRead | mode::kDenyNone;           // 40h, the door on USERS.BBS
constexpr uint8_t kDoorConfig = mode::kRead | mode::kDenyWrite;         // 20h, the door on CONFIG.RA
constexpr uint8_t kDropFile = mode::kReadWrite | mode::kDenyReadWrite;  // 12h, EXITINFO.BBS
constexpr uint8_t kTool = mode::kReadWrite | mode::kCompatibility;      // 02h, the tools
constexpr uint8_t kFlagReset = mode::kReadWrite | mode::kDenyNone;      // 42h

class SharingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        name_ = dir_ / "USERS.BBS";
        WriteBytes(name_, std::string(1016 * 3, 'u'));
    }
    testutil::TempDir dir_;
    std::string name_;
};

// The second open's result while the first is held; two handles in one
// process each have their own open file description, so they conflict as
// two processes do.
TEST_F(SharingTest, SecondOpenWhileTheFirstIsHeld) {
    struct Case {
        uint8_t first, second;
        int expected;
    } cases[] = {
        {kDoorConfig, kFlagReset, kAccessDenied},    // deny-write vs a writer
        {kFlagReset, kDoorConfig, kAccessDenied},    // a writer vs deny-write
        {kDoorConfig, mode::kWrite | mode::kDenyNone, kAccessDenied},
        {kDoorConfig, kDoorConfig, kNoError},        // two readers that deny writing
        {kDoorConfig, kDoorUsers, kNoError},         // a reader vs deny-write
        {kDoorUsers, kDoorConfig, kNoError},
        {kTool, kDoorUsers, kAccessDenied},          // compatibility vs anything
        {kTool, kTool, kAccessDenied},
        {kTool, kDoorConfig, kAccessDenied},
        {kTool, kFlagReset, kAccessDenied},
        {kDoorUsers, kTool, kAccessDenied},          // the door's read vs a tool
        {kFlagReset, kTool, kAccessDenied},
        {kFlagReset, kFlagReset, kNoError},          // deny-none never conflicts with deny-none
        {kDoorUsers, kFlagReset, kNoError},
        {kFlagReset, kDoorUsers, kNoError},
        {kDoorUsers, kDoorUsers, kNoError},
        {kDropFile, kDoorUsers, kAccessDenied},      // deny-read-write vs a reader
        {kDoorUsers, kDropFile, kAccessDenied},
        {mode::kWrite | mode::kDenyRead, mode::kWrite | mode::kDenyNone, kNoError},  // deny-read vs a writer
        {mode::kWrite | mode::kDenyRead, kDoorUsers, kAccessDenied},
    };
    for (const Case& c : cases) {
        DosFile a, b;
        ASSERT_EQ(a.Open(name_, c.first), kNoError);
        EXPECT_EQ(b.Open(name_, c.second), c.expected) << std::hex << int(c.first) << " then " << int(c.second);
        EXPECT_EQ(b.IsOpen(), c.expected == kNoError);
        // Once the first is closed the second always opens.
        a.Close();
        b.Close();
        EXPECT_EQ(b.Open(name_, c.second), kNoError);
    }
}

TEST_F(SharingTest, ConflictAcrossProcesses) {
    // The door reads USERS.BBS with deny-none while a tool tries it in compatibility mode.
    int tool = -1, reader = -1;
    int held = testutil::WhileChildHolds(
        [&] {
            static DosFile f;
            return f.Open(name_, kDoorUsers);
        },
        [&] {
            DosFile t, r;
            tool = t.Open(name_, kTool);
            reader = r.Open(name_, kFlagReset);
        });
    EXPECT_EQ(held, kNoError);
    EXPECT_EQ(tool, kAccessDenied);
    EXPECT_EQ(reader, kNoError);

    // A child's deny-write open stops a writer here, not a reader.
    int writer = -1;
    held = testutil::WhileChildHolds(
        [&] {
            static DosFile f;
            return f.Open(name_, kDoorConfig);
        },
        [&] {
            DosFile w, r;
            writer = w.Open(name_, kFlagReset);
            reader = r.Open(name_, kDoorUsers);
        });
    EXPECT_EQ(held, kNoError);
    EXPECT_EQ(writer, kAccessDenied);
    EXPECT_EQ(reader, kNoError);

    // The child has ended: its locks are gone.
    DosFile t;
    EXPECT_EQ(t.Open(name_, kTool), kNoError);
}

// A Create that conflicts fails without cutting the other process's file short.
TEST_F(SharingTest, ConflictingCreateLeavesTheFileUntouched) {
    std::string before = ReadBytes(name_);
    for (uint8_t childMode : {kDoorUsers, kTool, kDoorConfig}) {
        int created = -1, rewritten = -1;
        int held = testutil::WhileChildHolds(
            [&] {
                static DosFile f;
                f.Close();
                return f.Open(name_, childMode);
            },
            [&] {
                DosFile d;
                created = d.Create(name_, kTool);
                RecordFile rf(1016);
                rewritten = rf.Rewrite(name_, kTool);
            });
        EXPECT_EQ(held, kNoError);
        EXPECT_EQ(created, kAccessDenied) << std::hex << int(childMode);
        EXPECT_EQ(rewritten, kAccessDenied) << std::hex << int(childMode);
        EXPECT_EQ(ReadBytes(name_), before) << std::hex << int(childMode);
    }
    // Without a conflict Create truncates.
    DosFile d;
    ASSERT_EQ(d.Create(name_, kTool), kNoError);
    EXPECT_EQ(d.Size(), 0);
}

// A write-only open takes part in sharing like any writer.
TEST_F(SharingTest, WriteOnlyOpenWorks) {
    DosFile w;
    ASSERT_EQ(w.Open(name_, mode::kWrite | mode::kDenyWrite), kNoError);
    ASSERT_EQ(w.Write("X", 1), kNoError);
    DosFile other;
    EXPECT_EQ(other.Open(name_, kFlagReset), kAccessDenied);
    EXPECT_EQ(other.Open(name_, kDoorUsers), kNoError);
}

}  // namespace
}  // namespace platform
