// doorhost's web console for the sysop (--console PORT): one page with the
// node list and, for the node clicked, its local screen live (status bar
// included) from the door's watch socket, and in "control" the sysop's keys
// to the door as local keys. /node/N.png is a node's screen as a picture.
//
// Like the caller page's server it runs the web library's event loop in a
// thread of its own and touches nothing of the host's; a second thread
// reads the node directories for the list while a page is open. A node's
// watch socket is connected only while a page watches that node (or a
// picture of it is being made), and the door is never held up: the newest
// frame is kept and each page gets what changed since the last it took.
//
// Security: bound to 127.0.0.1 unless told otherwise. The sysop opens a
// URL with a one-time code (in RUNDIR/console-PORT.url, mode 0600), which
// the console exchanges at once for a session: a cookie with the session's
// id, for the session's own path /s/ID/ alone (so the browser sends it to
// no other port of the host), and a redirect to that path. The code is then
// used up and the file gets the next. Every other request needs the path
// and the cookie of a session that has not ended, and later pages and the
// pictures the key the session's first page was given (kept in the
// browser's storage for this origin, port and all), compared in constant
// time; the Host header must be the console's (no DNS rebinding) and a
// websocket's Origin the page's own or a reverse proxy's named origin (no
// cross-site websocket hijacking). A page silent for the idle time-out is
// closed.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace doorhost {

struct ConsoleSettings {
    std::string bind = "127.0.0.1";
    int port = 0;                       // 0: a free one
    std::string runDir;                 // where the node directories are; the URL file goes here too
    std::string root;                   // the page's files
    std::string fontPath;               // the VGA 8 x 16 console font
    bool readOnly = false;              // no keys at all
    std::vector<std::string> origins;   // a reverse proxy's origins, as the browser sees them
    int mostSessions = 32;              // pages at once; more are refused (503)
    int idleSeconds = 90;               // a page silent this long is closed
};

class ConsoleServer {
public:
    // Listens, writes the URL file and starts the threads. Null with
    // *error on failure.
    static std::unique_ptr<ConsoleServer> Start(const ConsoleSettings& settings, std::string* error);
    ~ConsoleServer();
    ConsoleServer(const ConsoleServer&) = delete;
    ConsoleServer& operator=(const ConsoleServer&) = delete;

    int Port() const;
    // The first URL, http://ADDRESS:PORT/?code=CODE (until it is used).
    std::string Url() const;
    // Where the URL that works now is kept.
    std::string UrlFile() const;
    // Ends the threads and every connection; the URL file goes.
    void Stop();

    struct State;

private:
    ConsoleServer() = default;
    std::unique_ptr<State> state_;
};

// doorhost's command line for the console.
struct ConsoleOptions {
    int port = -1;  // --console PORT, or -1
    std::string bind = "127.0.0.1";
    bool readOnly = false;
    std::vector<std::string> origins;
    int idleSeconds = 90;  // --console-idle
    std::string dir;    // --console-dir: the page's files
    std::string error;  // why an option was refused
};

// Takes the console option at argv[i] (its check in doorhost's option
// table): how many arguments it used, 0 when it is none of the console's,
// -1 (with options.error) when it is wrong.
int ParseConsoleOption(char** argv, int i, int argc, ConsoleOptions& options);

// Starts the console for the node directories in runDir and logs its URL;
// null with *error on failure.
std::unique_ptr<ConsoleServer> StartConsole(const ConsoleOptions& options, const std::string& runDir,
                                            const std::string& defaultRoot, std::string* error);
// The console alone until SIGINT, SIGTERM or SIGHUP: the exit status.
int RunConsoleAlone(const ConsoleOptions& options, const std::string& runDir, const std::string& defaultRoot);

// The file a request's path names in the console page's directory, or
// empty: a fixed list.
std::string ConsoleFileFor(const std::string& path, std::string* mime);

}  // namespace doorhost
