// doorhost's web side: the caller page and its websocket, and the telnet
// stream over a websocket for web BBS terminals. It runs in a thread of its
// own with the web library's event loop and touches nothing of the host's:
// each websocket caller becomes one end of a socket pair, handed to the
// host's poll loop exactly like an accepted telnet connection (the same
// name question, node limit, drop file and log lines); the thread bridges
// the other end to the websocket.
//
// The page's websocket (no subprotocol, or "caller") gets the screen: the
// door's bytes run through the door's own interpreter over a screen model,
// and the page is sent the whole screen (cells and text) whenever it can
// take one, so the newest screen wins and a slow browser never holds the
// door up. Its text frames are the caller's keys in UTF-8. The "binary" and
// "base64" subprotocols carry the line's bytes as they are (telnet, with
// --line telnet), in binary frames or as base64 in text frames.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace doorhost {

struct WebSettings {
    std::string bind = "127.0.0.1";
    int port = 0;               // 0: a free one (Port() tells)
    std::string root;           // the directory of the page's files
    std::string fontPath;       // the VGA 8 x 16 console font
    bool telnetLine = true;     // the door's line speaks telnet
    bool nameQuestion = true;   // the caller is asked a name first (the page echoes it)
    int mostSessions = 32;      // websockets at once; more are refused (503)
    int perAddress = 4;         // websockets from one address (or IPv6 /64); 4 times as many connections
    int mostDescriptors = 0;    // the web library's descriptors at most (0: its own default); at
                                // the limit it takes no connection until one has gone
};

// A websocket caller for the host: its end of the pair, as a connection.
struct WebCaller {
    int connection = -1;
    std::string peer;  // address:port
    std::string kind;  // "page", "binary" or "base64"
};

class WebServer {
public:
    // Listens and starts the thread. Null with *error on failure.
    static std::unique_ptr<WebServer> Start(const WebSettings& settings, std::string* error);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    int Port() const;
    // Readable while callers wait to be taken.
    int ReadyDescriptor() const;
    std::vector<WebCaller> TakeCallers();
    // Ends the thread and every websocket.
    void Stop();

    struct State;

private:
    WebServer() = default;
    std::unique_ptr<State> state_;
};

// The file a request's path names in the page's directory, or empty: only
// the page's own files are served, whatever the path.
std::string WebFileFor(const std::string& path, std::string* mime);

}  // namespace doorhost
