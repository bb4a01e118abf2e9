// Console text: code page 437 written in the locale's character set (UTF-8,
// or the raw bytes under a non-UTF-8 locale such as LC_ALL=C).
#pragma once

#include <string>
#include <string_view>

namespace platform {

// True when the locale's character set is UTF-8 (checked once).
bool LocaleIsUtf8();
// The code-page-437 text as the console should receive it.
std::string ConsoleEncode(std::string_view cp437);
// Writes the text and CR LF to the console (standard output, or standard
// error once the door's line is standard output), and flushes.
void ConsoleWriteLine(std::string_view cp437);
// Console lines go to standard error from now on: standard output is the
// caller's line.
void ConsoleToStandardError();

}  // namespace platform
