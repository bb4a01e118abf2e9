/*
 * Checks the command line for help and version requests, then passes the arguments on as strings
 * to the userbase update, which does the parsing and ends the process itself.
 */
#include "platform/commandline.h"
#include "usertools/prolven/prolven.h"

namespace {

// The version here is separate from kVersion in prolven.cpp, which the screen banner uses; change
// both together.
const platform::ProgramInfo kInfo{"prolven", "0.2",
    "Usage: prolven DIR MM/DD/YY MAXLEVEL\n"
    "Gives every user whose security level is MAXLEVEL or lower the subscription date MM/DD/YY.\n"
    "\n"
    "  DIR       the directory that holds USERS.BBS: a Linux path, or a DOS path (C:\\RA)\n"
    "            through DOS_DRIVE_C ... DOS_DRIVE_Z\n"
    "  MM/DD/YY  the new date: month, day, year, separated by any single non-digit\n"
    "            (12/31/94, 1-5-1994, 01.05.94); it is stored as MM-DD-YY\n"
    "  MAXLEVEL  the highest security level that is changed, 1 to 65535\n"
    "\n"
    "Files: reads DIR/USERS.BBS, writes the complete copy DIR/USERS.$$$, flushes it to disk\n"
    "and renames it over USERS.BBS.\n"
    "Environment: DOS_DRIVE_C ... DOS_DRIVE_Z (a drive letter's directory); LC_ALL, LC_CTYPE,\n"
    "LANG (the console's character set).\n"
    "Exit status: 0 done; 1 usage or error; N a run-time error N (2 file not found, 3 path\n"
    "not found, 5 access denied, 100 a record cut short, 101 a write failed).\n"
    "  prolven --help, -h, /?   this text        prolven --version   the version\n"};

}  // namespace

int main(int argc, char** argv) {
    platform::AnswerHelpAndVersion(argc, argv, kInfo);
    // Order matters, since parameters are read by position: "prolven C:\RA 12/31/94 20" gives
    // three strings, and level 20 is changed but 21 is not. Fewer than three stop with the usage
    // line.
    prolven::SetSubscriptionDates(std::vector<std::string>(argv + 1, argv + argc));
}
