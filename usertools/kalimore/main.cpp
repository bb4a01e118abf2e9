/*
 * Hands the command line to the help and version check first and then, without the program name,
 * to the report, which ends the process itself.
 */
#include "platform/commandline.h"
#include "usertools/kalimore/kalimore.h"

namespace {

// The version here is a separate literal from kVersion in kalimore.cpp, which the report's banner
// prints, so the two have to be changed together.
const platform::ProgramInfo kInfo{"kalimore", "0.1",
    "Usage: kalimore DIR\n"
    "Lists every user who has a subscription date, with level, name and days left, on the\n"
    "screen and in KALIMORE.TXT in the current directory.\n"
    "\n"
    "  DIR  the directory that holds USERS.BBS: a Linux path, or a DOS path (C:\\RA)\n"
    "       through DOS_DRIVE_C ... DOS_DRIVE_Z\n"
    "\n"
    "Files: reads DIR/USERS.BBS; writes ./KALIMORE.TXT (code page 437, CR LF) as\n"
    "KALIMORE.$$$ beside it, which takes its name once the report is complete.\n"
    "Environment: DOS_DRIVE_C ... DOS_DRIVE_Z (a drive letter's directory); TZ (today's\n"
    "date); LC_ALL, LC_CTYPE, LANG (the console's character set).\n"
    "Exit status: 0 done; 1 usage or error; N a run-time error N (2 file not found, 3 path\n"
    "not found, 5 access denied, 100 a record cut short, 101 a write failed).\n"
    "  kalimore --help, -h, /?   this text        kalimore --version   the version\n"};

}  // namespace

int main(int argc, char** argv) {
    // Comes first because the report would take --help as the userbase directory.
    platform::AnswerHelpAndVersion(argc, argv, kInfo);
    // With no arguments the vector is empty, which the report answers with its usage line.
    kalimore::WriteMembershipReport(std::vector<std::string>(argv + 1, argv + argc));
}
