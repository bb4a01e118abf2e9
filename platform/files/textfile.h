// Text files: written with CR LF, read line by line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/dosfile.h"

namespace platform {

// A text file written with CR LF line ends, through a buffer.
class TextWriter {
public:
    ~TextWriter();
    int Rewrite(std::string_view name, uint8_t dosMode = mode::kReadWrite);
    // Writes a new file for name that takes its place at Close: a copy named
    // temporaryName beside it, renamed to the name (ReplaceFile, not
    // durable). A program stopped before Close leaves the old file as it
    // was. A device, a FIFO or anything else but a regular file at the name
    // is written in place (or refused) as Rewrite does.
    int Replace(std::string_view name, std::string_view temporaryName);
    int Write(std::string_view text);
    int WriteLine(std::string_view text);
    int Close();
    bool IsOpen() const { return file_.IsOpen(); }
    const std::string& Path() const { return file_.Path(); }

private:
    int FlushBuffer();
    DosFile file_;
    std::string replaces_;  // Replace: the name the copy takes at Close
    std::string buffer_;
};

// A text file read line by line; a line ends at LF, CR LF or CR.
class TextReader {
public:
    int Reset(std::string_view name, uint8_t dosMode = mode::kRead | mode::kDenyNone);
    // False at the end of the file. A read error ends the program through
    // the run-time error report (FatalIoStop), as a failed read does.
    bool ReadLine(std::string& line);
    int Close() { return file_.Close(); }
    int Descriptor() const { return file_.Descriptor(); }
    const std::string& Path() const { return file_.Path(); }

private:
    int Fill();
    DosFile file_;
    std::vector<char> buffer_;
    size_t start_ = 0, end_ = 0;
    bool eof_ = false;
};

// Reads a whole file (for small files); error as for Open.
int ReadWholeFile(std::string_view name, uint8_t dosMode, std::string& contents);

}  // namespace platform
