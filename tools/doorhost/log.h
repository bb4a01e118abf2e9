// doorhost's log: one line an event on standard error.
#pragma once

#include <string>

namespace doorhost {

enum class LogLevel { Error = 3, Warning = 4, Info = 6 };

// Writes one log line: the text with its control bytes made visible.
void Log(LogLevel level, const std::string& text);

}  // namespace doorhost
