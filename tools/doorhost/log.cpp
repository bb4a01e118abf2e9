/*
 * Puts log lines in a bounded queue, from which one thread writes them to standard error, so a
 * slow log does not hold up the callers. A line that finds the queue full is dropped and counted,
 * and the writer reports the count once it has caught up. Repeated messages first pass a table
 * that lets the first few of a kind through and counts the rest; those counts reach the log only
 * when LogRepeatedSummaries is called after the interval's end. One mutex guards the queue, the
 * table and the writer's flags.
 */
#include "tools/doorhost/log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/exit.h"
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
    // localtime_r fills a tm of the caller's own, as several threads may log at once.
    tm local{};
    const time_t seconds = when.tv_sec;
    localtime_r(&seconds, &local);
    char text[64];
    size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    const long offset = local.tm_gmtoff / 60;
    // The sign is taken off before dividing, or it would show up in the minutes too: -12600 s is
    // -210 minutes and gives "-03:30".
    const long hours = (offset < 0 ? -offset : offset) / 60, minutes = (offset < 0 ? -offset : offset) % 60;
    std::snprintf(text + n, sizeof text - n, ".%03ld%c%02ld:%02ld", static_cast<long>(when.tv_nsec / 1000000),
                  offset < 0 ? '-' : '+', hours, minutes);
    return text;
}

}  // namespace

std::string LogLine(LogLevel level, const std::string& text, bool journal, const timespec& when) {
    // The journal reads "<N>" as the line's priority and stamps the time itself, so `when` is used
    // only outside it.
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
    // The %c catches anything after the two numbers: a third match means the variable has another
    // form.
    if (std::sscanf(stream, "%llu:%llu%c", &device, &inode, &extra) != 2) return false;
    struct stat st {};
    // A child process inherits the variable even if its standard error has been redirected, so the
    // device and inode have to match as well.
    if (fstat(STDERR_FILENO, &st) != 0) return false;
    return st.st_dev == device && st.st_ino == inode;
}

bool LogQueue::Push(std::string line) {
    // A line longer than the whole limit is refused even by an empty queue. The queue takes no
    // lock; LogWriter's mutex is held around its calls.
    if (bytes_ + line.size() > most_) {
        ++dropped_;
        return false;
    }
    bytes_ += line.size();
    lines_.push_back(std::move(line));
    return true;
}

std::string LogQueue::Take(size_t most) {
    std::string out;
    // The first line is taken whatever its length, or one longer than `most` would block the queue
    // for good. With 4096, lines of 3000, 1000 and 200 bytes give the first two.
    while (!lines_.empty() && (out.empty() || out.size() + lines_.front().size() <= most)) {
        out += lines_.front();
        bytes_ -= lines_.front().size();
        lines_.pop_front();
    }
    return out;
}

size_t LogQueue::TakeDropped() {
    const size_t n = dropped_;
    dropped_ = 0;
    return n;
}

