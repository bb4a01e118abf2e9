/*
 * Reads and writes fixed-size records through one in-memory buffer, and copies whole files of
 * records in large blocks. Reset, Rewrite or RewriteTemporary must succeed first; after that
 * position_, a record number, decides where the next transfer happens, and each byte offset is
 * computed from it, so the descriptor's own position is not used. One buffer serves both
 * directions, with writing_ telling which, so a change from writing to reading goes through Flush.
 * fileBytes_ also counts records still waiting in the buffer, which keeps Seek, Size and Eof right
 * before they reach the disk. CopyBlocks works apart from this, on two open handles and the
 * caller's block.
 */
#include "platform/files/recordfile.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>
#include <string>

#include "platform/files/errors.h"
#include "platform/files/internal.h"

namespace platform {

using files_detail::WriteAll;

// ---------------------------------------------------------------------------
// Record files

RecordFile::RecordFile(size_t recordSize, size_t bufferRecords) : recordSize_(recordSize == 0 ? 1 : recordSize) {
    // The default is as many whole records as fit in 256 KiB, and at least one: 1000-byte records
    // give 262 of them, 262000 bytes.
    if (bufferRecords == 0) bufferRecords = std::max<size_t>(1, (256 * 1024) / recordSize_);
    bufferBytes_ = bufferRecords * recordSize_;
}

RecordFile::~RecordFile() { Close(); }

int RecordFile::Reset(std::string_view name, uint8_t dosMode) {
    Close();
    int error = file_.Open(name, dosMode);
    if (error != kNoError) return error;
    // Size gives -1 when the length cannot be read; that counts as an empty file.
    fileBytes_ = std::max<int64_t>(0, file_.Size());
    position_ = 0;
    return kNoError;
}

int RecordFile::Rewrite(std::string_view name, uint8_t dosMode) {
    Close();
    int error = file_.Create(name, dosMode);
    if (error != kNoError) return error;
    fileBytes_ = 0;
    position_ = 0;
    return kNoError;
}

int RecordFile::RewriteTemporary(const std::string& path, uint8_t dosMode) {
    Close();
    int error = file_.CreateTemporary(path, dosMode);
    if (error != kNoError) return error;
    fileBytes_ = 0;
    position_ = 0;
    return kNoError;
}

// Writes size bytes at offset inside the current record, straight to the file, then moves on a
// whole record. With 100-byte records at position 2, offset 10 and size 4 write bytes 210 to 213,
// and the known length becomes at least 214, not 300.
int RecordFile::WritePart(size_t offset, const void* bytes, size_t size) {
    if (!file_.IsOpen()) return kFileNotOpen;
    if (offset + size > recordSize_) return kWriteFailed;
    // Records waiting to be written go out first, so they cannot later overwrite this part. A
    // read-ahead survives, because Flush does nothing unless writing_ is set.
    int error = Flush();
    if (error != kNoError) return error;
    const uint64_t at = position_ * recordSize_ + offset;
    error = WriteAll(file_.Descriptor(), static_cast<const uint8_t*>(bytes), size, static_cast<int64_t>(at),
                     file_.Path());
    if (error != kNoError) return error;
    // A read-ahead that holds these bytes shows them as written.
    if (bufferEnd_ > 0 && at >= bufferStart_ && at + size <= bufferStart_ + bufferEnd_)
        std::memcpy(buffer_.data() + (at - bufferStart_), bytes, size);
    ++position_;
    fileBytes_ = std::max<int64_t>(fileBytes_, static_cast<int64_t>(at + size));
    return kNoError;
}

// The buffer holds either read-ahead bytes from file offset bufferStart_
// (bufferEnd_ of them) or bytes waiting to be written at bufferStart_.
int RecordFile::FillReadBuffer() {
    uint64_t offset = position_ * recordSize_;
    if (buffer_.size() < bufferBytes_) buffer_.resize(bufferBytes_);
    size_t got = 0;
    while (got < bufferBytes_) {
        ssize_t r = pread(file_.Descriptor(), buffer_.data() + got, bufferBytes_ - got, static_cast<off_t>(offset + got));
        if (r < 0) {
            if (errno == EINTR) continue;
            // Part of the buffer may already be overwritten, so the old range no longer describes
            // it.
            bufferEnd_ = 0;
            return DosErrorFromErrno(errno);
        }
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    bufferStart_ = static_cast<size_t>(offset);
    bufferEnd_ = got;
    return kNoError;
}

int RecordFile::Read(void* record) {
    if (!file_.IsOpen()) return kFileNotOpen;
    if (writing_) {
        int error = Flush();
        if (error != kNoError) return error;
    }
    uint64_t offset = position_ * recordSize_;
    bool held = bufferEnd_ > 0 && offset >= bufferStart_ && offset + recordSize_ <= bufferStart_ + bufferEnd_;
    if (!held) {
        int error = FillReadBuffer();
        if (error != kNoError) return error;
        // The buffer now starts at this record, so fewer bytes than one record means the file ends
        // here. With 100-byte records in a 250-byte file, position 2 finds 50 bytes and fails; the
        // position stays where it was.
        if (bufferEnd_ < recordSize_) {
            NoteFileFailure(file_.Path(), bufferEnd_ == 0 ? "no record here: the file ends"
                                                          : "the file ends inside a record (" +
                                                                std::to_string(bufferEnd_) + " of " +
                                                                std::to_string(recordSize_) + " bytes)");
            return kReadPastEnd;
        }
    }
    std::memcpy(record, buffer_.data() + (offset - bufferStart_), recordSize_);
    ++position_;
    return kNoError;
}

int RecordFile::Write(const void* record) {
    if (!file_.IsOpen()) return kFileNotOpen;
    uint64_t offset = position_ * recordSize_;
    if (!writing_ && bufferEnd_ > 0 && offset >= bufferStart_ &&
        offset + recordSize_ <= bufferStart_ + bufferEnd_) {
        // Rewriting a record held in the read-ahead (read, step back, write):
        // write it through and keep the read-ahead, updated, for the reads
        // that follow, instead of reading the whole buffer again.
        int error = WriteAll(file_.Descriptor(), static_cast<const uint8_t*>(record), recordSize_,
                             static_cast<int64_t>(offset), file_.Path());
        if (error != kNoError) return error;
        std::memcpy(buffer_.data() + (offset - bufferStart_), record, recordSize_);
        ++position_;
        return kNoError;
    }
    if (!writing_) {
        bufferEnd_ = 0;  // read-ahead is stale once we write
        writing_ = true;
        bufferStart_ = static_cast<size_t>(offset);
    }
    // Waiting bytes must form one unbroken run. A Seek elsewhere, or a buffer without room for
    // another record, sends the run out and starts a new one at this offset.
    if (offset != bufferStart_ + bufferEnd_ || bufferEnd_ + recordSize_ > bufferBytes_) {
        int error = Flush();
        if (error != kNoError) return error;
        // Flush has cleared writing_ and emptied the buffer, so both the mode and the start are
        // set again.
        writing_ = true;
        bufferStart_ = static_cast<size_t>(offset);
    }
    if (buffer_.size() < bufferBytes_) buffer_.resize(bufferBytes_);
    std::memcpy(buffer_.data() + bufferEnd_, record, recordSize_);
    bufferEnd_ += recordSize_;
    ++position_;
    fileBytes_ = std::max<int64_t>(fileBytes_, static_cast<int64_t>(position_ * recordSize_));
    return kNoError;
}

int RecordFile::Flush() {
    if (!writing_) return kNoError;
    int error = kNoError;
    if (bufferEnd_ > 0) error = WriteAll(file_.Descriptor(), buffer_.data(), bufferEnd_, static_cast<int64_t>(bufferStart_),
                                           file_.Path());
    // The buffer is emptied even when the write failed: the error is returned once, and a later
    // Flush or Close does not try those bytes again.
    writing_ = false;
    bufferEnd_ = 0;
    return error;
}

int RecordFile::Seek(uint64_t recordNumber) {
    if (!file_.IsOpen()) return kFileNotOpen;
    // The position just past the last record is allowed, for appending. In a 250-byte file of
    // 100-byte records, 2 is accepted and 3 is refused.
    if (recordNumber * recordSize_ > static_cast<uint64_t>(fileBytes_)) return kReadPastEnd;
    position_ = recordNumber;
    return kNoError;
}

uint64_t RecordFile::Size() const { return static_cast<uint64_t>(fileBytes_) / recordSize_; }

// A partial record at the end is not yet the end: at position 2 of 250 bytes this is false, and
// Read then reports the fragment, which Size leaves out.
bool RecordFile::Eof() const { return position_ * recordSize_ >= static_cast<uint64_t>(fileBytes_); }

int RecordFile::Sync() {
    int error = Flush();
    if (error != kNoError) return error;
    return file_.Sync();
}

int RecordFile::Close() {
    if (!file_.IsOpen()) return kNoError;
    // Flushing needs the open descriptor, so it comes before the close; the first of the two
    // errors is the one returned.
    int error = Flush();
    int closed = file_.Close();
    if (error == kNoError) error = closed;
    buffer_.clear();
    buffer_.shrink_to_fit();
    bufferEnd_ = 0;
    return error;
}

// ---------------------------------------------------------------------------
// Copies in page-aligned blocks

size_t RecordsPerCopyBlock(size_t recordSize) {
    // For 100-byte records, 1024 of them fill 25 pages (102400 bytes), and three such groups reach
    // 256 KiB, giving 3072 records. recordSize must not be 0, since the sizes are divided by it.
    constexpr size_t kPage = 4096, kLeast = 256 * 1024;
    const size_t pageRecords = kPage / std::gcd(recordSize, kPage);  // the fewest that fill whole pages
    const size_t pageBytes = pageRecords * recordSize;
    return pageRecords * ((kLeast + pageBytes - 1) / pageBytes);
}

namespace files_detail {

// The block must hold blockRecords records; edit changes them in place before they are written. In
// a failed result the flag is true when the source was at fault and false for the target.
RecordCopyResult CopyBlocks(DosFile& from, DosFile& to, size_t recordSize, void* block, size_t blockRecords,
                            void (*edit)(void* context, void* records, size_t count), void* context) {
    const size_t blockBytes = blockRecords * recordSize;
    for (;;) {
        size_t got = 0;
        if (int error = from.Read(block, blockBytes, &got); error != kNoError) return {error, true};
        const size_t whole = got / recordSize;
        if (whole > 0) {
            edit(context, block, whole);
            if (int error = to.Write(block, whole * recordSize); error != kNoError) return {error, false};
        }
        // The complete records before a fragment have already been written to the target by now.
        if (got % recordSize != 0) {
            NoteFileFailure(from.Path(), "the file ends inside a record (" + std::to_string(got % recordSize) + " of " +
                                             std::to_string(recordSize) + " bytes)");
            return {kReadPastEnd, true};
        }
        // DosFile::Read stops short only at the end of the file, so a short block is the last. A
        // file that fills its blocks exactly takes one more round, which reads 0 bytes and skips
        // edit.
        if (got < blockBytes) return {};
    }
}

}  // namespace files_detail

}  // namespace platform
