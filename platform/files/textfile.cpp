#include "platform/files/textfile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/files/errors.h"
#include "platform/files/paths.h"
#include "platform/files/replace.h"

namespace platform {

// ---------------------------------------------------------------------------
// Text files

namespace {
constexpr size_t kTextBuffer = 64 * 1024;
// The reader's buffer grows for a long line up to this size.
constexpr size_t kLongestLine = 1024 * 1024;
}

TextWriter::~TextWriter() { Close(); }

int TextWriter::Rewrite(std::string_view name, uint8_t dosMode) {
    Close();
    buffer_.clear();
    return file_.Create(name, dosMode);
}

int TextWriter::Replace(std::string_view name, std::string_view temporaryName) {
    Close();
    buffer_.clear();
    const std::string copy = TemporaryBeside(name, temporaryName);
    const ResolvedPath resolved = ResolvePath(name);
    struct stat st;
    const bool regularOrNone = resolved.error == kNoError && (stat(resolved.path.c_str(), &st) == 0
                                                                  ? S_ISREG(st.st_mode)
                                                                  : errno == ENOENT);
    if (copy.empty() || !regularOrNone) return file_.Create(name);
    int error = file_.CreateTemporary(copy);
    if (error == kNoError) replaces_ = name;
    return error;
}

int TextWriter::FlushBuffer() {
    int error = file_.Write(buffer_.data(), buffer_.size());
    buffer_.clear();
    return error;
}

int TextWriter::Write(std::string_view text) {
    if (!file_.IsOpen()) return kFileNotOpen;
    // A large text goes out as it is, not copied into the buffer first.
    if (buffer_.empty() && text.size() >= kTextBuffer) return file_.Write(text.data(), text.size());
    buffer_ += text;
    return buffer_.size() >= kTextBuffer ? FlushBuffer() : kNoError;
}

int TextWriter::WriteLine(std::string_view text) {
    int error = Write(text);
    if (error != kNoError) return error;
    return Write("\r\n");
}

int TextWriter::Close() {
    if (!file_.IsOpen()) return kNoError;
    int error = FlushBuffer();
    const std::string copy = file_.Path();
    int closed = file_.Close();
    if (error == kNoError) error = closed;
    if (!replaces_.empty()) {
        const std::string name = std::move(replaces_);
        replaces_.clear();
        if (error == kNoError) error = ReplaceFile(copy, name, false);
    }
    return error;
}

int TextReader::Reset(std::string_view name, uint8_t dosMode) {
    start_ = end_ = 0;
    eof_ = false;
    buffer_.assign(kTextBuffer, 0);
    return file_.Open(name, dosMode);
}

int TextReader::Fill() {
    if (start_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
    }
    if (end_ == buffer_.size() && buffer_.size() < kLongestLine) buffer_.resize(buffer_.size() * 2);
    size_t got = 0;
    int error = file_.Read(buffer_.data() + end_, buffer_.size() - end_, &got);
    // A read that fails is not the end of the file: the program stops with
    // the run-time error, as for any other failed file operation.
    if (error != kNoError) FatalIoStop(error, file_.Path());
    if (got == 0) eof_ = true;
    end_ += got;
    return error;
}

bool TextReader::ReadLine(std::string& line) {
    line.clear();
    if (!file_.IsOpen()) return false;
    for (;;) {
        for (size_t i = start_; i < end_; ++i) {
            char c = buffer_[i];
            if (c == '\n' || c == '\r' || c == 0x1A) {
                line.assign(buffer_.data() + start_, i - start_);
                if (c == 0x1A) {
                    // DOS end-of-file mark: nothing after it counts, and a
                    // mark right after the last line end adds no line.
                    bool text = i > start_;
                    eof_ = true;
                    start_ = end_ = 0;
                    return text;
                }
                size_t next = i + 1;
                if (c == '\r') {
                    if (next == end_ && !eof_) {
                        // The LF of a CR LF may be in the next block.
                        size_t offset = i - start_;
                        Fill();
                        i = start_ + offset;
                        next = i + 1;
                    }
                    if (next < end_ && buffer_[next] == '\n') ++next;
                }
                start_ = next;
                return true;
            }
        }
        if (eof_) {
            if (start_ == end_) return false;
            line.assign(buffer_.data() + start_, end_ - start_);
            start_ = end_;
            return true;
        }
        // A line longer than the buffer may grow is handed out in pieces:
        // memory stays bounded whatever the file holds.
        if (start_ == 0 && end_ == buffer_.size() && buffer_.size() >= kLongestLine) {
            line.assign(buffer_.data(), end_);
            start_ = end_;
            return true;
        }
        Fill();
    }
}

int ReadWholeFile(std::string_view name, uint8_t dosMode, std::string& contents) {
    contents.clear();
    DosFile file;
    int error = file.Open(name, dosMode);
    if (error != kNoError) return error;
    char block[65536];
    for (;;) {
        size_t got = 0;
        error = file.Read(block, sizeof block, &got);
        if (error != kNoError) return error;
        if (got == 0) break;
        contents.append(block, got);
    }
    return kNoError;
}

}  // namespace platform
