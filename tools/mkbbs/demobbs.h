// A complete demo BBS on disk: the system directory with the configuration,
// modem, paging, language and userbase files, file areas with their lists,
// the lockout texts, and a node directory with a caller's drop file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mkbbs {

enum class Graphics { Ansi, Avatar, Plain };

struct DemoOptions {
    std::string dir;             // made if missing
    int users = 40;              // records in USERS.BBS, 0 to 65535
    uint64_t seed = 1;           // same seed, same BBS
    uint16_t baud = 0;           // the caller's speed; 0 is a local call
    Graphics graphics = Graphics::Ansi;
    int16_t minutes = 45;        // the caller's minutes left
    // Today's date for the last calls; 0 takes the machine's date.
    int year = 0, month = 0, day = 0;
    bool force = false;          // write into a directory that is not empty
};

struct DemoResult {
    std::string error;               // empty on success
    std::string root;                // absolute path of dir
    std::string systemDir;           // the RA directory
    std::string nodeDir;             // where EXITINFO.BBS is
    std::string driveMapping;        // "DOS_DRIVE_C=<root>": the files' drive C
    std::vector<std::string> made;   // one line per file made
    // "RA=..." and "DOS_DRIVE_C=...", as bbs.env in the root holds them.
    std::vector<std::string> environment;
    int callerRecord = 0;            // the caller's record in USERS.BBS
};

// Writes the demo BBS; false with result.error set when something cannot be made.
bool MakeDemoBbs(const DemoOptions& options, DemoResult& result);

// bbs.env: sourced by a shell, it sets RA and DOS_DRIVE_C for the BBS in the
// directory it is read from.
extern const char* const kBbsEnv;

// s as one word for a POSIX shell: as it is when that is safe, else quoted.
std::string ShellWord(const std::string& s);

// The table of the prompt file for the given prompts (number, attribute,
// text), highest prompt number `highest`: the words, then the entries.
std::string BuildPromptFile(uint16_t highest, const std::vector<std::pair<uint16_t, std::string>>& entries);

}  // namespace mkbbs
