// The layout of doorhost's run directory, in one place: its default place
// (BBSDIR/doorhost), a call's node directory RUNDIR/node<N> with the drop
// file and CALLER.TXT, the console's URL file RUNDIR/console-PORT.url, and
// their modes (directories 0700, files 0600, whatever the umask: they hold
// the caller's user record and the console's one-time code).
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace hostlib {

inline constexpr const char* kRunDirName = "doorhost";       // BBSDIR/doorhost
inline constexpr const char* kCallerFileName = "CALLER.TXT";  // in a node directory
inline constexpr const char* kNodeDropFileName = "EXITINFO.BBS";
inline constexpr mode_t kNodeDirMode = 0700;
inline constexpr mode_t kNodeFileMode = 0600;

// The run directory when --run-dir names none: BBSDIR/doorhost.
std::string DefaultRunDir(const std::string& bbs);
// "node<N>", and RUNDIR/node<N>.
std::string NodeDirName(int node);
std::string NodeDir(const std::string& runDir, int node);
// N of a directory's name "node<N>" (N from 1), else 0.
int NodeOfDirName(std::string_view name);
// RUNDIR/console-PORT.url: the console's URL that works now.
std::string ConsoleUrlFile(const std::string& runDir, int port);

// What CALLER.TXT tells: "peer ADDR", "node N", "start TIME" and, once the
// door runs, "pid PID", one line each.
struct CallerFile {
    std::string peer;   // the caller's address and port
    int node = 0;
    std::string start;  // ISO 8601
    long pid = 0;       // the door's process, 0 before it runs
};
std::string FormatCallerFile(const CallerFile& caller);
// Its first 16 lines; a line over 200 bytes or one it does not know is
// passed over, a number that is not one left 0.
CallerFile ParseCallerFile(std::string_view text);
// dir/CALLER.TXT read (its first 16 lines) and parsed; empty when missing.
CallerFile ReadCallerFile(const std::string& dir);
bool WriteCallerFile(const std::string& dir, const CallerFile& caller);

// A node directory made afresh with mode 0700 (the parent must exist).
bool MakeNodeDir(const std::string& dir);
// A node directory's file with mode 0600, never through a link.
bool WriteNodeFile(const std::string& path, const std::string& bytes);

}  // namespace hostlib
