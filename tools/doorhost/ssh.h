// doorhost's SSH side (--ssh PORT), on libssh. It runs in a thread of its
// own with libssh's event loop and touches nothing of the host's, as the web
// side does: a caller who has come through the key exchange, authentication
// (any user name; "none" or an empty password) and asked for a terminal and a
// shell becomes one end of a socket pair, handed to the host's poll loop
// exactly like an accepted telnet connection (the same name question, node
// limit, drop file and log lines); the thread bridges the other end to the
// channel.
//
// On a telnet line (--line telnet) the bridge speaks telnet to the door as
// a telnet client would: it says the pty request's TERM when asked for
// TERMINAL-TYPE and the window size (and every change of it) by NAWS, and
// echoes the caller's typing itself until the door takes the echo over, so
// the door runs as for any telnet caller. On a socket line the bytes pass
// as they are. The bridge's echo is right during the name question only
// because the question negotiates nothing and never echoes (login.h): the
// bridge echoes, the question does not, and the door takes the echo over
// with WILL ECHO.
//
// Nothing else is served: a session without a pty, exec, subsystems (SFTP),
// port forwarding, agent and X11 forwarding are refused and logged. A caller
// who has not asked for a terminal session within the handshake time is
// dropped; such callers never reach the host, so they never take a node.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace doorhost {

struct SshSettings {
    std::string bind = "127.0.0.1";
    int port = 0;                 // 0: a free one (Port() tells)
    std::string hostKeyPath;      // made on first start (Ed25519, mode 0600)
    bool telnetLine = true;       // the door's line speaks telnet
    bool nameQuestion = true;     // the host asks the caller's name first
    int handshakeSeconds = 20;    // key exchange to shell request
    int mostHandshakes = 32;      // at once; beyond, the newest is refused
    int perAddress = 4;           // handshakes from one address (or IPv6 /64); beyond, the newest is refused
    int mostConnections = 128;    // at once (the descriptors' share); at the limit none is taken
};

// An SSH caller for the host: its end of the pair, as a connection.
struct SshCaller {
    int connection = -1;
    std::string peer;      // address:port
    std::string terminal;  // "TERM, COLUMNS x ROWS", for the log
};

class SshServer {
public:
    // Takes (or makes) the host key, listens and starts the thread. Null
    // with *error on failure.
    static std::unique_ptr<SshServer> Start(const SshSettings& settings, std::string* error);
    ~SshServer();
    SshServer(const SshServer&) = delete;
    SshServer& operator=(const SshServer&) = delete;

    int Port() const;
    // The host key's fingerprint as ssh shows it: "SHA256:" and base64.
    std::string Fingerprint() const;
    // Its kind as ssh-keygen -l says it: "ED25519", "RSA", "ECDSA".
    std::string KeyKind() const;
    // True when the host key was made by this start.
    bool KeyMade() const;
    // Readable while callers wait to be taken.
    int ReadyDescriptor() const;
    std::vector<SshCaller> TakeCallers();
    // Ends the thread and every connection.
    void Stop();

    struct State;

private:
    SshServer() = default;
    std::unique_ptr<State> state_;
};

// The pty request's TERM as the door is told it: printable ASCII without
// blanks, at most 40 characters (a terminal type's length by the protocol).
std::string TerminalTypeForDoor(const std::string& term);

// A window size from the client (32 bits in the protocol) as NAWS carries
// it: 0 to 65535.
unsigned WindowForNaws(long long cells);

}  // namespace doorhost
