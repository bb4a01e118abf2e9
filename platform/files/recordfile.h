// Files of fixed-size records, read and written through a buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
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

}  // namespace platform
