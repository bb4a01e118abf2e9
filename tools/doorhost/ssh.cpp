#include "tools/doorhost/ssh.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <libtelnet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

#include "tools/doorhost/callerqueue.h"
#include "tools/doorhost/echo.h"
#include "tools/doorhost/log.h"
#include "tools/doorhost/peer.h"

namespace doorhost {

namespace {

using SteadyClock = std::chrono::steady_clock;

// What the door may leave for a caller whose window is shut before the
// bridge stops reading the door's line (the door then waits, as on a slow
// line).
constexpr size_t kMostToCaller = 256 * 1024;
// The most the bridge gives the library at once; it gives more only when
// the library's buffer has gone to the socket. The caller's window (which
// the caller sets, up to 4 GiB) never decides what doorhost holds.
constexpr size_t kWriteChunk = 128 * 1024;
// What the kernel may hold unsent on a caller's socket before it takes no
// more (TCP_NOTSENT_LOWAT): the rest waits in the library's buffer, where
// the bridge sees it.
constexpr size_t kMostUnsent = 256 * 1024;
// How long a call that has ended may take to hand its last bytes over.
constexpr int kClosingSeconds = 5;
// The longest part of a caller's text (a user name, a TERM, a command) the
// log repeats.
constexpr size_t kMostLogged = 64;
constexpr size_t kTerminalTypeLimit = 40;

// The door asks; the caller's side answers as a telnet client: it says its
// type and window, lets the door echo and go character at a time, 8-bit.
const telnet_telopt_t kClientOptions[] = {
    {TELNET_TELOPT_TTYPE, TELNET_WILL, TELNET_DONT},  {TELNET_TELOPT_NAWS, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},     {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},   {-1, 0, 0},
};

const char kNoTerminal[] =
    "This is a BBS: it needs a terminal. Call without -T (or with -t).\r\n";
const char kNoCommands[] = "This is a BBS: it runs no commands. Call without one.\r\n";
const char kNoSubsystem[] = "This is a BBS: it serves no file transfer or other subsystem. Call with ssh.\r\n";

// Caller's text in the log: quoted, cut, its control bytes made visible by Log.
std::string Quoted(const std::string& text) {
    if (text.size() <= kMostLogged) return "\"" + text + "\"";
    return "\"" + text.substr(0, kMostLogged) + "\"... (" + std::to_string(text.size()) + " bytes)";
}

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

std::string TerminalTypeForDoor(const std::string& term) {
    std::string type;
    for (char c : term)
        if (c > ' ' && c < 0x7F && type.size() < kTerminalTypeLimit) type += c;
    return type;
}

unsigned WindowForNaws(long long cells) { return static_cast<unsigned>(std::clamp<long long>(cells, 0, 65535)); }

namespace {

struct Connection;

}  // namespace

struct SshServer::State {
    SshSettings settings;
    ssh_bind bind = nullptr;
    ssh_event event = nullptr;
    int listener = -1;
    int port = 0;
    int wake = -1;   // eventfd: Stop
    std::string fingerprint, keyKind;
    bool keyMade = false;
    CallerQueue<SshCaller> handover;
    std::thread thread;
    std::atomic<bool> stop{false};
    bool acceptDue = false;
    int acceptError = 0;
    std::list<std::unique_ptr<Connection>> connections;
    size_t handshakes = 0;
    SourceCount handshakesBySource{4};
    bool listening = true;  // the listener is watched (not while the connections are at their limit)
    void Run();
    void Accept();
    // A connection's handshake is over (done, refused or dropped).
    void HandshakeOver(const Connection& c);
    // Looks at one connection after the poll, by its stage; false when it
    // is to go.
    bool Sweep(Connection& c, SteadyClock::time_point now);
    // In the handshake: dropped when the connection closed or its time ran
    // out, let go after a refusal once the caller has it.
    bool SweepHandshake(Connection& c, SteadyClock::time_point now, bool closed);
    // In the call: the door's bytes to the caller, as far as the window and
    // the library's buffer take them; the call ends with either side.
    bool SweepCall(Connection& c, SteadyClock::time_point now, bool closed);
    // Closing: gone when the client closed or the time for it ran out.
    bool SweepClosing(Connection& c, SteadyClock::time_point now, bool closed);
    // The caller gone: the door's line ends (it sees its carrier lost).
    bool EndCall(Connection& c, bool closed);
    // Reads what the door sent, while the caller's side has room for it.
    void ReadDoorLine(Connection& c);
    // Sends what the caller's window takes; false when the connection failed.
    bool SendToCaller(Connection& c);
    // The connection logged and taken out of the poll: always false.
    bool Drop(Connection& c, const std::string& why, LogLevel level, bool closed);
};

namespace {

// One caller's connection: the session, its one channel, and once the call
// has started the bridge to the door's line.
struct Connection {
    SshServer::State* state = nullptr;
    ssh_session session = nullptr;
    std::string peer, source;
    SteadyClock::time_point deadline;  // of the handshake, or of the closing
    enum class Stage { Handshake, Call, Closing } stage = Stage::Handshake;
    bool inEvent = false;
    bool kexDone = false, authenticated = false;
    std::string user;

