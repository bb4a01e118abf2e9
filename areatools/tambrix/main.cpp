/*
 * Lets the help and version check see the command line, then SetAltUploadAreas does the work and
 * exits.
 */
#include "areatools/tambrix/tambrix.h"
#include "platform/commandline.h"

namespace {

// The banner prints kVersion of tambrix.cpp, so change both together.
const platform::ProgramInfo kInfo{"tambrix", "0.1",
    "Usage: tambrix AREA\n"
    "Sets the alternative upload area of every file area in FILES.RA to AREA.\n"
    "\n"
    "  AREA  the area number, 1 to 65535 (decimal, or $ and hexadecimal digits)\n"
    "\n"
    "Files: ./FILES.RA when the current directory has one, else $RA/FILES.RA; the complete\n"
    "copy FILES.___ is written beside it, flushed to disk and renamed over FILES.RA.\n"
    "Environment: RA (the BBS system directory); DOS_DRIVE_C ... DOS_DRIVE_Z (a drive\n"
    "letter's directory); LC_ALL, LC_CTYPE, LANG (the console's character set).\n"
    "Exit status: 0 done; 1 usage or error; N a run-time error N (2 file not found, 3 path\n"
    "not found, 5 access denied, 100 a record cut short, 101 a write failed).\n"
    "  tambrix --help, -h, /?   this text        tambrix --version   the version\n"};

}  // namespace

int main(int argc, char** argv) {
    // Comes first, since a lone --help would otherwise be read as the area number.
    platform::AnswerHelpAndVersion(argc, argv, kInfo);
    // Exactly one parameter must remain after the program name; 12 13 stops with the usage line.
    tambrix::SetAltUploadAreas(std::vector<std::string>(argv + 1, argv + argc));
}
