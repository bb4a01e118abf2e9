// The calls of a doorhost's run directory: for each node directory, the
// caller's name from its drop file, the caller's address and the call's
// start from CALLER.TXT, and the minutes left from the door itself (through
// its watch socket, served by a process of the door's user).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace hostlib {

struct NodeCall {
    int node = 0;
    std::string name;         // the caller's name, code page 437
    std::string peer;         // the caller's address and port, as doorhost wrote it
    std::string start;        // when the call started (ISO 8601), as doorhost wrote it
    bool answering = false;   // a door answered on the node's watch socket
    int minutesLeft = 0;      // when answering
    std::string dir;          // the node directory
};

// The node<N> directories of runDir in node order; a watch socket answers
// only when the process serving it runs as this user (the effective uid).
std::vector<NodeCall> ListNodeCalls(const std::string& runDir);
// The same with the user the serving process must run as.
std::vector<NodeCall> ListNodeCalls(const std::string& runDir, uid_t doorUser);
// The node directories' calls as their files tell them, no door asked
// (answering false): for a caller that asks the doors itself, and less often.
std::vector<NodeCall> ReadNodeCalls(const std::string& runDir);
// The minutes left the door in the node directory dir tells through its
// watch socket, when the process behind it runs as doorUser.
bool AskDoorMinutes(const std::string& dir, uid_t doorUser, int* minutes);
// One line a call ("node 1: NAME, from 127.0.0.1:40122 since
// 2026-12-24T18:05:09+01:00, 58 min left"), or "no calls".
std::vector<std::string> NodeCallLines(const std::vector<NodeCall>& calls);

}  // namespace hostlib