    ssh_channel channel = nullptr;
    bool pty = false;
    std::string term;
    unsigned columns = 0, rows = 0;
    const char* refusal = nullptr;  // the line a refused request leaves the caller
    bool refused = false;           // and it has been told
    bool callerGone = false;        // the channel closed by the caller
    std::string why;                // why the call ended, for the log

    int link = -1;  // the bridge's end of the pair
    bool linkWatched = false, linkReadable = false, doorGone = false;
    telnet_t* telnet = nullptr;  // the door's side of a telnet line
    bool nawsOn = false, doorEchoes = false, echoUntilEnter = false;
    std::string toCaller;

    ssh_server_callbacks_struct serverCallbacks{};
    ssh_channel_callbacks_struct channelCallbacks{};

    ~Connection() {
        if (telnet != nullptr) telnet_free(telnet);
        if (link >= 0) close(link);
        if (session != nullptr) ssh_free(session);
    }

    void SendNaws() {
        if (telnet == nullptr || !nawsOn) return;
        const char size[4] = {static_cast<char>(columns >> 8), static_cast<char>(columns & 0xFF),
                              static_cast<char>(rows >> 8), static_cast<char>(rows & 0xFF)};
        telnet_subnegotiation(telnet, TELNET_TELOPT_NAWS, size, sizeof size);
    }
    void ToDoor(const char* data, size_t size) {
        if (link < 0) return;
        // Keys are few; a door that takes none until its socket is full loses them.
        [[maybe_unused]] ssize_t n = send(link, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    // What the caller typed: to the door, and echoed while the door does not echo.
    void Typed(const char* data, size_t size) {
        if (telnet != nullptr) {
            telnet_send(telnet, data, size);
        } else {
            ToDoor(data, size);
        }
        const bool echo = telnet != nullptr ? !doorEchoes : echoUntilEnter;
        // The echo is another way into toCaller than the door's line: it
        // keeps the same limit (a caller who types and never reads loses the
        // echo, not doorhost its memory).
        if (!echo || toCaller.size() >= kMostToCaller) return;
        if (AppendEcho(toCaller, std::string_view(data, size), telnet == nullptr)) echoUntilEnter = false;
    }
};

}  // namespace

void SshServer::State::HandshakeOver(const Connection& c) {
    --handshakes;
    handshakesBySource.Give(c.source);
}

namespace {

void TelnetEvent(telnet_t* telnet, telnet_event_t* event, void* user) {
    auto& c = *static_cast<Connection*>(user);
    switch (event->type) {
        case TELNET_EV_DATA:
            c.toCaller.append(event->data.buffer, event->data.size);
            break;
        case TELNET_EV_SEND:
            c.ToDoor(event->data.buffer, event->data.size);
            break;
        case TELNET_EV_TTYPE:
            if (event->ttype.cmd == TELNET_TTYPE_SEND) telnet_ttype_is(telnet, TerminalTypeForDoor(c.term).c_str());
            break;
        case TELNET_EV_DO:
            if (event->neg.telopt == TELNET_TELOPT_NAWS) {
                c.nawsOn = true;
                c.SendNaws();
            }
            break;
        case TELNET_EV_DONT:
            if (event->neg.telopt == TELNET_TELOPT_NAWS) c.nawsOn = false;
            break;
        case TELNET_EV_WILL:
            if (event->neg.telopt == TELNET_TELOPT_ECHO) c.doorEchoes = true;
            break;
        case TELNET_EV_WONT:
            if (event->neg.telopt == TELNET_TELOPT_ECHO) c.doorEchoes = false;
            break;
        default:
            break;
    }
}

// The server's side of the handshake.

int ServiceRequest(ssh_session, const char* service, void* user) {
    auto& c = *static_cast<Connection*>(user);
    c.kexDone = true;
    return std::strcmp(service, "ssh-userauth") == 0 ? 0 : -1;
}

int AuthNone(ssh_session, const char* name, void* user) {
    auto& c = *static_cast<Connection*>(user);
    c.authenticated = true;
    c.user = name != nullptr ? name : "";
    return SSH_AUTH_SUCCESS;
}

int AuthPassword(ssh_session, const char* name, const char* password, void* user) {
    auto& c = *static_cast<Connection*>(user);
    // The BBS asks who calls after this; a password here would be checked by nothing.
    if (password != nullptr && password[0] != '\0') return SSH_AUTH_DENIED;
    c.authenticated = true;
    c.user = name != nullptr ? name : "";
    return SSH_AUTH_SUCCESS;
}

int ChannelData(ssh_session, ssh_channel, void* data, uint32_t size, int isStderr, void* user) {
    auto& c = *static_cast<Connection*>(user);
    if (isStderr == 0 && c.stage == Connection::Stage::Call && c.link >= 0)
        c.Typed(static_cast<const char*>(data), size);
    return static_cast<int>(size);
}

// The end of the caller's input (EOF) is no hang-up: a client sends it when
// its own input ends, and goes on showing what comes. The close is.
void ChannelClose(ssh_session, ssh_channel, void* user) {
    auto& c = *static_cast<Connection*>(user);
    c.callerGone = true;
    if (c.why.empty()) c.why = "the caller hung up";
}

int PtyRequest(ssh_session, ssh_channel, const char* term, int width, int height, int, int, void* user) {
    auto& c = *static_cast<Connection*>(user);
    c.pty = true;
    c.term = term != nullptr ? term : "";
    c.columns = WindowForNaws(width);
    c.rows = WindowForNaws(height);
    return 0;
}

int WindowChange(ssh_session, ssh_channel, int width, int height, int, int, void* user) {
    auto& c = *static_cast<Connection*>(user);
    c.columns = WindowForNaws(width);
    c.rows = WindowForNaws(height);
    if (c.columns == 0 || c.rows == 0 || c.columns > 1000 || c.rows > 1000)
        LogRepeated(LogLevel::Warning, c.source, "logged", "odd window sizes",
                    "ssh: " + c.peer + ": a window of " + std::to_string(width) + " x " + std::to_string(height) +
                        " (the door takes 80 x 24 for 0, 1000 at most)");
    c.SendNaws();
    return 0;
}

int ShellRequest(ssh_session, ssh_channel, void* user) {
    auto& c = *static_cast<Connection*>(user);
    if (c.stage != Connection::Stage::Handshake || c.refusal != nullptr) return 1;
    if (!c.pty) {
        LogRepeated(LogLevel::Warning, c.source, "refused", "requests",
                    "ssh: " + c.peer + " refused: a session without a terminal (ssh -T)");
        c.refusal = kNoTerminal;
        return 0;
    }
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        Log(LogLevel::Error, std::string("ssh: cannot make a socket pair: ") + std::strerror(errno));
        return 1;
    }
    SetNonBlocking(pair[0]);
    c.link = pair[0];
    c.stage = Connection::Stage::Call;
    if (c.state->settings.telnetLine) {
        c.telnet = telnet_init(kClientOptions, TelnetEvent, 0, &c);
    } else {
        c.echoUntilEnter = c.state->settings.nameQuestion;
    }
    c.state->HandshakeOver(c);
    const std::string terminal =
        Quoted(c.term) + ", " + std::to_string(c.columns) + " x " + std::to_string(c.rows);
    Log(LogLevel::Info, "ssh: " + c.peer + ": user " + Quoted(c.user) + ", terminal " + terminal);
    c.state->handover.Hand({pair[1], c.peer, terminal});
    return 0;
}

int ExecRequest(ssh_session, ssh_channel, const char* command, void* user) {
    auto& c = *static_cast<Connection*>(user);
    const bool later = c.stage != Connection::Stage::Handshake || c.refusal != nullptr;
    LogRepeated(LogLevel::Warning, c.source, "refused", "requests",
                "ssh: " + c.peer + " refused: a command (exec " + Quoted(command != nullptr ? command : "") + ")" +
                    (later ? " after the session's start" : ""));
    if (later) return 1;
    c.refusal = kNoCommands;
    return 0;
}

int SubsystemRequest(ssh_session, ssh_channel, const char* subsystem, void* user) {
    auto& c = *static_cast<Connection*>(user);
    const bool later = c.stage != Connection::Stage::Handshake || c.refusal != nullptr;
    LogRepeated(LogLevel::Warning, c.source, "refused", "requests",
                "ssh: " + c.peer + " refused: the subsystem " + Quoted(subsystem != nullptr ? subsystem : "") +
                    (later ? " after the session's start" : ""));
    if (later) return 1;
    c.refusal = kNoSubsystem;
    return 0;
}

int EnvRequest(ssh_session, ssh_channel, const char*, const char*, void*) { return 1; }

void AgentRequest(ssh_session, ssh_channel, void* user) {
    auto& c = *static_cast<Connection*>(user);
    LogRepeated(LogLevel::Warning, c.source, "refused", "requests", "ssh: " + c.peer + " refused: agent forwarding");
}

ssh_channel OpenSession(ssh_session session, void* user) {
    auto& c = *static_cast<Connection*>(user);
    if (c.channel != nullptr) {
        LogRepeated(LogLevel::Warning, c.source, "refused", "channels",
                    "ssh: " + c.peer + " refused: a second session on one connection");
        return nullptr;
    }
    c.channel = ssh_channel_new(session);
    if (c.channel == nullptr) return nullptr;
    c.channelCallbacks.userdata = &c;
    c.channelCallbacks.channel_data_function = ChannelData;
    c.channelCallbacks.channel_close_function = ChannelClose;
    c.channelCallbacks.channel_pty_request_function = PtyRequest;
    c.channelCallbacks.channel_shell_request_function = ShellRequest;
    c.channelCallbacks.channel_pty_window_change_function = WindowChange;
    c.channelCallbacks.channel_exec_request_function = ExecRequest;
    c.channelCallbacks.channel_subsystem_request_function = SubsystemRequest;
    c.channelCallbacks.channel_env_request_function = EnvRequest;
    c.channelCallbacks.channel_auth_agent_req_function = AgentRequest;
    ssh_callbacks_init(&c.channelCallbacks);
    ssh_set_channel_callbacks(c.channel, &c.channelCallbacks);
    return c.channel;
}

// Everything the callbacks above do not take: refused, and logged when it
// is something the caller asked to be served.
int OtherMessage(ssh_session, ssh_message message, void* user) {
    auto& c = *static_cast<Connection*>(user);
    const int type = ssh_message_type(message), subtype = ssh_message_subtype(message);
    std::string what;
    if (type == SSH_REQUEST_CHANNEL_OPEN) {
        const char* host = ssh_message_channel_request_open_destination(message);
        const std::string to = host != nullptr ? Quoted(host) + " port " +
                                                     std::to_string(ssh_message_channel_request_open_destination_port(message))
                                               : "";
        what = subtype == SSH_CHANNEL_DIRECT_TCPIP ? "port forwarding (direct-tcpip) to " + to
               : subtype == SSH_CHANNEL_X11        ? "an X11 channel"
               : subtype == SSH_CHANNEL_AUTH_AGENT ? "an agent channel"
                                                   : "a channel of another kind";
    } else if (type == SSH_REQUEST_CHANNEL) {
        if (subtype == SSH_CHANNEL_REQUEST_X11) what = "X11 forwarding";
        else if (subtype != SSH_CHANNEL_REQUEST_ENV) what = "a channel request of another kind";
    } else if (type == SSH_REQUEST_GLOBAL) {
        if (subtype == SSH_GLOBAL_REQUEST_TCPIP_FORWARD)
            what = "remote port forwarding (tcpip-forward) of port " +
                   std::to_string(ssh_message_global_request_port(message));
        else if (subtype == SSH_GLOBAL_REQUEST_CANCEL_TCPIP_FORWARD)
            what = "the end of a remote port forwarding";
    } else if (type == SSH_REQUEST_AUTH && ssh_message_subtype(message) != SSH_AUTH_METHOD_NONE) {
        // Other methods (public key first) are declined: "none" follows.
    }
    if (!what.empty())
        LogRepeated(LogLevel::Warning, c.source, "refused", "requests", "ssh: " + c.peer + " refused: " + what);
    return 1;
}

// Why a handshake failed, as far as the caller's side can be told.
std::string HandshakeError(ssh_session session) {
    const char* error = ssh_get_error(session);
    const std::string library = error != nullptr && *error != '\0' ? error : "";
    const char* banner = ssh_get_clientbanner(session);
    if (banner == nullptr) return "it sent no SSH version line";
    if (std::strncmp(banner, "SSH-", 4) != 0) return "it sent no SSH version line but " + Quoted(banner);
    return library.empty() ? "it hung up in the handshake" : library;
}

int LibraryReady(socket_t, int, void* user) {
    *static_cast<bool*>(user) = true;
    return 0;
}

int WakeReady(socket_t fd, int, void*) {
    uint64_t count = 0;
    [[maybe_unused]] ssize_t n = read(fd, &count, sizeof count);
    return 0;
}

}  // namespace

void SshServer::State::Accept() {
    for (int i = 0; i < 64; ++i) {
        // At the descriptors' share the listener rests: the callers wait in
        // its backlog until a connection has gone (Run watches it again).
        if (connections.size() >= static_cast<size_t>(settings.mostConnections)) {
            if (listening) ssh_event_remove_fd(event, listener);
            listening = false;
            return;
        }
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        const int fd = accept4(listener, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            const int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED) return;
            if (error != acceptError)
                Log(LogLevel::Error, std::string("ssh: cannot take a caller: ") + std::strerror(error));
            acceptError = error;
            // Out of descriptors: a little wait rather than a spin on the caller that waits.
            if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) poll(nullptr, 0, 100);
            return;
        }
        acceptError = 0;
        const std::string peer = PeerName(address);
        const std::string source = PeerSource(peer);
        // At the limits the newest goes, before it costs anything: those
        // further along in their handshake stay.
        std::string full;
        if (handshakes >= static_cast<size_t>(settings.mostHandshakes))
            full = std::to_string(handshakes) + " callers in the handshake already";
        else if (handshakesBySource.Of(source) >= handshakesBySource.Most())
            full = std::to_string(handshakesBySource.Most()) + " callers from " + source + " in the handshake already";
        if (!full.empty()) {
            LogRepeated(LogLevel::Warning, source, "dropped", "ssh connections", "ssh: " + peer + " dropped: " + full);
            close(fd);
            continue;
        }
        // Keys and their echoes are small packets: none waits for the next.
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // What the kernel holds unsent for the caller stays small, so that
        // the library's buffer, not the socket's, fills when the caller does
        // not read, and the bridge sees it (Sweep).
        int unsent = static_cast<int>(kMostUnsent);
        setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsent, sizeof unsent);
        auto c = std::make_unique<Connection>();
        c->state = this;
        c->peer = peer;
        c->source = source;
        c->deadline = SteadyClock::now() + std::chrono::seconds(settings.handshakeSeconds);
        c->session = ssh_new();
        if (c->session == nullptr || ssh_bind_accept_fd(bind, c->session, fd) != SSH_OK) {
            Log(LogLevel::Error, "ssh: cannot take the caller " + peer + ": " +
                                     (c->session != nullptr ? ssh_get_error(bind) : "no memory"));
            close(fd);
            continue;
        }
        LogRepeated(LogLevel::Info, source, "took", "ssh connections", "ssh: connection from " + peer);
        c->serverCallbacks.userdata = c.get();
        c->serverCallbacks.auth_none_function = AuthNone;
        c->serverCallbacks.auth_password_function = AuthPassword;
        c->serverCallbacks.service_request_function = ServiceRequest;
        c->serverCallbacks.channel_open_request_session_function = OpenSession;
        ssh_callbacks_init(&c->serverCallbacks);
        ssh_set_server_callbacks(c->session, &c->serverCallbacks);
        ssh_set_message_callback(c->session, OtherMessage, c.get());
        ssh_set_auth_methods(c->session, SSH_AUTH_METHOD_NONE | SSH_AUTH_METHOD_PASSWORD);
        ssh_set_blocking(c->session, 0);
        if (ssh_handle_key_exchange(c->session) == SSH_ERROR) {
            LogRepeated(LogLevel::Warning, source, "dropped", "ssh handshakes",
                        "ssh: " + peer + " dropped: " + HandshakeError(c->session));
            continue;
        }
        if (ssh_event_add_session(event, c->session) != SSH_OK) {
            Log(LogLevel::Error, "ssh: cannot watch the caller " + peer);
            continue;
        }
        c->inEvent = true;
        ++handshakes;
        handshakesBySource.Take(source);
        connections.push_back(std::move(c));
    }
}