std::string Thousands(size_t n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes where the digits left are a multiple of three: 1234567 gets one with six
        // left and one with three, "1,234,567".
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

bool RepeatedLines::Note(const std::string& source, const std::string& verb, const std::string& noun,
                         Clock::time_point now) {
    // The interval starts with the first message after the table was emptied, not on a fixed beat.
    if (counts_.empty()) intervalEnd_ = now + std::chrono::seconds(kIntervalSeconds);
    auto key = std::make_tuple(verb, noun, source);
    auto it = counts_.find(key);
    // A full table takes no new sources: they share one entry for each verb and noun, which bounds
    // its growth however many addresses turn up.
    if (it == counts_.end() && counts_.size() >= kMostSources) {
        std::get<2>(key) = "other addresses";
        it = counts_.find(key);
    }
    if (it == counts_.end()) it = counts_.emplace(key, Count{}).first;
    if (it->second.logged < kFullLines) {
        ++it->second.logged;
        return true;
    }
    ++it->second.counted;
    return false;
}

std::vector<std::string> RepeatedLines::Due(Clock::time_point now) {
    std::vector<std::string> lines;
    if (counts_.empty() || now < intervalEnd_) return lines;
    for (const auto& [key, count] : counts_)
        if (count.counted > 0)
            lines.push_back(std::get<0>(key) + " " + Thousands(count.counted) + " more " +
                            std::get<1>(key) + " from " + std::get<2>(key) + " in the last " +
                            std::to_string(kIntervalSeconds) + " s");
    // Counted and uncounted entries go together, so each source gets its full lines again in the
    // next interval.
    counts_.clear();
    return lines;
}

int RepeatedLines::MsUntilDue(Clock::time_point now) const {
    if (counts_.empty()) return -1;
    // Rounded up: with 0.4 ms left, 0 would wake the caller before Due has anything to give.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(intervalEnd_ - now).count();
    return static_cast<int>(std::max<long long>(ms, 0));
}

namespace {

// The log's queue and its writer, for the whole process.
struct LogWriter {
    std::mutex mutex;
    std::condition_variable more, drained;
    LogQueue queue{kLogQueueBytes};
    RepeatedLines repeated;
    // writing covers the lines taken from the queue but not yet written; without it the wait at
    // exit could end while the last of them are still on their way.
    bool started = false, writing = false;
    bool journal = StandardErrorIsJournal();

    void WriteOut(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = write(STDERR_FILENO, bytes.data() + done, bytes.size() - done);
            // Other errors give up the rest of these bytes, as there is no other place to report
            // them.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }
    // Writes whole lines, a pipe's atomic size at a time, so that lines of
    // several processes never mix.
    void Run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            more.wait(lock, [this] { return !queue.Empty(); });
            writing = true;
            std::string bytes = queue.Take(4096);
            // Reported only when the queue has been emptied, so the warning comes after the lines
            // that were accepted before the loss.
            const size_t dropped = queue.Empty() ? queue.TakeDropped() : 0;
            // The write may block, so it runs without the lock and callers can go on queueing.
            lock.unlock();
            if (dropped > 0) {
                timespec now{};
                clock_gettime(CLOCK_REALTIME, &now);
                bytes += LogLine(LogLevel::Warning, Thousands(dropped) + " log lines dropped", journal, now);
            }
            WriteOut(bytes);
            lock.lock();
            writing = false;
            if (queue.Empty()) drained.notify_all();
        }
    }
    void Push(std::string line) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!started) {
            started = true;
            // Run needs the mutex held here, so the new thread starts its work only after this
            // first line is queued.
            std::thread([this] { Run(); }).detach();
            // What is queued reaches the log before doorhost ends, unless the
            // log takes nothing for a while.
            platform::AddExitRestorer([this] {
                std::unique_lock<std::mutex> wait(mutex);
                drained.wait_for(wait, std::chrono::seconds(2), [this] { return queue.Empty() && !writing; });
            });
        }
        // The result can be ignored: the queue itself counts a line it refuses.
        queue.Push(std::move(line));
        more.notify_one();
    }
};

LogWriter& Writer() {
    static LogWriter* writer = new LogWriter;  // never destroyed: its thread outlives main
    return *writer;
}

}  // namespace

void Log(LogLevel level, const std::string& text) {
    LogWriter& writer = Writer();
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // The time is taken before the lock, so lines of two threads may stand in the log slightly out
    // of order.
    writer.Push(LogLine(level, text, writer.journal, now));
}

void LogRepeated(LogLevel level, const std::string& source, const std::string& verb, const std::string& noun,
                 const std::string& text) {
    LogWriter& writer = Writer();
    bool now;
    {
        // The lock has to end before Log, whose Push takes the same mutex and would otherwise wait
        // for itself.
        std::lock_guard<std::mutex> lock(writer.mutex);
        now = writer.repeated.Note(source, verb, noun, RepeatedLines::Clock::now());
    }
    if (now) Log(level, text);
}

int LogRepeatedSummaries() {
    LogWriter& writer = Writer();
    std::vector<std::string> lines;
    int ms;
    {
        std::lock_guard<std::mutex> lock(writer.mutex);
        const auto now = RepeatedLines::Clock::now();
        // Due comes first: once it has emptied the table, MsUntilDue gives -1, nothing to wait
        // for.
        lines = writer.repeated.Due(now);
        ms = writer.repeated.MsUntilDue(now);
    }
    for (const std::string& line : lines) Log(LogLevel::Warning, line);
    return ms;
}

}  // namespace doorhost
