#include "tools/doorhost/log.h"

#include <cstdio>

#include "platform/terminal/consoletext.h"

namespace doorhost {

void Log(LogLevel, const std::string& text) {
    std::string line = "doorhost: " + platform::ConsoleSafeText(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace doorhost
