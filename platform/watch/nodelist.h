// The calls of a doorhost's run directory: for each node directory, the
// caller's name from its drop file and the minutes left from the door itself
// (through its watch socket).
#pragma once

#include <string>
#include <vector>

namespace platform {

struct NodeCall {
    int node = 0;
    std::string name;         // the caller's name, code page 437
    bool answering = false;   // a door answered on the node's watch socket
    int minutesLeft = 0;      // when answering
};

// The node<N> directories of runDir in node order.
std::vector<NodeCall> ListNodeCalls(const std::string& runDir);
// One line a call ("node 1: NAME, 58 min left"), or "no calls".
std::vector<std::string> NodeCallLines(const std::vector<NodeCall>& calls);

}  // namespace platform
