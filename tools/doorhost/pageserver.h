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
// The first listed file that cannot be read in root, or empty.
std::string MissingPageFile(std::span<const PageFile> files, const std::string& root);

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

// The peer's address and port of a connection, as the log names it.
std::string PagePeer(lws* wsi);
// A request header's value, or empty.
std::string PageHeader(lws* wsi, lws_token_indexes token);
// Writes bytes as one message or piece of a body (the library wants room
// before them): what lws_write answers.
int PageWrite(lws* wsi, const std::string& bytes, lws_write_protocol protocol);

}  // namespace doorhost
