/*
 * Builds the names inside a run directory and reads and writes the files of a node directory.
 * CALLER.TXT goes out through FormatCallerFile and WriteNodeFile and comes back through
 * ReadCallerFile and ParseCallerFile, so the keys of both sides must agree. MakeNodeDir has to run
 * before a file is written there, as WriteNodeFile makes no directory.
 */
#include "tools/hostlib/nodedirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>

#include "tools/hostlib/hostoptions.h"

namespace hostlib {

namespace {

// Both limits hold for reading only; FormatCallerFile does not check the length of what it writes,
// and a longer line is lost on the way back.
constexpr int kCallerFileLines = 16;
constexpr size_t kCallerLineBytes = 200;

}  // namespace

std::string DefaultRunDir(const std::string& bbs) { return (std::filesystem::path(bbs) / kRunDirName).string(); }

std::string NodeDirName(int node) { return "node" + std::to_string(node); }

std::string NodeDir(const std::string& runDir, int node) {
    return (std::filesystem::path(runDir) / NodeDirName(node)).string();
}

int NodeOfDirName(std::string_view name) {
    if (name.substr(0, 4) != "node" || name.size() == 4) return 0;
    // ParseDecimal needs a text that ends in a null byte, which a string_view does not promise,
    // hence the copy.
    const std::string digits(name.substr(4));
    long node = 0;
    // "node12" gives 12; "node0" and "nodeX" fail the parse and give 0, which no real node has.
    return ParseDecimal(digits.c_str(), 1, INT_MAX, &node) ? static_cast<int>(node) : 0;
}

std::string ConsoleUrlFile(const std::string& runDir, int port) {
    return runDir + "/console-" + std::to_string(port) + ".url";
}

std::string FormatCallerFile(const CallerFile& caller) {
    std::string text =
        "peer " + caller.peer + "\nnode " + std::to_string(caller.node) + "\nstart " + caller.start + "\n";
    if (caller.pid > 0) text += "pid " + std::to_string(caller.pid) + "\n";
    return text;
}

CallerFile ParseCallerFile(std::string_view text) {
    CallerFile caller;
    // Lines that are passed over count toward the limit as well.
    for (int lines = 0; lines < kCallerFileLines && !text.empty(); ++lines) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.size() > kCallerLineBytes) continue;
        const size_t space = line.find(' ');
        if (space == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, space);
        // Only the first space divides, so a value may hold spaces. When a key comes twice, the
        // later valid line wins.
        const std::string value(line.substr(space + 1));
        long number = 0;
        if (key == "peer") caller.peer = value;
        if (key == "start") caller.start = value;
        if (key == "node" && ParseDecimal(value.c_str(), 1, INT_MAX, &number)) caller.node = static_cast<int>(number);
        if (key == "pid" && ParseDecimal(value.c_str(), 1, INT_MAX, &number)) caller.pid = number;
    }
    return caller;
}

CallerFile ReadCallerFile(const std::string& dir) {
    std::ifstream in(dir + "/" + kCallerFileName);
    std::string text;
    std::string line;
    for (int lines = 0; lines < kCallerFileLines && std::getline(in, line); ++lines) text += line + "\n";
    return ParseCallerFile(text);
}

bool WriteCallerFile(const std::string& dir, const CallerFile& caller) {
    return WriteNodeFile(dir + "/" + kCallerFileName, FormatCallerFile(caller));
}

bool MakeNodeDir(const std::string& dir) {
    // mkdir fails on a directory that exists, so an old one is never taken over. Its mode is cut
    // by the umask, which chmod then makes good.
    return mkdir(dir.c_str(), kNodeDirMode) == 0 && chmod(dir.c_str(), kNodeDirMode) == 0;
}

bool WriteNodeFile(const std::string& path, const std::string& bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kNodeFileMode);
    if (fd < 0) return false;
    // The mode given to open is cut by the umask and ignored for a file that exists already;
    // fchmod settles both before any byte is written.
    bool written = fchmod(fd, kNodeFileMode) == 0;
    for (size_t done = 0; written && done < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as a failure, since trying again could go on without end.
        written = n > 0;
        if (written) done += static_cast<size_t>(n);
    }
    // close stands first so that the descriptor is released after a failed write too, and its own
    // error also makes the result false.
    return close(fd) == 0 && written;
}

}  // namespace hostlib
