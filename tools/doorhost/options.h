// doorhost's command line: its options as the table in hostlib/hostoptions.h
// gives them, checked and stored, and its usage text.
#pragma once

#include <cstdio>
#include <string>

#include "tools/doorhost/console.h"

namespace doorhost {

struct Options {
    std::string bbs;
    bool bbsGiven = false;
    std::string bind = "127.0.0.1";
    bool bindGiven = false;
    int port = 2323;
    int nodes = 4;
    std::string line = "telnet";
    unsigned baud = 38400;
    std::string runDir;
    std::string door;
    bool keep = false;
    bool list = false;
    bool login = true;
    int loginTimeout = 60;
    int perAddress = 4;       // callers from one address (or IPv6 /64): at the question, in handshakes, websockets
    int mostWaiting = 32;     // callers at the name question at once, from every side
    int mostHandshakes = 32;  // SSH callers in the handshake at once
    int web = -1;  // the caller page's port, or -1
    std::string webDir;
    int ssh = -1;        // the SSH port, or -1
    std::string sshKey;  // the SSH host key's file (default BBSDIR/ssh_host_ed25519_key)
    doorhost::ConsoleOptions console;  // --console and its settings
};

// The usage text, its options' lines from the table.
void Usage(FILE* out);
// A command line doorhost cannot take: the reason and where to look, exit code 2.
[[noreturn]] void Fail(const std::string& message);
// The options of argv, each checked as the table says (a wrong one ends
// doorhost through Fail), and --console's own port checked against the
// callers'. --help and --version answer and end here.
Options ParseOptions(int argc, char** argv);

}  // namespace doorhost
