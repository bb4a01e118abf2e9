/*
 * Builds each log line whole, then writes it to standard error in the form its reader wants. Log
 * settles once per process whether that reader is the journal, takes the time and has LogLine put
 * a priority or a timestamp in front of the level word and the text.
 */
#include "tools/doorhost/log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/terminal/consoletext.h"

namespace doorhost {

namespace {

const char* LevelWord(LogLevel level) {
    switch (level) {
        case LogLevel::Error: return "error: ";
        case LogLevel::Warning: return "warning: ";
        case LogLevel::Info: return "";
    }
    return "";
}

// 2026-12-24T18:05:09.123+01:00
std::string IsoTime(const timespec& when) {
    tm local{};
    const time_t seconds = when.tv_sec;
    localtime_r(&seconds, &local);
    char text[64];
    size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    // Minutes east of UTC; the sign is printed apart from the digits, so that -210 gives hours 3
    // and minutes 30 and comes out as -03:30.
    const long offset = local.tm_gmtoff / 60;
    const long hours = (offset < 0 ? -offset : offset) / 60, minutes = (offset < 0 ? -offset : offset) % 60;
    std::snprintf(text + n, sizeof text - n, ".%03ld%c%02ld:%02ld", static_cast<long>(when.tv_nsec / 1000000),
                  offset < 0 ? '-' : '+', hours, minutes);
    return text;
}

}  // namespace

std::string LogLine(LogLevel level, const std::string& text, bool journal, const timespec& when) {
    std::string line = journal ? "<" + std::to_string(static_cast<int>(level)) + ">"
                               : IsoTime(when) + " doorhost: ";
    line += LevelWord(level);
    line += platform::ConsoleSafeText(text);
    line += '\n';
    return line;
}

bool StandardErrorIsJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (stream == nullptr) return false;
    unsigned long long device = 0, inode = 0;
    char extra = 0;
    // The extra %c catches anything after the inode: exactly two conversions mean DEV:INODE and
    // nothing more.
    if (std::sscanf(stream, "%llu:%llu%c", &device, &inode, &extra) != 2) return false;
    struct stat st {};
    if (fstat(STDERR_FILENO, &st) != 0) return false;
    // A child started with its standard error redirected still inherits the variable, so its being
    // set proves nothing until the numbers match.
    return st.st_dev == device && st.st_ino == inode;
}

void Log(LogLevel level, const std::string& text) {
    static const bool journal = StandardErrorIsJournal();
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const std::string line = LogLine(level, text, journal, now);
    // One write a line, so that lines of several processes never mix.
    size_t done = 0;
    while (done < line.size()) {
        ssize_t n = write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A failed write drops the rest of the line, as there is nowhere left to report it.
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

}  // namespace doorhost