namespace {

bool Closed(ssh_session session) { return (ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0; }

}  // namespace

bool SshServer::State::Sweep(Connection& c, SteadyClock::time_point now) {
    using Stage = Connection::Stage;
    const bool closed = Closed(c.session);
    switch (c.stage) {
        case Stage::Handshake:
            return SweepHandshake(c, now, closed);
        case Stage::Call:
            return SweepCall(c, now, closed);
        case Stage::Closing:
            return SweepClosing(c, now, closed);
    }
    return true;
}

bool SshServer::State::Drop(Connection& c, const std::string& why, LogLevel level, bool closed) {
    if (c.stage == Connection::Stage::Handshake) {
        LogRepeated(level, c.source, "dropped", "ssh handshakes", "ssh: " + c.peer + " " + why);
        HandshakeOver(c);
    } else {
        Log(level, "ssh: " + c.peer + " " + why);
    }
    if (c.inEvent) ssh_event_remove_session(event, c.session);
    if (c.linkWatched) ssh_event_remove_fd(event, c.link);
    if (!closed) ssh_disconnect(c.session);
    return false;
}

bool SshServer::State::SweepHandshake(Connection& c, SteadyClock::time_point now, bool closed) {
    if (closed) return Drop(c, "dropped: " + HandshakeError(c.session), LogLevel::Warning, closed);
    if (c.refusal != nullptr && c.channel != nullptr) {
        ssh_channel_write_stderr(c.channel, c.refusal, static_cast<uint32_t>(std::strlen(c.refusal)));
        ssh_channel_request_send_exit_status(c.channel, 1);
        ssh_channel_send_eof(c.channel);
        ssh_channel_close(c.channel);
        c.refusal = nullptr;
        HandshakeOver(c);
        c.stage = Connection::Stage::Closing;
        c.why = "let go after the refusal";
        c.refused = true;
        c.deadline = now + std::chrono::seconds(kClosingSeconds);
        return true;
    }
    if (now >= c.deadline) {
        const std::string at = !c.kexDone        ? "the key exchange"
                               : !c.authenticated ? "the authentication"
                                                  : "the request for a terminal session";
        return Drop(c,
                    "dropped: no terminal session after " + std::to_string(settings.handshakeSeconds) +
                        " s (stalled at " + at + ")",
                    LogLevel::Warning, closed);
    }
    return true;
}

bool SshServer::State::EndCall(Connection& c, bool closed) {
    if (c.linkWatched) ssh_event_remove_fd(event, c.link);
    c.linkWatched = false;
    shutdown(c.link, SHUT_RDWR);
    return Drop(c, "call ended: " + c.why, LogLevel::Info, closed);
}

void SshServer::State::ReadDoorLine(Connection& c) {
    if (!c.linkReadable && c.linkWatched) return;
    c.linkReadable = false;
    char buffer[16 * 1024];
    while (!c.doorGone && c.toCaller.size() < kMostToCaller) {
        const ssize_t n = recv(c.link, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) {
            c.doorGone = true;
            break;
        }
        if (c.telnet != nullptr) {
            telnet_recv(c.telnet, buffer, static_cast<size_t>(n));
        } else {
            c.toCaller.append(buffer, static_cast<size_t>(n));
        }
    }
}

bool SshServer::State::SendToCaller(Connection& c) {
    while (!c.toCaller.empty()) {
        // The library's buffer first: while it holds bytes the socket has
        // not taken, it gets no more.
        if ((ssh_get_poll_flags(c.session) & SSH_WRITE_PENDING) != 0) break;
        const uint32_t room = ssh_channel_window_size(c.channel);
        if (room == 0) break;
        const uint32_t size = static_cast<uint32_t>(std::min({c.toCaller.size(), size_t{room}, kWriteChunk}));
        const int sent = ssh_channel_write(c.channel, c.toCaller.data(), size);
        if (sent == SSH_ERROR) {
            c.why = std::string("the connection failed (") + ssh_get_error(c.session) + ")";
            c.callerGone = true;
            return false;
        }
        if (sent <= 0) break;
        c.toCaller.erase(0, static_cast<size_t>(sent));
    }
    return true;
}

bool SshServer::State::SweepCall(Connection& c, SteadyClock::time_point now, bool closed) {
    if (closed && c.why.empty()) c.why = "the connection was lost";
    if (closed || c.callerGone) return EndCall(c, closed);
    ReadDoorLine(c);
    if (!SendToCaller(c)) return EndCall(c, Closed(c.session));
    // The door's line is read while the caller takes what it sends.
    const bool watch = !c.doorGone && c.toCaller.size() < kMostToCaller;
    if (watch && !c.linkWatched) {
        ssh_event_add_fd(event, c.link, POLLIN, LibraryReady, &c.linkReadable);
    } else if (!watch && c.linkWatched) {
        ssh_event_remove_fd(event, c.link);
    }
    c.linkWatched = watch;
    if (c.doorGone && c.toCaller.empty()) {
        // The door hung up: the channel and the connection end.
        ssh_channel_request_send_exit_status(c.channel, 0);
        ssh_channel_send_eof(c.channel);
        ssh_channel_close(c.channel);
        close(c.link);
        c.link = -1;
        c.stage = Connection::Stage::Closing;
        c.why = "the line was hung up";  // by the door, or by doorhost (all nodes busy)
        c.deadline = now + std::chrono::seconds(kClosingSeconds);
    }
    return true;
}

bool SshServer::State::SweepClosing(Connection& c, SteadyClock::time_point now, bool closed) {
    // The caller's client closes the connection when it has read everything
    // (closed here first, what it has not read would be lost).
    if (closed || now >= c.deadline)
        return Drop(c, c.refused ? c.why : "call ended: " + c.why, LogLevel::Info, closed);
    return true;
}

void SshServer::State::Run() {
    while (!stop.load()) {
        auto now = SteadyClock::now();
        auto next = now + std::chrono::seconds(1);
        for (const auto& c : connections) next = std::min(next, c->deadline);
        const int timeout = static_cast<int>(
            std::clamp<long long>(std::chrono::ceil<std::chrono::milliseconds>(next - now).count(), 0, 1000));
        ssh_event_dopoll(event, timeout);
        if (acceptDue) {
            acceptDue = false;
            Accept();
        }
        now = SteadyClock::now();
        for (auto it = connections.begin(); it != connections.end();)
            it = Sweep(**it, now) ? std::next(it) : connections.erase(it);
        if (!listening && connections.size() < static_cast<size_t>(settings.mostConnections)) {
            ssh_event_add_fd(event, listener, POLLIN, LibraryReady, &acceptDue);
            listening = true;
            acceptDue = true;  // the backlog waited meanwhile
        }
    }
    for (auto& c : connections) {
        if (c->inEvent) ssh_event_remove_session(event, c->session);
        if (c->linkWatched) ssh_event_remove_fd(event, c->link);
        ssh_disconnect(c->session);
    }
    connections.clear();
}

namespace {

// The host key: read when its file is there (and is the owner's alone),
// else made (Ed25519) and written with mode 0600.
bool HostKey(const std::string& path, ssh_key* key, bool* made, std::string* error) {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            *error = "--ssh: the host key " + path + " is not a file";
            return false;
        }
        if ((st.st_mode & 077) != 0) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
            *error = "--ssh: the host key " + path + " may be read by others (mode " + mode + "); chmod 600 " + path;
            return false;
        }
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        std::string text;
        char buffer[4096];
        ssize_t n;
        while (fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0 && text.size() < 64 * 1024)
            text.append(buffer, static_cast<size_t>(n));
        if (fd >= 0) close(fd);
        if (fd < 0 || ssh_pki_import_privkey_base64(text.c_str(), nullptr, nullptr, nullptr, key) != SSH_OK) {
            *error = "--ssh: cannot read the host key " + path + (fd < 0 ? std::string(": ") + std::strerror(errno)
                                                                         : " (not a private key in OpenSSH's format)");
            return false;
        }
        *made = false;
        return true;
    }
    if (errno != ENOENT) {
        *error = "--ssh: cannot look at the host key " + path + ": " + std::strerror(errno);
        return false;
    }
    char* text = nullptr;
    if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, key) != SSH_OK ||
        ssh_pki_export_privkey_base64(*key, nullptr, nullptr, nullptr, &text) != SSH_OK) {
        *error = "--ssh: cannot make a host key";
        return false;
    }
    // Written whole under a temporary name, then linked in: the key file is
    // never there half written, and a key another start made first wins.
    const std::string temporary = path + ".new" + std::to_string(getpid());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    const size_t size = std::strlen(text);
    const bool written = fd >= 0 && fchmod(fd, 0600) == 0 && write(fd, text, size) == static_cast<ssize_t>(size) &&
                         fsync(fd) == 0;
    const int writeError = errno;
    ssh_string_free_char(text);
    if (fd >= 0) close(fd);
    if (!written) {
        unlink(temporary.c_str());
        *error = "--ssh: cannot write the host key " + path + ": " + std::strerror(writeError);
        return false;
    }
    const bool linked = link(temporary.c_str(), path.c_str()) == 0;
    const int linkError = errno;
    unlink(temporary.c_str());
    if (!linked) {
        ssh_key_free(*key);
        *key = nullptr;
        if (linkError == EEXIST) return HostKey(path, key, made, error);
        *error = "--ssh: cannot write the host key " + path + ": " + std::strerror(linkError);
        return false;
    }
    *made = true;
    return true;
}

