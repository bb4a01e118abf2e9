// Where a running doorhost keeps its node directories, found from the TCP
// port it listens on: the listening socket's owner among this user's
// processes, its command line and its working directory.
#pragma once

#include <string>
#include <vector>

namespace hostlib {

// The run directory of the doorhost (of this user) that listens on port:
// its --run-dir, else BBSDIR/doorhost. False with the reason in error.
bool FindDoorhostRunDir(int port, std::string* runDir, std::string* error);
// The same from a doorhost's command line (args[0] the program) and the
// directory it was started in.
bool DoorhostRunDir(const std::vector<std::string>& args, const std::string& cwd, std::string* runDir,
                    std::string* error);
// The run directory a command of doorhost's means: --run-dir's (runDirOption)
// when given, else BBSDIR/doorhost when bbs is given, else that of the
// doorhost listening on port. False with the reason in error.
bool ChooseRunDir(const std::string& runDirOption, const std::string& bbs, int port, std::string* runDir,
                  std::string* error);

}  // namespace hostlib
