/*
 * Works out which directory a running doorhost uses, starting from nothing but a TCP port. Control
 * runs from the port to socket inodes, from an inode to the process that holds it, and from that
 * process to its arguments and working directory, all read from Linux's /proc. DoorhostRunDir then
 * decides from the arguments alone, so it needs no live process. ChooseRunDir falls back on the
 * search by port when it is given neither a run directory nor a BBS.
 */
#include "tools/hostlib/hostlookup.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/hostlib/hostoptions.h"
#include "tools/hostlib/nodedirectory.h"

namespace hostlib {

namespace {

// The state column of the kernel's TCP tables is in hex; 0A is LISTEN, so connections already open
// on the same port do not match.
constexpr const char* kListenState = "0A";

// The inodes of the sockets listening on port, from /proc/net/tcp and tcp6.
std::vector<std::string> ListeningInodes(int port) {
    std::vector<std::string> inodes;
    char wanted[8];
    // The tables print a port as four upper-case hex digits, so 2323 is looked for as 0913.
    std::snprintf(wanted, sizeof wanted, "%04X", port);
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            // The queue and timer columns are pairs joined by a colon, one word each, which makes
            // the inode the tenth word.
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            const size_t colon = local.rfind(':');
            if (colon == std::string::npos || local.substr(colon + 1) != wanted || state != kListenState) continue;
            if (static_cast<uid_t>(std::strtoul(uid.c_str(), nullptr, 10)) != geteuid()) continue;
            inodes.push_back(inode);
        }
    }
    return inodes;
}

// This user's process that holds one of the sockets, or -1.
long HolderOf(const std::vector<std::string>& inodes) {
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return -1;
    long found = -1;
    while (dirent* e = readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        // Only names that are digits to the end are processes; self, net and the like are passed
        // over.
        if (end == e->d_name || *end != '\0') continue;
        const std::string fdDir = "/proc/" + std::string(e->d_name) + "/fd";
        DIR* fds = opendir(fdDir.c_str());  // only our own processes open
        if (fds == nullptr) continue;
        while (dirent* f = readdir(fds)) {
            char target[64];
            // readlink adds no null byte, so one byte of target is kept free for it. It fails on
            // the entries . and .., which are skipped here.
            ssize_t n = readlink((fdDir + "/" + f->d_name).c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            target[n] = '\0';
            for (const std::string& inode : inodes)
                if (std::string(target) == "socket:[" + inode + "]") found = pid;
        }
        closedir(fds);
        if (found >= 0) break;
    }
    closedir(proc);
    return found;
}

// With base /home/u, bbs becomes /home/u/bbs and /srv/bbs stays as it is. Nothing is normalised: a
// .. in path remains.
std::string Absolute(const std::string& path, const std::string& base) {
    if (!path.empty() && path[0] == '/') return path;
    return base + "/" + path;
}

}  // namespace

bool FindDoorhostRunDir(int port, std::string* runDir, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    const std::vector<std::string> inodes = ListeningInodes(port);
    if (inodes.empty()) return fail("nothing of this user listens on port " + std::to_string(port));
    const long pid = HolderOf(inodes);
    if (pid < 0) return fail("the program listening on port " + std::to_string(port) + " was not found");
    const std::string base = "/proc/" + std::to_string(pid);
    std::ifstream in(base + "/cmdline", std::ios::binary);
    std::vector<std::string> args;
    // Each argument in cmdline ends in a null byte, so an empty argument comes back as an empty
    // string and the later ones keep their places.
    for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
    // The program may have been started by a path. Without a slash find_last_of gives npos, and
    // npos + 1 wraps to 0, so the whole word is compared.
    if (args.empty() || args[0].substr(args[0].find_last_of('/') + 1) != "doorhost")
        return fail("port " + std::to_string(port) + " is not a doorhost's");
    char cwd[4096];
    ssize_t n = readlink((base + "/cwd").c_str(), cwd, sizeof cwd - 1);
    if (n <= 0) return fail("the doorhost's directory is not known");
    cwd[n] = '\0';
    return DoorhostRunDir(args, cwd, runDir, error);
}

bool DoorhostRunDir(const std::vector<std::string>& args, const std::string& cwd, std::string* runDir,
                    std::string* error) {
    // doorhost BBSDIR [options]: every option that takes a value, as
    // doorhost's own option parser takes them, from its table.
    std::string bbs, run;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        const HostOption* option = FindHostOption(a);
        if (a == "--run-dir" && i + 1 < args.size()) {
            // A repeated --run-dir replaces the one before, while for the BBS the first plain word
            // counts.
            run = args[++i];
        } else if (option != nullptr && option->value != HostValue::None) {
            // Without this step "--port 2323 bbs" would take 2323 for the BBS directory.
            ++i;
        } else if (!a.empty() && a[0] != '-' && bbs.empty()) {
            bbs = a;
        }
    }
    if (run.empty() && bbs.empty()) {
        if (error) *error = "the doorhost's command line names no BBS";
        return false;
    }
    *runDir = run.empty() ? DefaultRunDir(Absolute(bbs, cwd)) : Absolute(run, cwd);
    return true;
}

bool ChooseRunDir(const std::string& runDirOption, const std::string& bbs, int port, std::string* runDir,
                  std::string* error) {
    // Relative paths are taken from this process's working directory here, unlike those read from
    // a running doorhost's command line.
    std::error_code ec;
    if (!runDirOption.empty())
        *runDir = std::filesystem::absolute(runDirOption, ec).string();
    else if (!bbs.empty())
        *runDir = DefaultRunDir(std::filesystem::absolute(bbs, ec).string());
    else
        return FindDoorhostRunDir(port, runDir, error);
    return true;
}

}  // namespace hostlib
