// doorhost's log: one line an event on standard error. On a terminal or in
// a file each line starts with its time (ISO 8601, local time with its
// offset) and "doorhost: "; when standard error is the systemd journal's
// stream (JOURNAL_STREAM names it), the journal keeps the time itself and
// each line starts with its priority as "<N>", which the journal reads.
//
// A log read late (a pipe, a journal that lags, a full disk) never stops
// doorhost: lines go to a bounded queue that a thread of the log's own
// writes out; when the queue is full a line is dropped and counted, and
// "N log lines dropped" follows once the queue has drained.
#pragma once

#include <chrono>
#include <cstddef>
#include <ctime>
#include <deque>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace doorhost {

enum class LogLevel { Error = 3, Warning = 4, Info = 6 };

// Writes one log line: the text with its control bytes made visible.
void Log(LogLevel level, const std::string& text);

// The line Log writes for the text at the given time (seconds and
// nanoseconds since the epoch), newline included.
std::string LogLine(LogLevel level, const std::string& text, bool journal, const timespec& when);

// True when standard error is the journal's stream: JOURNAL_STREAM holds its
// device and inode ("DEV:INODE"), as systemd sets it for a service.
bool StandardErrorIsJournal();

// The bytes the log's queue holds at most.
constexpr size_t kLogQueueBytes = 256 * 1024;

// Lines waiting to be written, at most mostBytes of them; the lines that
// did not fit are counted. Not locked: the log locks it.
class LogQueue {
public:
    explicit LogQueue(size_t mostBytes) : most_(mostBytes) {}
    // False when the line does not fit (it is counted as dropped).
    bool Push(std::string line);
    // Whole lines from the front, up to most bytes (at least one line).
    std::string Take(size_t most);
    bool Empty() const { return lines_.empty(); }
    // The lines dropped since the last call, and the count starts again.
    size_t TakeDropped();

private:
    size_t most_, bytes_ = 0, dropped_ = 0;
    std::deque<std::string> lines_;
};

// Lines a flood repeats (connections, refusals, window changes, channels):
// the first few of a kind from one source in an interval are logged as they
// come; the rest are counted and told in one line when the interval ends:
// "dropped 1,234 more connections from 10.0.0.5 in the last 10 s".
// Not locked: the log locks it.
class RepeatedLines {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kIntervalSeconds = 10;
    // Lines of a kind from one source logged in full in an interval.
    static constexpr size_t kFullLines = 10;
    // Kinds and sources told apart in one interval; beyond, the sources of
    // a kind are told together as "other addresses".
    static constexpr size_t kMostSources = 4096;
    // True when this line is to be logged now; false when it is counted.
    // verb and noun make the summary ("dropped", "connections").
    bool Note(const std::string& source, const std::string& verb, const std::string& noun, Clock::time_point now);
    // The summaries of an interval that has ended (none before its end).
    std::vector<std::string> Due(Clock::time_point now);
    // Milliseconds until the next summary is due, or -1.
    int MsUntilDue(Clock::time_point now) const;

private:
    struct Count {
        size_t logged = 0, counted = 0;
    };
    std::map<std::tuple<std::string, std::string, std::string>, Count> counts_;
    Clock::time_point intervalEnd_{};
};

// A line of a kind a flood repeats, from source (an address, or a /64).
void LogRepeated(LogLevel level, const std::string& source, const std::string& verb, const std::string& noun,
                 const std::string& text);
// Logs the summaries that are due; milliseconds until the next, or -1.
int LogRepeatedSummaries();

// 1234567 as "1,234,567".
std::string Thousands(size_t n);

}  // namespace doorhost
