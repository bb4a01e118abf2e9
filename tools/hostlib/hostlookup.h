// Where a running doorhost keeps its node directories, found from the TCP
// port it listens on: the listening socket's owner among this user's
// processes, its command line and its working directory.
#pragma once

#include <string>

namespace hostlib {

// The run directory of the doorhost (of this user) that listens on port:
// its --run-dir, else BBSDIR/doorhost. False with the reason in error.
bool FindDoorhostRunDir(int port, std::string* runDir, std::string* error);

}  // namespace hostlib
