// A scratch directory for tests that run programs on real files, and the
// whole-file reads and writes they check those files with.
#pragma once

#include <string>

namespace testsupport {

// A fresh directory under the temporary directory, named after prefix,
// removed with everything in it.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& prefix);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The file's bytes; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Replaces the file with bytes.
void WriteFile(const std::string& path, const std::string& bytes);

}  // namespace testsupport
