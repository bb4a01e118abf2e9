/*
 * Runs RecordFile on real files of 1016-byte user records whose contents follow from their number,
 * so a lost, repeated or misplaced record shows up as a mismatch. Each test runs once for each
 * buffer size, because buffering must not change what the caller sees. The bytes on disk are
 * compared through ReadBytes only after a Flush or Close, since a write may still be held in the
 * buffer before that.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "common/records.h"
#include "platform/files/files.h"
#include "tests/common/tempdir.h"

namespace platform {
namespace {

using testutil::ReadBytes;
using testutil::WriteBytes;

// Record i of a test file: its number in the first bytes, then a pattern.
common::UserRecord Numbered(uint32_t i) {
    common::UserRecord r;
    // Byte k holds (i * 7 + k) mod 256, so byte 10 of record 2 is 24. The pattern repeats after
    // 256 records, and the number in front keeps records 0 and 256 apart.
    for (size_t k = 0; k < r.kSize; ++k) r.bytes[k] = static_cast<uint8_t>(i * 7 + k);
    // Comes after the loop, which would otherwise overwrite the number.
    r.SetI32(0, static_cast<int32_t>(i));
    return r;
}

// The expected image of a whole file: records end to end without header or gaps, so record i
// starts at byte i * 1016.
std::string NumberedFile(uint32_t count) {
    std::string bytes;
    for (uint32_t i = 0; i < count; ++i) {
        common::UserRecord r = Numbered(i);
        bytes.append(reinterpret_cast<const char*>(r.data()), r.kSize);
    }
    return bytes;
}

// name_ is only a path at first. SetUp creates no file, so a test that needs one calls WriteBytes
// or Rewrite itself.
class RecordFileTest : public ::testing::TestWithParam<size_t> {
protected:
    void SetUp() override {
        // A fatal failure here keeps GoogleTest from running the test body, so no test goes on
        // without its directory.
        ASSERT_FALSE(dir_.path().empty());
        name_ = dir_ / "USERS.BBS";
    }
    size_t BufferRecords() const { return GetParam(); }
    testutil::TempDir dir_;
    std::string name_;
};

// Buffers of 1 record, a few, and the default.
INSTANTIATE_TEST_SUITE_P(Buffers, RecordFileTest, ::testing::Values(1, 3, 7, 0));

TEST_P(RecordFileTest, ManyRecordsWrittenAndReadBack) {
    // 1000 is no multiple of 3 or 7; it leaves 1 and 6 records over, so a part-filled last buffer
    // must reach the disk too.
    constexpr uint32_t kCount = 1000;
    {
        RecordFile out(1016, BufferRecords());
        ASSERT_EQ(out.Rewrite(name_), kNoError);
        for (uint32_t i = 0; i < kCount; ++i) {
            common::UserRecord r = Numbered(i);
            ASSERT_EQ(out.Write(r.data()), kNoError);
        }
        // Asked before Close, so records still waiting in the buffer must be counted as well.
        EXPECT_EQ(out.Size(), kCount);
        ASSERT_EQ(out.Close(), kNoError);
    }
    ASSERT_EQ(ReadBytes(name_), NumberedFile(kCount));  // all on disk after Close

    RecordFile in(1016, BufferRecords());
    ASSERT_EQ(in.Reset(name_, mode::kRead | mode::kDenyNone), kNoError);
    EXPECT_EQ(in.Size(), kCount);
    uint32_t n = 0;
    common::UserRecord r;
    while (!in.Eof()) {
        ASSERT_EQ(in.Read(r.data()), kNoError);
        ASSERT_EQ(r, Numbered(n)) << n;
        ++n;
    }
    EXPECT_EQ(n, kCount);
    // Reading at the end reports an error but leaves the handle usable, as the seeks below show.
    EXPECT_EQ(in.Read(r.data()), kReadPastEnd);
    // Random access.
    for (uint32_t i : {500u, 3u, 999u, 0u}) {
        ASSERT_EQ(in.Seek(i), kNoError);
        ASSERT_EQ(in.Read(r.data()), kNoError);
        EXPECT_EQ(r, Numbered(i));
        EXPECT_EQ(in.Position(), i + 1);
    }
}

// The flag reset: read record n, step back, write it in place, go on reading.
TEST_P(RecordFileTest, RewriteInPlaceWhileReading) {
    constexpr uint32_t kCount = 50;
    WriteBytes(name_, NumberedFile(kCount));
    RecordFile f(1016, BufferRecords());
    ASSERT_EQ(f.Reset(name_, mode::kReadWrite | mode::kDenyNone), kNoError);
    common::UserRecord r;
    uint32_t n = 0;
    while (!f.Eof()) {
        ASSERT_EQ(f.Read(r.data()), kNoError);
        ASSERT_EQ(r, Numbered(n)) << "stale or changed record " << n;
        for (int set = 0; set < 4; ++set) r.SetFlags(set, 0);
        // Position is already past the record just read: after record 4 it is 5, and the step back
        // gives 4. The write moves it to 5 again, so the loop needs no second seek.
        ASSERT_EQ(f.Seek(f.Position() - 1), kNoError);
        ASSERT_EQ(f.Write(r.data()), kNoError);
        ++n;
    }
    EXPECT_EQ(n, kCount);
    ASSERT_EQ(f.Close(), kNoError);

    std::string bytes = ReadBytes(name_);
    ASSERT_EQ(bytes.size(), kCount * 1016u);
    for (uint32_t i = 0; i < kCount; ++i) {
        common::UserRecord expected = Numbered(i), got;
        // Only the four flag bytes may differ from the original; the pattern in the rest shows
        // that the write put back everything else.
        for (int set = 0; set < 4; ++set) expected.SetFlags(set, 0);
        std::memcpy(got.data(), bytes.data() + i * 1016, 1016);
        ASSERT_EQ(got, expected) << i;
    }
}

// Writes are seen by the next read of the same handle, before any Close.
TEST_P(RecordFileTest, ReadAfterWriteSeesTheWrite) {
    WriteBytes(name_, NumberedFile(10));
    RecordFile f(1016, BufferRecords());
    ASSERT_EQ(f.Reset(name_, mode::kReadWrite | mode::kDenyNone), kNoError);
    common::UserRecord r;
    ASSERT_EQ(f.Read(r.data()), kNoError);  // fills any read-ahead
    // Record 100 is not among the ten in the file, so its contents cannot be mistaken for old
    // ones.
    common::UserRecord changed = Numbered(100);
    ASSERT_EQ(f.Seek(5), kNoError);
    ASSERT_EQ(f.Write(changed.data()), kNoError);
    // Starts one record early, so that the reads of 4, 5 and 6 run across the changed record and
    // also prove both neighbours intact.
    ASSERT_EQ(f.Seek(4), kNoError);
    ASSERT_EQ(f.Read(r.data()), kNoError);
    EXPECT_EQ(r, Numbered(4));
    ASSERT_EQ(f.Read(r.data()), kNoError);
    EXPECT_EQ(r, changed);
    ASSERT_EQ(f.Read(r.data()), kNoError);
    EXPECT_EQ(r, Numbered(6));
    // Appending at the end grows the file.
    ASSERT_EQ(f.Seek(10), kNoError);
    ASSERT_EQ(f.Write(changed.data()), kNoError);
    EXPECT_EQ(f.Size(), 11u);
    EXPECT_TRUE(f.Eof());
    ASSERT_EQ(f.Close(), kNoError);
    EXPECT_EQ(ReadBytes(name_).size(), 11u * 1016);
}

TEST_P(RecordFileTest, CutShortLastRecord) {
    WriteBytes(name_, NumberedFile(3) + std::string(500, 'x'));
    RecordFile f(1016, BufferRecords());
    ASSERT_EQ(f.Reset(name_, mode::kRead | mode::kDenyNone), kNoError);
    EXPECT_EQ(f.Size(), 3u);  // whole records only
    common::UserRecord r;
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_FALSE(f.Eof());
        ASSERT_EQ(f.Read(r.data()), kNoError);
        EXPECT_EQ(r, Numbered(i));
    }
    EXPECT_FALSE(f.Eof());  // the partial record is still ahead
    // The 500 bytes left cannot fill a record, so the read fails although Eof was false. A loop on
    // Eof must therefore still check the result of Read.
    EXPECT_EQ(f.Read(r.data()), kReadPastEnd);
}

TEST_P(RecordFileTest, EmptyFile) {
    WriteBytes(name_, "");
    RecordFile f(1016, BufferRecords());
    ASSERT_EQ(f.Reset(name_, mode::kRead | mode::kDenyNone), kNoError);
    EXPECT_EQ(f.Size(), 0u);
    // True before any read, so a loop on Eof does not run at all for an empty file.
    EXPECT_TRUE(f.Eof());
    common::UserRecord r;
    EXPECT_EQ(f.Read(r.data()), kReadPastEnd);
}

TEST_P(RecordFileTest, ClosedFileIsNotOpen) {
    RecordFile f(1016, BufferRecords());
    common::UserRecord r;
    EXPECT_EQ(f.Read(r.data()), kFileNotOpen);
    EXPECT_EQ(f.Write(r.data()), kFileNotOpen);
    EXPECT_EQ(f.Seek(0), kFileNotOpen);
    // A failed Reset leaves the object closed, and later calls report kFileNotOpen rather than the
    // error of the open.
    EXPECT_EQ(f.Reset(dir_ / "NONE.BBS", mode::kRead), kFileNotFound);
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(f.Read(r.data()), kFileNotOpen);
}

// Writes pending in the buffer reach the file on Close (or Flush).
TEST_P(RecordFileTest, WritesVisibleAfterClose) {
    RecordFile f(1016, BufferRecords());
    ASSERT_EQ(f.Rewrite(name_), kNoError);
    for (uint32_t i = 0; i < 5; ++i) {
        common::UserRecord r = Numbered(i);
        ASSERT_EQ(f.Write(r.data()), kNoError);
    }
    ASSERT_EQ(f.Flush(), kNoError);
    EXPECT_EQ(ReadBytes(name_), NumberedFile(5));
    // Flush keeps the file open and the position at 5, so this record is appended after the five
    // already on disk.
    common::UserRecord r = Numbered(5);
    ASSERT_EQ(f.Write(r.data()), kNoError);
    ASSERT_EQ(f.Close(), kNoError);
    EXPECT_EQ(ReadBytes(name_), NumberedFile(6));
    EXPECT_EQ(f.Close(), kNoError);  // closing twice is harmless
}

// Rewrite starts an existing file empty.
TEST_P(RecordFileTest, RewriteReplacesAnyOldContents) {
    WriteBytes(name_, NumberedFile(20));
    RecordFile f(1016, BufferRecords());
    ASSERT_EQ(f.Rewrite(name_), kNoError);
    EXPECT_EQ(f.Size(), 0u);
    common::UserRecord r = Numbered(7);
    ASSERT_EQ(f.Write(r.data()), kNoError);
    ASSERT_EQ(f.Close(), kNoError);
    // One record instead of twenty: 1016 bytes rather than 20320, so nothing of the old contents
    // remains behind the new record.
    EXPECT_EQ(ReadBytes(name_).size(), 1016u);
}

}  // namespace
}  // namespace platform
