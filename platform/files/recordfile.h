// Files of fixed-size records, read and written through a buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/files/dosfile.h"

namespace platform {

// A file of fixed-size records, read and written through a buffer.
class RecordFile {
public:
    explicit RecordFile(size_t recordSize, size_t bufferRecords = 0);
    ~RecordFile();
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    // Opens an existing file (like Reset) or creates one (like Rewrite).
    int Reset(std::string_view name, uint8_t dosMode);
    int Rewrite(std::string_view name, uint8_t dosMode = mode::kReadWrite);
    // Creates a temporary copy at a Linux path (DosFile::CreateTemporary).
    int RewriteTemporary(const std::string& path, uint8_t dosMode = mode::kReadWrite);
    // Reads the record at the current position: 0, or 100 when the file ends
    // before the record does (no record or a cut-short one), 103 when closed.
    int Read(void* record);
    int Write(const void* record);
    // Writes only size bytes at offset within the record at the current
    // position, straight to the file: the record's other bytes stay as they
    // are on disk, whatever another process wrote there meanwhile. Moves to
    // the next record, as Write does.
    int WritePart(size_t offset, const void* bytes, size_t size);
    // Moves to a record number; writes pending output first.
    int Seek(uint64_t recordNumber);
    uint64_t Position() const { return position_; }
    // Whole records in the file (a cut-short last record is not counted).
    uint64_t Size() const;
    bool Eof() const;
    // Writes pending output; Sync also flushes the file to disk.
    int Flush();
    int Sync();
    int Close();
    bool IsOpen() const { return file_.IsOpen(); }
    const std::string& Path() const { return file_.Path(); }
    size_t RecordSize() const { return recordSize_; }

private:
    int FillReadBuffer();

    DosFile file_;
    size_t recordSize_;
    size_t bufferBytes_;
    std::vector<uint8_t> buffer_;
    size_t bufferStart_ = 0;   // read: next byte to hand out
    size_t bufferEnd_ = 0;     // read: bytes held; write: bytes pending
    bool writing_ = false;
    uint64_t position_ = 0;    // in records
    int64_t fileBytes_ = 0;    // size as we know it
};

// The result of CopyRecords: kNoError, or the error and whether it came from
// reading the original (else from writing the copy).
struct RecordCopyResult {
    int error = 0;
    bool reading = false;
};

// Records a block of the copy holds: the fewest whole records that fill
// whole pages and at least 256 KB (512 records of 1,016 bytes, 2,048 of 168).
size_t RecordsPerCopyBlock(size_t recordSize);

namespace files_detail {
struct PageDelete {
    void operator()(void* p) const { ::operator delete(p, std::align_val_t{4096}); }
};
RecordCopyResult CopyBlocks(DosFile& from, DosFile& to, size_t recordSize, void* block, size_t blockRecords,
                            void (*edit)(void* context, void* records, size_t count), void* context);
}  // namespace files_detail

// Copies the records of from, from its position to its end, to the end of
// to, a block at a time through one page-aligned buffer: each block is read
// into it, edit(Record* records, size_t count) changes them in place, and the
// same bytes are written. Reads and writes of whole pages are what the page
// cache copies fastest, and nothing is copied record by record. A record cut
// short at the end: the whole records before it are edited and written, the
// failure is noted, and the result is kReadPastEnd from reading.
template <typename Record, typename Edit>
RecordCopyResult CopyRecords(DosFile& from, DosFile& to, Edit edit) {
    static_assert(std::is_trivially_copyable_v<Record> && sizeof(Record) == Record::kSize);
    const size_t count = RecordsPerCopyBlock(Record::kSize);
    std::unique_ptr<void, files_detail::PageDelete> storage(::operator new(count * Record::kSize, std::align_val_t{4096}));
    Record* block = new (storage.get()) Record[count];
    return files_detail::CopyBlocks(
        from, to, Record::kSize, block, count,
        [](void* context, void* records, size_t n) { (*static_cast<Edit*>(context))(static_cast<Record*>(records), n); },
        &edit);
}

}  // namespace platform
