/*
 * Offers the command line to the help and version check, then hands it to WriteAreaList, which
 * ends the process itself.
 */
#include "areatools/dorquell/dorquell.h"
#include "platform/commandline.h"

namespace {

// Repeats kVersion of dorquell.cpp, which the screen shows; change both together.
const platform::ProgramInfo kInfo{"dorquell", "0.3",
    "Usage: dorquell /bim|/freq|/area [/cd]\n"
    "Writes a list built from the file areas in $RA/FILES.RA into the current directory.\n"
    "Only the first two parameters count, in lower case exactly.\n"
    "\n"
    "  /bim   BIMODEM.REJ: every area's directory, one a line (the default)\n"
    "  /freq  REQUEST.LST: the same lines\n"
    "  /area  AREAS.LST: \"Area <directory>FILES.BBS\" a line\n"
    "  /cd    include the areas marked as CD-ROM areas\n"
    "/area wins over /freq, /freq over /bim. At the end it waits for a key (and reads it).\n"
    "\n"
    "Files: reads $RA/FILES.RA; writes ./BIMODEM.REJ, ./REQUEST.LST or ./AREAS.LST\n"
    "(code page 437, CR LF). The areas' FILES.BBS are only named, never opened.\n"
    "Environment: RA (the BBS system directory); DOS_DRIVE_C ... DOS_DRIVE_Z (a drive\n"
    "letter's directory); LC_ALL, LC_CTYPE, LANG (the console's character set).\n"
    "Exit status: 0 done; 1 usage; N a run-time error N (2 file not found, 3 path not\n"
    "found, 5 access denied, 100 a record cut short, 101 a write failed).\n"
    "  dorquell --help, -h, /?   this text        dorquell --version   the version\n"};

}  // namespace

int main(int argc, char** argv) {
    // Must come first: WriteAreaList ignores words it does not know, so --help would make it write
    // BIMODEM.REJ.
    platform::AnswerHelpAndVersion(argc, argv, kInfo);
    // Without the program name, /cd /freq /area is three parameters: the first two give
    // REQUEST.LST with CD-ROM areas.
    dorquell::WriteAreaList(std::vector<std::string>(argv + 1, argv + argc));
}
