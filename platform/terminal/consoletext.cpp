/*
 * Makes text fit for the console and writes it as whole lines. The locale decides the form once
 * for the process; code page 437 text and Linux text then go through separate encoders, because
 * the same byte means different things in them. Both line writers end in ConsoleWriteSafeLine,
 * which joins the two results and sends them to the stream chosen by consoleStream.
 */
#include "platform/terminal/consoletext.h"

#include <langinfo.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/cp437.h"

namespace platform {

namespace {

bool IsControl(uint8_t c) { return c < 0x20 || c == 0x7F; }

}  // namespace

bool LocaleIsUtf8() {
    static const bool utf8 = [] {
        // A program starts in the "C" locale; without this call nl_langinfo would not report the
        // user's character set.
        std::setlocale(LC_CTYPE, "");
        const char* codeset = nl_langinfo(CODESET);
        return codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
    }();
    return utf8;
}

std::string ConsoleEncode(std::string_view cp437) {
    if (LocaleIsUtf8()) return common::Cp437ToUtf8(cp437, true);
    std::string out(cp437);
    for (char& c : out) {
        if (IsControl(static_cast<uint8_t>(c))) c = '?';
    }
    return out;
}

std::string ConsoleSafeText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const bool utf8 = LocaleIsUtf8();
    // No step in the loop head: each branch moves i on by the bytes it used, at least one.
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<uint8_t>(text[i]);
        if (IsControl(b)) {
            // The PC's glyph for the code (ESC is an arrow), or "?".
            if (utf8) {
                common::AppendUtf8(out, common::Cp437ToUnicode(b));
            } else {
                out += '?';
            }
            ++i;
            continue;
        }
        if (!utf8 || b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        char32_t code = 0;
        size_t n = common::DecodeUtf8(text, i, &code);
        if (n == 0 || (code >= 0x80 && code <= 0x9F)) {
            // Not UTF-8, or a C1 control (which some terminals obey as ESC
            // and a letter): the replacement character.
            out += "\xEF\xBF\xBD";
            // A bad byte is skipped alone, so decoding resumes at the next one. C2h 9Bh decodes to
            // the control U+009B, and both its bytes give one replacement character.
            i += n == 0 ? 1 : n;
            continue;
        }
        out.append(text.substr(i, n));
        i += n;
    }
    return out;
}

namespace {
FILE* consoleStream = nullptr;  // null: standard output
}  // namespace

void ConsoleToStandardError() { consoleStream = stderr; }

void ConsoleWriteLine(std::string_view cp437) { ConsoleWriteSafeLine(cp437, {}); }

void ConsoleWriteSafeLine(std::string_view cp437Lead, std::string_view text) {
    std::string out = ConsoleEncode(cp437Lead) + ConsoleSafeText(text);
    // A terminal in raw mode does not add the carriage return, and the next line would start where
    // this one ended.
    out += "\r\n";
    FILE* stream = consoleStream != nullptr ? consoleStream : stdout;
    std::fwrite(out.data(), 1, out.size(), stream);
    std::fflush(stream);
}

}  // namespace platform