std::string FingerprintOf(ssh_key key) {
    ssh_key pub = nullptr;
    unsigned char* hash = nullptr;
    size_t length = 0;
    std::string text;
    if (ssh_pki_export_privkey_to_pubkey(key, &pub) == SSH_OK &&
        ssh_get_publickey_hash(pub, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) == 0) {
        char* fingerprint = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
        if (fingerprint != nullptr) text = fingerprint;
        ssh_string_free_char(fingerprint);
        ssh_clean_pubkey_hash(&hash);
    }
    ssh_key_free(pub);
    return text;
}

}  // namespace

std::unique_ptr<SshServer> SshServer::Start(const SshSettings& settings, std::string* error) {
    std::unique_ptr<SshServer> server(new SshServer);
    server->state_ = std::make_unique<State>();
    State& state = *server->state_;
    state.settings = settings;
    state.handshakesBySource = SourceCount(settings.perAddress);
    ssh_init();
    ssh_set_log_level(SSH_LOG_NOLOG);
    ssh_key key = nullptr;
    if (!HostKey(settings.hostKeyPath, &key, &state.keyMade, error)) return nullptr;
    state.fingerprint = FingerprintOf(key);
    // As ssh-keygen -l names the kinds.
    switch (ssh_key_type(key)) {
        case SSH_KEYTYPE_ED25519: state.keyKind = "ED25519"; break;
        case SSH_KEYTYPE_RSA: state.keyKind = "RSA"; break;
        case SSH_KEYTYPE_ECDSA_P256:
        case SSH_KEYTYPE_ECDSA_P384:
        case SSH_KEYTYPE_ECDSA_P521: state.keyKind = "ECDSA"; break;
        default: state.keyKind = ssh_key_type_to_char(ssh_key_type(key)); break;
    }
    state.bind = ssh_bind_new();
    bool no = false;
    if (state.bind == nullptr) {
        ssh_key_free(key);
        *error = "--ssh: cannot start the SSH server";
        return nullptr;
    }
    // Only what is set here: no system-wide server configuration.
    ssh_bind_options_set(state.bind, SSH_BIND_OPTIONS_PROCESS_CONFIG, &no);
    if (ssh_bind_options_set(state.bind, SSH_BIND_OPTIONS_IMPORT_KEY, key) != SSH_OK) {
        ssh_key_free(key);
        *error = "--ssh: the SSH server does not take the host key " + settings.hostKeyPath;
        return nullptr;
    }
    state.listener = ListenOn("--ssh", settings.bind, settings.port, &state.port, error);
    if (state.listener < 0) return nullptr;
    state.event = ssh_event_new();
    const bool handover = state.handover.Open();
    state.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state.event == nullptr || !handover || state.wake < 0) {
        *error = "--ssh: cannot start the SSH server";
        return nullptr;
    }
    ssh_event_add_fd(state.event, state.listener, POLLIN, LibraryReady, &state.acceptDue);
    ssh_event_add_fd(state.event, state.wake, POLLIN, WakeReady, nullptr);
    state.thread = std::thread([&state] { state.Run(); });
    return server;
}

SshServer::~SshServer() { Stop(); }

int SshServer::Port() const { return state_ ? state_->port : 0; }
std::string SshServer::Fingerprint() const { return state_->fingerprint; }
std::string SshServer::KeyKind() const { return state_->keyKind; }
bool SshServer::KeyMade() const { return state_->keyMade; }
int SshServer::ReadyDescriptor() const { return state_->handover.Descriptor(); }

std::vector<SshCaller> SshServer::TakeCallers() { return state_->handover.Take(); }

void SshServer::Stop() {
    if (!state_) return;
    State& state = *state_;
    if (state.thread.joinable()) {
        state.stop.store(true);
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(state.wake, &one, sizeof one);
        state.thread.join();
    }
    if (state.event != nullptr) {
        if (state.listener >= 0 && state.listening) ssh_event_remove_fd(state.event, state.listener);
        if (state.wake >= 0) ssh_event_remove_fd(state.event, state.wake);
        ssh_event_free(state.event);
        state.event = nullptr;
    }
    if (state.bind != nullptr) ssh_bind_free(state.bind);
    state.bind = nullptr;
    state.handover.Close();
    for (int* fd : {&state.listener, &state.wake}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
    state_.reset();
    ssh_finalize();
}

}  // namespace doorhost
