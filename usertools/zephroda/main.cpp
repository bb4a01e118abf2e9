/*
 * Checks the command line for help and version requests, then starts the interactive flag reset,
 * which gets no arguments and sets the exit status itself.
 */
#include "platform/commandline.h"
#include "usertools/zephroda/zephroda.h"

namespace {

// The version is repeated as kVersion in zephroda.cpp for the banner, so both must change
// together. The exit statuses follow AskSysop: N or Enter gives 0, while input that ends
// unanswered gives 1.
const platform::ProgramInfo kInfo{"zephroda", "0.1",
    "Usage: zephroda\n"
    "Switches every flag of every user in USERS.BBS off, in place, after the question\n"
    "\"(N/y)\": Y goes on, N or Enter stops. Other parameters are ignored.\n"
    "\n"
    "Files: ./USERS.BBS when the current directory has one; otherwise $RA/CONFIG.RA is read\n"
    "for the userbase directory and USERS.BBS there is used. USERS.BBS is shared with the\n"
    "BBS's other nodes while it runs.\n"
    "Environment: RA (the BBS system directory); DOS_DRIVE_C ... DOS_DRIVE_Z (a drive\n"
    "letter's directory, for the DOS paths in CONFIG.RA); LC_ALL, LC_CTYPE, LANG (the\n"
    "console's character set).\n"
    "Keys: from the terminal (raw mode, restored at exit), or standard input; its end is no\n"
    "answer.\n"
    "Exit status: 0 done, or stopped by the sysop's No; 1 an error, or no answer; N a\n"
    "run-time error N (2 file not found, 3 path not found, 5 access denied, 100 a record\n"
    "cut short, 101 a write failed).\n"
    "  zephroda --help, -h, /?   this text        zephroda --version   the version\n"};

}  // namespace

int main(int argc, char** argv) {
    // This is the only use of argv; without it, "zephroda /?" would go straight to the question.
    platform::AnswerHelpAndVersion(argc, argv, kInfo);
    zephroda::ResetAllFlags();
}
