// What the caller page (--web) and the web console (--console) share of
// serving a page with libwebsockets: the fixed list of a page's files, and
// a server context with one listening vhost, its library log in doorhost's.
#pragma once

#include <libwebsockets.h>

#include <span>
#include <string>

namespace doorhost {

// One file a page serves: the request's path, the file in the page's
// directory, and its content type.
struct PageFile {
    const char* path;
    const char* file;
    const char* mime;
};

// The file a request's path names, or empty: only the listed files are
// served, whatever the path.
std::string PageFileFor(std::span<const PageFile> files, const std::string& path, std::string* mime);
// The first listed file that cannot be read in root, or empty; the common
// files below are looked for too.
std::string MissingPageFile(std::span<const PageFile> files, const std::string& root);

// What every page serves to anyone, before any check of the page's own:
// the door's icon, which browsers ask every site for, and the style the
// library's error pages link. Nothing else: none of it is a secret.
// Returns false when path is not one of them; otherwise serves it from
// root and puts the callback's answer in *result.
bool ServeCommonFile(lws* wsi, const std::string& root, const std::string& path, int* result);

// A libwebsockets context with one vhost listening on bind and port (0: a
// free port); user reaches the protocols' callbacks. On failure, *error
// names what, after the option (such as "--web") that asked for it.
struct PageServer {
    lws_context* context = nullptr;
    lws_vhost* vhost = nullptr;
    int port = -1;  // the port listened on
};
// mostDescriptors (0: the library's default) caps the context's descriptors:
// at the cap it takes no connection until one has gone.
bool StartPageServer(const std::string& option, const std::string& bind, int port, const lws_protocols* protocols,
                     const char* vhostName, void* user, PageServer& server, std::string* error,
                     int mostDescriptors = 0);

// A websocket message arrives in pieces (fragments, and frames the library
// hands over in parts). Each piece is added to pending: More while the
// message goes on; Whole with the message moved into whole; TooLong, with
// nothing kept, when it would pass most bytes.
enum class MessagePiece { More, Whole, TooLong };
MessagePiece GatherMessage(lws* wsi, const void* in, size_t len, size_t most, std::string& pending,
                           std::string& whole);

// The check of a page's websocket for client frames without a mask (see
// clientframes.h), called first in each of the page's protocol callbacks:
// non-zero is the callback's answer. A frame before the handshake's answer
// (that the check has not seen) fails the connection too (1002). The log
// line, when one is failed, begins with who ("web", "console").
int CheckClientFrames(lws* wsi, lws_callback_reasons reason, const char* who);

// The peer's address and port of a connection, as the log names it.
std::string PagePeer(lws* wsi);
// A request header's value, or empty.
std::string PageHeader(lws* wsi, lws_token_indexes token);
// Writes bytes as one message or piece of a body (the library wants room
// before them): what lws_write answers.
int PageWrite(lws* wsi, const std::string& bytes, lws_write_protocol protocol);

}  // namespace doorhost
