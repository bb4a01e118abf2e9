#include "platform/terminal/consoletext.h"

#include <langinfo.h>

#include <clocale>
#include <cstdio>
#include <cstring>

#include "common/cp437.h"

namespace platform {

bool LocaleIsUtf8() {
    static const bool utf8 = [] {
        std::setlocale(LC_CTYPE, "");
        const char* codeset = nl_langinfo(CODESET);
        return codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
    }();
    return utf8;
}

std::string ConsoleEncode(std::string_view cp437) {
    return LocaleIsUtf8() ? common::Cp437ToUtf8(cp437) : std::string(cp437);
}

namespace {
FILE* consoleStream = nullptr;  // null: standard output
}  // namespace

void ConsoleToStandardError() { consoleStream = stderr; }

void ConsoleWriteLine(std::string_view cp437) {
    std::string out = ConsoleEncode(cp437);
    out += "\r\n";
    FILE* stream = consoleStream != nullptr ? consoleStream : stdout;
    std::fwrite(out.data(), 1, out.size(), stream);
    std::fflush(stream);
}

}  // namespace platform
