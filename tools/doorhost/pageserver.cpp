#include "tools/doorhost/pageserver.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "tools/doorhost/log.h"
#include "tools/doorhost/peer.h"

namespace doorhost {

namespace {

// The library's own complaints, as doorhost log lines (one for the whole
// process: the library's log setting is global).
void LibraryLog(int level, const char* line) {
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // A flood can make it repeat a line (accept's errors) thousands of times a second.
    LogRepeated(level == LLL_ERR ? LogLevel::Error : LogLevel::Warning, "the web server", "dropped", "log lines",
                "web server: " + text);
}

}  // namespace

std::string PageFileFor(std::span<const PageFile> files, const std::string& path, std::string* mime) {
    for (const PageFile& f : files)
        if (path == f.path) {
            *mime = f.mime;
            return f.file;
        }
    return "";
}

std::string MissingPageFile(std::span<const PageFile> files, const std::string& root) {
    for (const PageFile& f : files)
        if (access((root + "/" + f.file).c_str(), R_OK) != 0) return f.file;
    return "";
}

bool StartPageServer(const std::string& option, const std::string& bind, int port, const lws_protocols* protocols,
                     const char* vhostName, void* user, PageServer& server, std::string* error,
                     int mostDescriptors) {
    lws_set_log_level(LLL_ERR, LibraryLog);
    lws_context_creation_info info{};
    info.options = LWS_SERVER_OPTION_EXPLICIT_VHOSTS | LWS_SERVER_OPTION_VALIDATE_UTF8 |
                   LWS_SERVER_OPTION_DISABLE_IPV6;
    if (bind.find(':') != std::string::npos) info.options &= ~LWS_SERVER_OPTION_DISABLE_IPV6;
    info.user = user;
    info.timeout_secs = 10;
    info.fd_limit_per_thread = static_cast<unsigned>(mostDescriptors);
    server.context = lws_create_context(&info);
    if (server.context == nullptr) {
        *error = option + ": cannot start the web server";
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
    if (server.vhost == nullptr) {
        lws_context_destroy(server.context);
        server.context = nullptr;
        *error = option + ": cannot listen on " + bind + " port " + std::to_string(port);
        return false;
    }
    server.port = lws_get_vhost_listen_port(server.vhost);
    return true;
}

MessagePiece GatherMessage(lws* wsi, const void* in, size_t len, size_t most, std::string& pending,
                           std::string& whole) {
    if (pending.size() + len + lws_remaining_packet_payload(wsi) > most) {
        pending.clear();
        return MessagePiece::TooLong;
    }
    pending.append(static_cast<const char*>(in), len);
    if (!lws_is_final_fragment(wsi) || lws_remaining_packet_payload(wsi) > 0) return MessagePiece::More;
    whole.clear();
    whole.swap(pending);
    return MessagePiece::Whole;
}

std::string PagePeer(lws* wsi) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (getpeername(lws_get_socket_fd(wsi), reinterpret_cast<sockaddr*>(&peer), &length) != 0) peer.ss_family = AF_UNSPEC;
    return PeerName(peer);
}

std::string PageHeader(lws* wsi, lws_token_indexes token) {
    const int n = lws_hdr_total_length(wsi, token);
    if (n <= 0) return "";
    std::string value(static_cast<size_t>(n) + 1, '\0');
    lws_hdr_copy(wsi, value.data(), n + 1, token);
    value.resize(static_cast<size_t>(n));
    return value;
}

int PageWrite(lws* wsi, const std::string& bytes, lws_write_protocol protocol) {
    std::vector<unsigned char> buffer(LWS_PRE + bytes.size());
    std::memcpy(buffer.data() + LWS_PRE, bytes.data(), bytes.size());
    return lws_write(wsi, buffer.data() + LWS_PRE, bytes.size(), protocol);
}

}  // namespace doorhost
