// doorhost's log: one line an event on standard error. On a terminal or in
// a file each line starts with its time (ISO 8601, local time with its
// offset) and "doorhost: "; when standard error is the systemd journal's
// stream (JOURNAL_STREAM names it), the journal keeps the time itself and
// each line starts with its priority as "<N>", which the journal reads.
#pragma once

#include <ctime>
#include <string>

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

}  // namespace doorhost
