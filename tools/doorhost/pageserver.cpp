/*
 * Runs libwebsockets on behalf of a page: it starts a listening context, answers file requests
 * from fixed lists, and reads and writes on one connection. StartPageServer routes the library's
 * log through LibraryLog, tries the port with ListenOn, then creates the context and its vhost;
 * the other helpers work on a connection's lws handle. startComplaints links the start to
 * LibraryLog and is set just while the context and vhost are made.
 */
#include "tools/doorhost/pageserver.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "tools/doorhost/clientframes.h"
#include "tools/doorhost/log.h"
#include "tools/doorhost/peer.h"

namespace doorhost {

namespace {

// While a server starts, the library's complaints are kept here rather
// than logged: a failure is told in one line of doorhost's own.
thread_local std::string* startComplaints = nullptr;

// The library's own complaints, as doorhost log lines (one for the whole
// process: the library's log setting is global).
void LibraryLog(int level, const char* line) {
    // The library ends its lines with a newline; it goes, so that lines joined below or logged
    // stay on one line.
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // The pointer is thread-local: a start gathers what the library says on its own thread, and
    // lines from other threads still go to the log.
    if (startComplaints != nullptr) {
        *startComplaints += (startComplaints->empty() ? "" : "; ") + text;
        return;
    }
    // A flood can make it repeat a line (accept's errors) thousands of times a second.
    LogRepeated(level == LLL_ERR ? LogLevel::Error : LogLevel::Warning, "the web server", "dropped", "log lines",
                "web server: " + text);
}

constexpr PageFile kCommonFiles[] = {
    {"/favicon.ico", "favicon.ico", "image/x-icon"},
    {"/apple-touch-icon.png", "apple-touch-icon.png", "image/png"},
    {"/apple-touch-icon-precomposed.png", "apple-touch-icon.png", "image/png"},
    {"/error.css", "error.css", "text/css; charset=utf-8"},
};

}  // namespace

std::string PageFileFor(std::span<const PageFile> files, const std::string& path, std::string* mime) {
    // The comparison is exact and the request's text never becomes part of a file name: "/../x"
    // matches no entry. Without a match *mime keeps its old value.
    for (const PageFile& f : files)
        if (path == f.path) {
            *mime = f.mime;
            return f.file;
        }
    return "";
}

std::string MissingPageFile(std::span<const PageFile> files, const std::string& root) {
    // The page's own list is looked through first, so its missing file is named ahead of a common
    // one.
    for (std::span<const PageFile> list : {files, std::span<const PageFile>(kCommonFiles)})
        for (const PageFile& f : list)
            if (access((root + "/" + f.file).c_str(), R_OK) != 0) return f.file;
    return "";
}

bool ServeCommonFile(lws* wsi, const std::string& root, const std::string& path, int* result) {
    std::string mime;
    const std::string file = PageFileFor(kCommonFiles, path, &mime);
    // The GET token is there for GET requests alone. Another method gets false with *result
    // untouched, and the page's own handling goes on.
    if (file.empty() || lws_hdr_total_length(wsi, WSI_TOKEN_GET_URI) <= 0) return false;
    static const char kHeaders[] =
        "cache-control: max-age=86400\r\n"
        "x-content-type-options: nosniff\r\n";
    const std::string full = root + "/" + file;
    // The answer is below 0 on failure, 0 while the file is still going out, and above 0 when it
    // went out within the call. Only the last completes the transaction here; if that answers
    // non-zero, the connection has to close, hence -1. The headers' length leaves out the
    // terminating NUL.
    const int n = lws_serve_http_file(wsi, full.c_str(), mime.c_str(), kHeaders, static_cast<int>(sizeof kHeaders - 1));
    if (n < 0) Log(LogLevel::Error, "web server: cannot serve " + full);
    *result = n < 0 || (n > 0 && lws_http_transaction_completed(wsi)) ? -1 : 0;
    return true;
}

bool StartPageServer(const std::string& option, const std::string& bind, int port, const lws_protocols* protocols,
                     const char* vhostName, void* user, PageServer& server, std::string* error,
                     int mostDescriptors) {
    lws_set_log_level(LLL_ERR, LibraryLog);
    // The port tried first on a socket of our own, for the reason (such as
    // "Address already in use") that the library does not give; it is
    // closed at once and the library listens there. (An interface's name,
    // which the library takes too, is left to the library.)
    in6_addr numeric{};
    const bool address =
        inet_pton(AF_INET, bind.c_str(), &numeric) == 1 || inet_pton(AF_INET6, bind.c_str(), &numeric) == 1;
    // Port 0 skips the trial: the kernel picks a free port, so there is none that could be taken.
    if (port != 0 && address) {
        int actual = 0;
        const int probe = ListenOn(option, bind, port, &actual, error);
        if (probe < 0) return false;
        // Closed before the vhost is made, which would otherwise find the port held by this very
        // socket.
        close(probe);
    }
    std::string complaints;
    // Points at a local string, so both ways out below set it back to null before that string
    // goes.
    startComplaints = &complaints;
    lws_context_creation_info info{};
    // With explicit vhosts the context makes none by itself; the one listener comes from
    // lws_create_vhost below.
    info.options = LWS_SERVER_OPTION_EXPLICIT_VHOSTS | LWS_SERVER_OPTION_VALIDATE_UTF8 |
                   LWS_SERVER_OPTION_DISABLE_IPV6;
    if (bind.find(':') != std::string::npos) info.options &= ~LWS_SERVER_OPTION_DISABLE_IPV6;
    info.user = user;
    info.timeout_secs = 10;
    info.fd_limit_per_thread = static_cast<unsigned>(mostDescriptors);
    server.context = lws_create_context(&info);
    if (server.context == nullptr) {
        startComplaints = nullptr;
        *error = option + ": cannot start the web server" + (complaints.empty() ? "" : ": " + complaints);
        return false;
    }
    lws_context_creation_info vhost{};
    vhost.port = port;
    vhost.iface = bind.c_str();
    vhost.protocols = protocols;
    vhost.vhost_name = vhostName;
    vhost.options = info.options;
    vhost.timeout_secs = 10;
    server.vhost = lws_create_vhost(server.context, &vhost);
    startComplaints = nullptr;
    if (server.vhost == nullptr) {
        // The context was made already, so it is taken down and nulled: a failed start leaves
        // server with neither pointer set.
        lws_context_destroy(server.context);
        server.context = nullptr;
        *error = option + ": cannot listen on " + bind + " port " + std::to_string(port) +
                 (complaints.empty() ? "" : ": " + complaints);
        return false;
    }
    // Asked of the vhost rather than copied from port, which may be 0.
    server.port = lws_get_vhost_listen_port(server.vhost);
    return true;
}

MessagePiece GatherMessage(lws* wsi, const void* in, size_t len, size_t most, std::string& pending,
                           std::string& whole) {
    // Counts the rest of the current frame too, so a long frame is turned away at its first piece:
    // with most 1000, pending 600, len 300 and 200 still to come, the sum is 1100.
    if (pending.size() + len + lws_remaining_packet_payload(wsi) > most) {
        pending.clear();
        return MessagePiece::TooLong;
    }
    pending.append(static_cast<const char*>(in), len);
    // Both tests are needed: the final flag is already set on the early parts of the last frame,
    // and the remaining payload reaches 0 at the end of every frame.
    if (!lws_is_final_fragment(wsi) || lws_remaining_packet_payload(wsi) > 0) return MessagePiece::More;
    whole.clear();
    // The swap leaves pending empty for the next message without copying the bytes.
    whole.swap(pending);
    return MessagePiece::Whole;
}

int CheckClientFrames(lws* wsi, lws_callback_reasons reason, const char* who) {
    switch (reason) {
    case LWS_CALLBACK_ESTABLISHED:
        // The descriptor and the handle are both given, because RECEIVE looks the record up by
        // descriptor while CLOSED and WSI_DESTROY drop it by handle.
        WatchClientFrames(lws_get_socket_fd(wsi), wsi);
        return 0;
    case LWS_CALLBACK_RECEIVE:
        // A message whose bytes recv never saw was read with the handshake:
        // sent before the server's answer, where RFC 6455 allows none.
        if (!ClientFramesOf(lws_get_socket_fd(wsi)).read) {
            Log(LogLevel::Warning, std::string(who) + ": " + PagePeer(wsi) +
                                       " refused: a websocket frame sent before the handshake's answer");
            // Sets just the code of the close frame; the -1 is what makes the library close.
            lws_close_reason(wsi, LWS_CLOSE_STATUS_PROTOCOL_ERR, nullptr, 0);
            return -1;
        }
        return 0;
    case LWS_CALLBACK_CLOSED:
        // The record is handed back as it is dropped, so this is the last chance to tell of an
        // unmasked frame.
        if (ForgetClientFrames(wsi).unmasked)
            Log(LogLevel::Warning, std::string(who) + ": " + PagePeer(wsi) +
                                       " refused: a websocket frame without a mask (the connection is closed)");
        return 0;
    case LWS_CALLBACK_WSI_DESTROY:
        // Also reached by connections that never got to CLOSED, whose record would otherwise
        // remain.
        ForgetClientFrames(wsi);
        return 0;
    default:
        return 0;
    }
}

std::string PagePeer(lws* wsi) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    // A socket without a peer any more is named "?:0" by PeerName.
    if (getpeername(lws_get_socket_fd(wsi), reinterpret_cast<sockaddr*>(&peer), &length) != 0) peer.ss_family = AF_UNSPEC;
    return PeerName(peer);
}

std::string PageHeader(lws* wsi, lws_token_indexes token) {
    const int n = lws_hdr_total_length(wsi, token);
    if (n <= 0) return "";
    // lws_hdr_copy adds a NUL: a value of 5 bytes needs 6, and the resize below takes the extra
    // one off.
    std::string value(static_cast<size_t>(n) + 1, '\0');
    lws_hdr_copy(wsi, value.data(), n + 1, token);
    value.resize(static_cast<size_t>(n));
    return value;
}

int PageWrite(lws* wsi, const std::string& bytes, lws_write_protocol protocol) {
    // The library may write its frame header into the LWS_PRE bytes just ahead of the pointer it
    // gets; the size passed counts the payload alone.
    std::vector<unsigned char> buffer(LWS_PRE + bytes.size());
    std::memcpy(buffer.data() + LWS_PRE, bytes.data(), bytes.size());
    return lws_write(wsi, buffer.data() + LWS_PRE, bytes.size(), protocol);
}

}  // namespace doorhost
