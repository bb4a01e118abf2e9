// Console text: code page 437 written in the locale's character set (UTF-8,
// or the raw bytes under a non-UTF-8 locale such as LC_ALL=C). Text that
// came from files or the environment may hold any byte: a control byte
// (ESC above all) never reaches the terminal as itself, it is shown as a
// visible substitute.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// True when the locale's character set is UTF-8 (checked once).
bool LocaleIsUtf8();
// The code-page-437 text as the console should receive it: under UTF-8 every
// code as its glyph (control codes too, ESC as the arrow); otherwise the raw
// bytes with control codes as "?".
std::string ConsoleEncode(std::string_view cp437);
// Linux text (a path, a system error text) for a line on the console: valid
// UTF-8 is kept under a UTF-8 locale; control codes (C0, DEL and, in UTF-8,
// C1) and bytes that are not UTF-8 become visible substitutes.
std::string ConsoleSafeText(std::string_view text);
// Writes the text and CR LF to the console (standard output, or standard
// error once the door's line is standard output), and flushes.
void ConsoleWriteLine(std::string_view cp437);
// The same for a line whose text is Linux text (ConsoleSafeText) after a
// code-page-437 lead ("\xFE ERROR: "): a setting or a path repeated in it
// shows its control bytes as visible substitutes.
void ConsoleWriteSafeLine(std::string_view cp437Lead, std::string_view text);
// Console lines go to standard error from now on: standard output is the
// caller's line.
void ConsoleToStandardError();

}  // namespace platform
