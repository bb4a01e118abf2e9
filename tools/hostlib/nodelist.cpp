/*
 * Puts together the list of calls in a run directory and turns it into text. ReadNodeCalls gathers
 * what the files tell, ListNodeCalls then asks each node's door for its minutes through
 * AskDoorMinutes, and NodeCallLines formats the outcome. The doors are asked one after another, so
 * each silent one holds up the list.
 */
#include "tools/hostlib/nodelist.h"

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "doorlayer/files/exitinfo.h"
#include "platform/watch/watchclient.h"
#include "platform/watch/watchframe.h"
#include "tools/hostlib/nodedirectory.h"

namespace hostlib {

namespace {

// How long a door may take to send its first picture.
constexpr int kAnswerMs = 1000;

// The caller's name in a drop file; a file cut short names the caller only
// as far as it goes.
std::string CallerName(const std::string& dropFile) {
    std::ifstream in(dropFile, std::ios::binary);
    doorlayer::ExitInfoRecord record;
    in.read(reinterpret_cast<char*>(record.bytes.data()), static_cast<std::streamsize>(record.bytes.size()));
    const size_t got = static_cast<size_t>(in.gcount());
    const size_t nameAt = doorlayer::ExitInfoRecord::kUserInfo;  // the name's length byte
    if (got <= nameAt) return "";
    const std::string name = record.UserName().str();
    // The record's length byte may promise more than was read: with 6 bytes present from the
    // length byte on, at most 5 characters are returned.
    return name.substr(0, std::min(name.size(), got - nameAt - 1));
}

// The minutes left the door in dir tells through its watch socket, when the
// process behind the socket runs as doorUser.
}  // namespace

// *minutes means something only when this returns true. Just the header of the first frame is
// read, not the picture after it.
bool AskDoorMinutes(const std::string& dir, uid_t doorUser, int* minutes) {
    const platform::WatchConnection c = platform::ConnectToWatch(dir + "/" + platform::kWatchSocketName, doorUser);
    if (c.fd < 0) return false;
    const int fd = c.fd;
    char header[platform::kWatchHeaderBytes];
    size_t got = 0;
    while (got < sizeof header) {
        pollfd p{fd, POLLIN, 0};
        // The header may arrive in pieces, and the limit holds for each wait, not for the whole. A
        // timeout or an interrupted poll ends the loop, and the short header then counts as no
        // answer.
        if (poll(&p, 1, kAnswerMs) <= 0) break;
        ssize_t n = recv(fd, header + got, sizeof header - got, 0);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    const bool ok = got == sizeof header && platform::WatchFrameMinutesLeft(header, sizeof header, minutes);
    close(fd);
    return ok;
}

std::vector<NodeCall> ListNodeCalls(const std::string& runDir) { return ListNodeCalls(runDir, geteuid()); }

std::vector<NodeCall> ListNodeCalls(const std::string& runDir, uid_t doorUser) {
    std::vector<NodeCall> calls = ReadNodeCalls(runDir);
    for (NodeCall& call : calls)
        call.answering = AskDoorMinutes(call.dir, doorUser, &call.minutesLeft);
    return calls;
}

std::vector<NodeCall> ReadNodeCalls(const std::string& runDir) {
    std::vector<NodeCall> calls;
    DIR* d = opendir(runDir.c_str());
    // A run directory that cannot be opened gives the same empty list as one without calls.
    if (d == nullptr) return calls;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        const int node = NodeOfDirName(name);
        // Other entries, such as the console's URL file, have no node number and are left out.
        if (node == 0) continue;
        NodeCall call;
        call.node = node;
        const std::string dir = runDir + "/" + name;
        call.name = CallerName(dir + "/" + kNodeDropFileName);
        const CallerFile caller = ReadCallerFile(dir);
        call.peer = caller.peer;
        call.start = caller.start;
        call.dir = dir;
        calls.push_back(call);
    }
    closedir(d);
    // readdir gives entries in no fixed order.
    std::sort(calls.begin(), calls.end(), [](const NodeCall& a, const NodeCall& b) { return a.node < b.node; });
    return calls;
}

std::vector<std::string> NodeCallLines(const std::vector<NodeCall>& calls) {
    std::vector<std::string> lines;
    for (const NodeCall& c : calls) {
        std::string line = "node " + std::to_string(c.node) + ": " + (c.name.empty() ? "(no name)" : c.name) + ", ";
        // With a start time the parts join as "from ADDR since TIME, ", without one as "from ADDR,
        // ".
        if (!c.peer.empty()) line += "from " + c.peer + (c.start.empty() ? ", " : " ");
        if (!c.start.empty()) line += "since " + c.start + ", ";
        line += c.answering ? std::to_string(c.minutesLeft) + " min left" : "no door answering";
        lines.push_back(line);
    }
    // The caller always gets at least one line to print.
    if (lines.empty()) lines.push_back("no calls");
    return lines;
}

}  // namespace hostlib
