#include "tools/doorhost/console.h"

#include <fcntl.h>
#include <libwebsockets.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "common/cp437.h"
#include "platform/terminal/screen.h"
#include "platform/watch/watchclient.h"
#include "platform/watch/watchframe.h"
#include "tools/doorhost/consolecheck.h"
#include "tools/doorhost/log.h"
#include "tools/doorhost/pageserver.h"
#include "tools/doorhost/peer.h"
#include "tools/hostlib/hostoptions.h"
#include "tools/hostlib/nodedirectory.h"
#include "tools/hostlib/nodelist.h"
#include "tools/screenpng/font.h"
#include "tools/screenpng/picture.h"

namespace doorhost {

namespace {

using platform::TextScreen;

// The longest message a page sends (a command, or a run of typed text).
constexpr size_t kMostMessage = 4096;
// How often the node list is read while a page is open.
constexpr auto kListEvery = std::chrono::milliseconds(250);
// How long a picture waits for the door's first frame.
constexpr lws_usec_t kPictureWait = 2 * LWS_USEC_PER_SEC;

using Clock = std::chrono::steady_clock;

// How long a session (a one-time code's cookie) lasts, and how many the
// console keeps (the oldest goes first).
constexpr auto kSessionLife = std::chrono::hours(12);
constexpr size_t kMostLogins = 64;

struct NodeLink;

// A node a page shows: what the page has of its screen.
struct View {
    // Not owned. The view is erased before its link is deleted, both when the page lets go and
    // when the door ends.
    NodeLink* link = nullptr;
    // Starts at 0, which no taken frame has: TakeFrame raises the version before anyone is woken,
    // so the first frame counts as new.
    uint64_t frameSent = 0;  // the link's frame version last sent
    // Empty until the first screen is sent, which makes WriteSession send a whole screen instead
    // of a change.
    std::string sentCells;   // the cells as the page has them
    int col = -1, row = -1, columns = -1;
};

// The most nodes one page shows at once.
constexpr size_t kMostViews = 256;

// One console page's websocket.
struct Session {
    lws* ws = nullptr;
    std::string peer;
    std::map<int, View> views;  // the nodes shown
    int focus = 0;              // the node opened (W), whose door takes the keys; 0 none
    int lastSent = 0;           // the node of the last screen sent, so that each gets its turn
    bool control = false;       // "control": keys go to the focus's door
    bool fontSent = false;
    uint64_t listSent = 0;
    // Text messages to send, at most one of each kind (the newest): a page
    // that floods commands and reads nothing holds no more than these.
    std::vector<std::pair<std::string, std::string>> notices;
    bool keysRefusedLogged = false;
    std::string message;
    std::string closing;
    bool peerClosed = false;
    Clock::time_point heard;  // the page's last message
    Clock::time_point until;  // when its session ends
    std::string login;        // its session's path id
    std::string key;          // its session's key, which the page must show ("A KEY")
    bool keyShown = false;    // until it has, the page is sent nothing and may say nothing else
    bool evicted = false;     // closing, its place given to a new page
};

// A request for /node/N.png waiting for the node's screen.
struct Picture {
    lws* wsi = nullptr;
    // Set only while the picture stands in the link's pictures list. FinishPicture clears it, so
    // ForgetPicture leaves the link alone after that.
    NodeLink* link = nullptr;
    int node = 0;
    unsigned status = 0;  // 0 while waiting
    std::string body, mime;
    bool headersSent = false;
};

// The library's zeroed memory for each connection.
struct ConnData {
    Session* session;
    Picture* picture;
    char login[40];  // a websocket's session's path id, from its handshake to the page
};

// A session the console gave for a one-time code: the path its pages live
// under and the id its cookie holds, both needed. Its first page is given
// the session's key, which the page keeps in its origin's storage (the
// browser keeps that apart by port, as it does not cookies): every later
// page and every picture must show it too.
struct Login {
    std::string path, id, key;
    Clock::time_point until;
    bool keyGiven = false;
};

// The console's connection to one node's watch socket.
struct NodeLink {
    int node = 0;
    lws* raw = nullptr;
    int fd = -1;
    // Bytes received and not yet used; after each read less than one whole frame is left here.
    std::string in;
    TextScreen screen;
    std::string cells;  // the newest frame's cells, empty before the first
    int columns = 80, col = 0, row = 0;
    // Counts the frames taken. Each view compares it with its own frameSent, so a slow page skips
    // the frames in between and gets the newest.
    uint64_t version = 0;
    std::set<Session*> watchers;
    std::vector<Picture*> pictures;
    // Set once ReleaseLink has taken the link out of State::links. The object lives on until the
    // library reports its socket closed.
    bool closing = false;
};

// The page's font message: 'F', 256 glyphs of 16 rows, then the 256 codes'
// characters in UTF-8 (for the screen's text).
std::string FontMessage(const screenpng::Font& font) {
    // The glyphs take 256 * 16 = 4096 bytes after the 'F', so the characters begin at offset 4097.
    std::string m = "F";
    for (const auto& glyph : font.glyphs)
        for (uint8_t row : glyph) m.push_back(static_cast<char>(row));
    // Code 0 is sent as a space. The characters take one to three bytes each in UTF-8, so the
    // reader must step by character and not by byte.
    for (int c = 0; c < 256; ++c) common::AppendUtf8(m, c == 0 ? U' ' : common::Cp437ToUnicode(static_cast<uint8_t>(c)));
    return m;
}

}  // namespace

struct ConsoleServer::State {
    ConsoleSettings settings;
    ConsoleAccess access;
    screenpng::Font font;
    std::string fontMessage;
    std::string code;      // the one-time code the URL file holds
    std::string urlFile;   // RUNDIR/console-PORT.url
    std::string base;      // http://ADDRESS:PORT/
    std::string url;       // the first URL, with its code
    std::vector<Login> logins;
    std::set<Session*> open;  // the pages
    lws_context* context = nullptr;
    lws_vhost* vhost = nullptr;
    int port = 0;
    std::thread thread, scanner;
    std::atomic<bool> stop{false};
    int sessions = 0;
    std::map<int, NodeLink*> links;
    // The node list, made by the scanner, sent by the loop.
    std::mutex mutex;
    // Ends the scanner's sleep early, when a page opens or the server stops.
    std::condition_variable wake;
    std::string list;
    uint64_t listVersion = 0;
    // The version for which the pages were last woken, so that a wake-up of the loop without a new
    // list schedules no writes.
    uint64_t listAnnounced = 0;
    int pages = 0;  // under mutex: the scanner reads only while a page is open
};

namespace {

using State = ConsoleServer::State;

State* StateOf(lws* wsi) { return static_cast<State*>(lws_context_user(lws_get_context(wsi))); }

// Only logs. The caller still has to answer the request and return the value that ends it.
void Refuse(lws* wsi, const std::string& why) { Log(LogLevel::Warning, "console: " + PagePeer(wsi) + " refused: " + why); }

// Queues a text for the page, replacing a waiting one of the same kind in its place. The kind is
// the text up to its first comma, such as {"type":"mode", and for watch notices up to the second,
// such as {"type":"watch","node":7. The notices must therefore keep type first, and node second
// where there is one.
void Notice(Session& s, const std::string& json) {
    // A node's watch notices are a kind of their own each.
    size_t end = json.find(',');
    if (json.rfind("{\"type\":\"watch\"", 0) == 0) end = json.find(',', end + 1);
    const std::string kind = json.substr(0, end);
    auto same = std::find_if(s.notices.begin(), s.notices.end(), [&](const auto& n) { return n.first == kind; });
    if (same != s.notices.end())
        same->second = json;
    else
        s.notices.emplace_back(kind, json);
    // A page can name more nodes than it may show, and each gets a kind of its own. The limit is
    // 256 + 8 = 264, and the 265th notice pushes out the oldest.
    if (s.notices.size() > kMostViews + 8) s.notices.erase(s.notices.begin());
    if (s.ws != nullptr) lws_callback_on_writable(s.ws);
}

// The state goes in unescaped, so it must be a plain word; the text may hold anything, as
// JsonString quotes it. Notice relies on the order of type and node here.
std::string WatchNotice(int node, const char* state, const std::string& text) {
    return "{\"type\":\"watch\",\"node\":" + std::to_string(node) + ",\"state\":\"" + state +
           "\",\"text\":" + JsonString(text) + "}";
}

// The page's "P" keeps it from being idle: it sends one every third of
// the idle time-out.
int PingSeconds(const State& state) { return std::max(1, state.settings.idleSeconds / 3); }

std::string ModeNotice(const Session& s, const State& state) {
    return std::string("{\"type\":\"mode\",\"mode\":\"") + (s.control ? "control" : "watch") +
           "\",\"readOnly\":" + (state.settings.readOnly ? "true" : "false") +
           ",\"ping\":" + std::to_string(PingSeconds(state)) + "}";
}

// The link goes when nothing needs it: its socket is closed by the library.
void ReleaseLink(State& state, NodeLink* link) {
    // Callers take themselves out of watchers or pictures first, or the link counts as still
    // needed. A second call for a link already closing does nothing.
    if (link->closing || !link->watchers.empty() || !link->pictures.empty()) return;
    link->closing = true;
    // Out of the map at once, so that the next OpenLink for this node makes a new connection and
    // does not join one that is ending.
    state.links.erase(link->node);
    if (link->raw != nullptr) {
        shutdown(link->fd, SHUT_RDWR);
        // The asynchronous kill leaves the closing to a later turn of the loop. TakeFrame gets
        // here from within the link's own read callback, so the link must stay valid until
        // LinkCallback sees the close and deletes it.
        lws_set_timeout(link->raw, PENDING_TIMEOUT_KILLED_BY_PARENT, LWS_TO_KILL_ASYNC);
    }
}

// The watch socket of a node, connected (only a door of our own user) and
// handed to the loop; null with why.
NodeLink* OpenLink(State& state, int node, std::string* why) {
    auto it = state.links.find(node);
    // All pages and pictures of a node share one connection to its door.
    if (it != state.links.end()) return it->second;
    const std::string dir = state.settings.runDir + "/node" + std::to_string(node);
    const platform::WatchConnection c =
        platform::ConnectToWatch(dir + "/" + platform::kWatchSocketName, geteuid());
    if (c.fd < 0) {
        if (c.otherUser)
            *why = "the door on node " + std::to_string(node) + " runs as another user (uid " +
                   std::to_string(c.serverUid) + ")";
        else
            *why = "no door answers on node " + std::to_string(node);
        return nullptr;
    }
    // The loop's thread serves every page, so no read or write on a door's socket may block it.
    fcntl(c.fd, F_SETFL, fcntl(c.fd, F_GETFL) | O_NONBLOCK);
    auto* link = new NodeLink;
    link->node = node;
    link->fd = c.fd;
    lws_sock_file_fd_type fd{};
    fd.filefd = c.fd;
    link->raw = lws_adopt_descriptor_vhost(state.vhost, LWS_ADOPT_RAW_FILE_DESC, fd, "node-link", nullptr);
    if (link->raw == nullptr) {
        close(c.fd);
        delete link;
        *why = "cannot watch node " + std::to_string(node);
        return nullptr;
    }
    // LinkCallback finds its link through this pointer and treats null as no link, which is what a
    // callback sees before this line.
    lws_set_opaque_user_data(link->raw, link);
    state.links[node] = link;
    return link;
}

// Takes one node off the page. The link is copied out before its view is erased, and the session
// leaves watchers before ReleaseLink looks whether anyone is left. The focus is not touched here;
// that is up to the caller.
void StopViewing(State& state, Session& s, int node) {
    auto it = s.views.find(node);
    if (it == s.views.end()) return;
    NodeLink* link = it->second.link;
    s.views.erase(it);
    link->watchers.erase(&s);
    ReleaseLink(state, link);
}

// StopViewing erases the entry it is given, so the loop begins at the first one again each time.
// The session's control flag stays as it was.
void StopWatching(State& state, Session& s) {
    while (!s.views.empty()) StopViewing(state, s, s.views.begin()->first);
    s.focus = 0;
}

// The page shows node too; false with *why when no door answers there.
bool StartViewing(State& state, Session& s, int node, std::string* why) {
    // Asking again for a node already shown keeps its view, with the record of what the page has,
    // so nothing is sent twice.
    if (s.views.count(node) != 0) return true;
    if (s.views.size() >= kMostViews) {
        *why = "a page shows at most " + std::to_string(kMostViews) + " nodes";
        return false;
    }
    NodeLink* link = OpenLink(state, node, why);
    if (link == nullptr) return false;
    link->watchers.insert(&s);
    s.views[node].link = link;
    // Watchers are otherwise woken only by a new frame. If another page already holds this link
    // and the screen stands still, this page would stay blank without the request here.
    if (!link->cells.empty() && s.ws != nullptr) lws_callback_on_writable(s.ws);
    return true;
}

// Draws the link's latest screen as a PNG into *png and returns the error text, empty when it
// worked.
std::string PictureOf(const State& state, const NodeLink& link, std::string* png) {
    screenpng::PictureOptions options;
    return screenpng::EncodePng(screenpng::ScreenPage(link.screen), state.font, options, *png);
}

// Settles a waiting picture with an answer that WritePicture then sends. The nonzero status marks
// it as ready, and the timer is cancelled so that it cannot fire for an answered request. The
// picture is not taken out of its link's list: callers clear the list, remove the entry first or
// delete the link.
void FinishPicture(Picture& p, unsigned status, std::string body, const char* mime) {
    p.status = status;
    p.body = std::move(body);
    p.mime = mime;
    p.link = nullptr;
    lws_set_timer_usecs(p.wsi, LWS_SET_TIMER_USEC_CANCEL);
    lws_callback_on_writable(p.wsi);
}

// A new frame from the door: each watcher is woken, each waiting picture made.
void TakeFrame(State& state, NodeLink& link, const char* frame) {
    // A frame that does not decode raises no version and wakes nobody; the cells sent to pages
    // stay those of the last good frame.
    if (!platform::DecodeWatchFrame(frame, platform::kWatchFrameBytes, link.screen)) return;
    // Through uint8_t because char may be signed: a width of 132 would otherwise come out as -124.
    link.columns = static_cast<uint8_t>(frame[5]);
    link.row = static_cast<uint8_t>(frame[6]);
    link.col = static_cast<uint8_t>(frame[7]);
    link.cells.assign(frame + platform::kWatchHeaderBytes, TextScreen::kSaveBytes);
    ++link.version;
    for (Session* s : link.watchers) lws_callback_on_writable(s->ws);
    if (link.pictures.empty()) return;
    // The picture is encoded once, however many requests wait for it.
    std::string png;
    const std::string error = PictureOf(state, link, &png);
    for (Picture* p : link.pictures) {
        if (error.empty())
            FinishPicture(*p, HTTP_STATUS_OK, png, "image/png");
        else
            FinishPicture(*p, HTTP_STATUS_INTERNAL_SERVER_ERROR, error + "\n", "text/plain; charset=utf-8");
    }
    link.pictures.clear();
    // The pictures may have been all that kept the link open. It is marked as closing here but not
    // deleted, so the caller's reference stays valid.
    ReleaseLink(state, &link);
}

// Runs a link's life in the loop: reads what the door sends, and on the close tells everyone who
// waits on the link before deleting it. Returning -1 has the library close the socket, which
// brings the close callback.
int LinkCallback(lws* wsi, lws_callback_reasons reason, void*, void*, size_t) {
    if (wsi == nullptr) return 0;
    auto* link = static_cast<NodeLink*>(lws_get_opaque_user_data(wsi));
    State* state = StateOf(wsi);
    switch (reason) {
    case LWS_CALLBACK_RAW_RX_FILE: {
        if (link == nullptr) return -1;
        char buffer[32 * 1024];
        for (;;) {
            // Reads until the socket is empty, so that a door which draws quickly costs one screen
            // for each wake-up and not one for each frame.
            const ssize_t n = recv(link->fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return -1;  // the door has ended
            link->in.append(buffer, static_cast<size_t>(n));
        }
        // Only the newest whole frame is worth showing.
        const size_t frames = link->in.size() / platform::kWatchFrameBytes;
        if (frames > 0) {
            // With two and a half frames waiting, frames is 2: the second is copied out, both are
            // erased, and the half stays for the next read.
            const std::string frame = link->in.substr((frames - 1) * platform::kWatchFrameBytes, platform::kWatchFrameBytes);
            link->in.erase(0, frames * platform::kWatchFrameBytes);
            if (!link->closing) TakeFrame(*state, *link, frame.data());
        }
        return 0;
    }
    case LWS_CALLBACK_RAW_CLOSE_FILE: {
        if (link == nullptr) return 0;
        // Cleared before the link is deleted, so that a later callback for this socket finds null
        // and not a dead pointer.
        lws_set_opaque_user_data(wsi, nullptr);
        // A released link has already left the map, and a new link may stand there under the same
        // number, which must not be erased.
        if (!link->closing) state->links.erase(link->node);
        for (Session* s : link->watchers) {
            // Erased directly and not through StopViewing, which would change the watchers set
            // during this loop and try to release the link.
            s->views.erase(link->node);
            Notice(*s, WatchNotice(link->node, "ended", "the call on node " + std::to_string(link->node) + " has ended"));
            if (s->focus == link->node) {
                // Control ends with the call, and the page is told, so that it does not go on
                // showing a mode that no longer holds.
                s->focus = 0;
                s->control = false;
                Notice(*s, ModeNotice(*s, *state));
            }
        }
        // FinishPicture clears each picture's link pointer, so none of them refers to the link
        // deleted below.
        for (Picture* p : link->pictures)
            FinishPicture(*p, HTTP_STATUS_NOT_FOUND, "no call on node " + std::to_string(p->node) + "\n",
                          "text/plain; charset=utf-8");
        delete link;
        return 0;
    }
    // This protocol stands in the same table as the page's, so a websocket client can ask for it
    // by name; returning 1 turns the handshake down.
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
        Refuse(wsi, "a websocket for the console's own link");
        return 1;
    default:
        return 0;
    }
}

// The session cookie's name: the console's port in it, and over TLS the
// __Host- prefix (Secure, Path=/, no Domain: no other host sets it).
std::string CookieName(const State& state, bool tls) {
    return std::string(tls ? "__Host-" : "") + "doorhost_console_" + std::to_string(state.port);
}

// The sessions that have ended go, and their pages are closed (1008).
void ForgetLogins(State& state, const std::function<bool(const Login&)>& ended) {
    for (auto it = state.logins.begin(); it != state.logins.end();) {
        if (!ended(*it)) {
            ++it;
            continue;
        }
        for (Session* s : state.open)
            if (s->login == it->path) {
                s->until = Clock::now();
                lws_set_timer_usecs(s->ws, 1);
            }
        it = state.logins.erase(it);
    }
}

// The login whose path id is pathId and whose id the request's cookie
// holds, or null. Every login is compared, each in constant time.
const Login* LoginOf(lws* wsi, State& state, const std::string& pathId) {
    const auto now = Clock::now();
    ForgetLogins(state, [&](const Login& l) { return l.until <= now; });
    const bool tls = ConsoleHostIsTls(state.access, PageHeader(wsi, WSI_TOKEN_HOST));
    const std::string id = CookieValue(PageHeader(wsi, WSI_TOKEN_HTTP_COOKIE), CookieName(state, tls));
    if (id.empty()) return nullptr;
    const Login* found = nullptr;
    for (const Login& l : state.logins) {
        const bool path = ConstantTimeEqual(l.path, pathId), same = ConstantTimeEqual(l.id, id);
        if (path && same) found = &l;
    }
    return found;
}

// A new one-time code, in the URL file at once; the one before no longer works.
std::string NewCode(State& state) {
    state.code = NewConsoleToken();
    if (state.code.empty()) return std::string("no random bytes: ") + std::strerror(errno);
    return WriteSecretFile(state.urlFile, state.base + "?code=" + state.code);
}

std::string ArgOf(lws* wsi, const char* name) {
    char buffer[256];
    const char* value = lws_get_urlarg_by_name(wsi, name, buffer, sizeof buffer);
    return value != nullptr ? value : "";
}

// The page's headers: never framed by another site, no Referer, no cache.
constexpr char kPageHeaders[] =
    "cache-control: no-store\r\n"
    "x-content-type-options: nosniff\r\n"
    "x-frame-options: DENY\r\n"
    "referrer-policy: no-referrer\r\n";

// GET /?code=CODE: a right code gives a session, its cookie and a redirect
// to its page; the code is used up, and the URL file gets the next.
int ExchangeCode(lws* wsi, State& state, const std::string& code, const std::string& host) {
    if (!ConstantTimeEqual(code, state.code)) {
        Refuse(wsi, "a wrong or used one-time code");
        lws_return_http_status(wsi, HTTP_STATUS_UNAUTHORIZED,
                               ("This code has been used or is wrong: open the console's URL in " + state.urlFile +
                                " (a new one after each use)").c_str());
        return -1;
    }
    const std::string codeError = NewCode(state);
    if (!codeError.empty()) Log(LogLevel::Error, "console: cannot keep the next one-time URL: " + codeError);
    Login login{NewConsoleToken(16), NewConsoleToken(), NewConsoleToken(), Clock::now() + kSessionLife};
    if (login.path.empty() || login.id.empty() || login.key.empty()) {
        lws_return_http_status(wsi, HTTP_STATUS_INTERNAL_SERVER_ERROR, "no random bytes for a session");
        return -1;
    }
    if (state.logins.size() >= kMostLogins) {
        const std::string oldest = state.logins.front().path;
        ForgetLogins(state, [&](const Login& l) { return l.path == oldest; });
    }
    state.logins.push_back(login);
    Log(LogLevel::Info, "console: " + PagePeer(wsi) + " took the one-time code (a session of " +
                            std::to_string(std::chrono::duration_cast<std::chrono::hours>(kSessionLife).count()) +
                            " h)");
    const bool tls = ConsoleHostIsTls(state.access, host);
    const std::string where = SessionPath(login.path);
    const std::string cookie =
        CookieName(state, tls) + "=" + login.id + "; Path=" + (tls ? std::string("/") : where) + "; Max-Age=" +
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kSessionLife).count()) +
        (tls ? "; Secure" : "") + "; HttpOnly; SameSite=Strict";
    unsigned char buffer[LWS_PRE + 2048];
    unsigned char *start = buffer + LWS_PRE, *at = start, *end = buffer + sizeof buffer - 1;
    auto header = [&](const char* name, const std::string& value) {
        return lws_add_http_header_by_name(wsi, reinterpret_cast<const unsigned char*>(name),
                                           reinterpret_cast<const unsigned char*>(value.data()),
                                           static_cast<int>(value.size()), &at, end) == 0;
    };
    if (lws_add_http_header_status(wsi, HTTP_STATUS_SEE_OTHER, &at, end) || !header("location:", where) ||
        !header("set-cookie:", cookie) || !header("cache-control:", "no-store") ||
        !header("referrer-policy:", "no-referrer") || lws_add_http_header_content_length(wsi, 0, &at, end) ||
        lws_finalize_write_http_header(wsi, start, &at, end))
        return -1;
    return lws_http_transaction_completed(wsi) ? -1 : 0;
}

void ForgetPicture(ConnData* data);

int ServeHttp(lws* wsi, ConnData* data, const char* uri) {
    State& state = *StateOf(wsi);
    const std::string path = uri != nullptr ? uri : "";
    if (int result = 0; ServeCommonFile(wsi, state.settings.root, path, &result)) return result;
    const std::string host = PageHeader(wsi, WSI_TOKEN_HOST);
    if (!ConsoleHostAllowed(state.access, host)) {
        Refuse(wsi, "a request for " + path + " with Host \"" + host + "\", not the console's");
        lws_return_http_status(wsi, 421, "Misdirected request: not this console's host name");
        return -1;
    }
    if (lws_hdr_total_length(wsi, WSI_TOKEN_GET_URI) <= 0) {
        Refuse(wsi, "a request other than GET for " + path);
        lws_return_http_status(wsi, HTTP_STATUS_METHOD_NOT_ALLOWED, nullptr);
        return -1;
    }
    if (const std::string code = ArgOf(wsi, "code="); path == "/" && !code.empty())
        return ExchangeCode(wsi, state, code, host);
    std::string pathId, rest;
    const bool sessionPath = SplitSessionPath(path, &pathId, &rest);
    const Login* login = sessionPath ? LoginOf(wsi, state, pathId) : nullptr;
    if (login == nullptr) {
        // A session's path is half its secret: the log names only what follows it.
        Refuse(wsi, sessionPath ? "a request for " + rest + " in a session's path, without that session"
                                : "a request for " + path + " without a session");
        lws_return_http_status(wsi, HTTP_STATUS_UNAUTHORIZED,
                               ("No session: open the console's one-time URL, in " + state.urlFile).c_str());
        return -1;
    }
    if (const int node = NodeOfPicturePath(rest); node > 0) {
        // A picture shows a call: the page's key too (X-Console-Key).
        char key[80] = "";
        if (lws_hdr_custom_copy(wsi, key, sizeof key, "x-console-key:", 14) < 0 || !login->keyGiven ||
            !ConstantTimeEqual(key, login->key)) {
            Refuse(wsi, "GET " + rest + " without the session's key");
            lws_return_http_status(wsi, HTTP_STATUS_UNAUTHORIZED, "A picture needs the console page's key");
            return -1;
        }
        ForgetPicture(data);
        auto* p = new Picture;
        p->wsi = wsi;
        p->node = node;
        data->picture = p;
        std::string why;
        NodeLink* link = OpenLink(state, node, &why);
        if (link == nullptr) {
            Refuse(wsi, "GET " + rest + ": " + why);
            FinishPicture(*p, HTTP_STATUS_NOT_FOUND, why + "\n", "text/plain; charset=utf-8");
            return 0;
        }
        if (!link->cells.empty()) {
            std::string png;
            const std::string error = PictureOf(state, *link, &png);
            FinishPicture(*p, error.empty() ? HTTP_STATUS_OK : HTTP_STATUS_INTERNAL_SERVER_ERROR,
                          error.empty() ? png : error + "\n", error.empty() ? "image/png" : "text/plain; charset=utf-8");
            return 0;
        }
        p->link = link;
        link->pictures.push_back(p);
        lws_set_timer_usecs(wsi, kPictureWait);
        return 0;
    }
    std::string mime;
    const std::string file = ConsoleFileFor(rest, &mime);
    if (file.empty()) {
        Refuse(wsi, "GET " + rest + ": not found");
        lws_return_http_status(wsi, HTTP_STATUS_NOT_FOUND, nullptr);
        return -1;
    }
    const std::string headers = std::string(kPageHeaders) +
                                "content-security-policy: default-src 'self'; img-src 'self' blob:; connect-src 'self' "
                                "ws: wss:; frame-ancestors 'none'\r\n";
    const std::string full = state.settings.root + "/" + file;
    const int n = lws_serve_http_file(wsi, full.c_str(), mime.c_str(), headers.c_str(), static_cast<int>(headers.size()));
    if (n < 0) {
        Log(LogLevel::Error, "console: cannot serve " + full);
        return -1;
    }
    if (n > 0 && lws_http_transaction_completed(wsi)) return -1;
    return 0;
}

// The picture's answer, once made: the headers, then the body. The
// connection may then carry another request: the picture is done with.
int WritePicture(lws* wsi, ConnData* data) {
    Picture& p = *data->picture;
    // A writable callback can come before the picture is made; there is nothing to send yet.
    if (p.status == 0) return 0;
    if (!p.headersSent) {
        unsigned char buffer[LWS_PRE + 1024];
        // The library needs LWS_PRE bytes of its own in front of what it writes, so the headers
        // begin after them.
        unsigned char *start = buffer + LWS_PRE, *at = start, *end = buffer + sizeof buffer - 1;
        if (lws_add_http_common_headers(wsi, p.status, p.mime.c_str(), p.body.size(), &at, end) ||
            lws_add_http_header_by_name(wsi, reinterpret_cast<const unsigned char*>("cache-control:"),
                                        reinterpret_cast<const unsigned char*>("no-store"), 8, &at, end) ||
            lws_add_http_header_by_name(wsi, reinterpret_cast<const unsigned char*>("x-content-type-options:"),
                                        reinterpret_cast<const unsigned char*>("nosniff"), 7, &at, end) ||
            lws_finalize_write_http_header(wsi, start, &at, end))
            return -1;
        p.headersSent = true;
        // The body waits for the next writable callback, so that each callback makes one write.
        lws_callback_on_writable(wsi);
        return 0;
    }
    const int written = PageWrite(wsi, p.body, LWS_WRITE_HTTP_FINAL);
    // Only after the write, which uses the body; p is dangling from here on. The connection is
    // then free of this picture before it takes another request.
    ForgetPicture(data);
    if (written < 0) return -1;
    // Nonzero means that the connection cannot carry another request, so it is closed.
    return lws_http_transaction_completed(wsi) ? -1 : 0;
}

// Drops the connection's picture, if it has one, at any stage. One that still waits is taken out
// of its link's list first, or the next frame would be given to a deleted picture. It needs the
// connection to be alive, since the State is found through it.
void ForgetPicture(ConnData* data) {
    if (data == nullptr || data->picture == nullptr) return;
    Picture* p = data->picture;
    data->picture = nullptr;
    if (p->link != nullptr) {
        auto& waiting = p->link->pictures;
        waiting.erase(std::remove(waiting.begin(), waiting.end(), p), waiting.end());
        ReleaseLink(*StateOf(p->wsi), p->link);
    }
    delete p;
}

// The page's command: "W N" watch node N (0: none), "M control" or
// "M watch", "K" and a key as a terminal sends it.
// A node number of a command: 0 to 9999, no leading zero; -1 otherwise.
int CommandNode(const std::string& number) {
    // "0" and "12" pass, "007" and "12345" do not. The limit of four digits also keeps the sum
    // below from overflowing.
    if (number.empty() || number.size() > 4 || (number.size() > 1 && number[0] == '0')) return -1;
    int node = 0;
    for (char c : number) {
        if (c < '0' || c > '9') return -1;
        node = node * 10 + (c - '0');
    }
    return node;
}

// The page's command: "W N" open node N (0: none), the only one shown;
// "V N" show node N as well, "U N" no longer; "M control" or "M watch";
// "K" and a key as a terminal sends it, for the node opened; "P" nothing
// but that the page is still there. "A KEY", the session's key, comes first
// from every page but the session's first.
bool Command(lws* wsi, State& state, Session& s, const std::string& m) {
    if (m == "P" || m.rfind("A ", 0) == 0) return true;  // the page is there; its key, again
    if (m.rfind("W ", 0) == 0) {
        const int node = CommandNode(m.substr(2));
        if (node < 0) return false;
        const bool wasControl = s.control;
        StopWatching(state, s);
        s.control = false;
        if (node == 0) {
            Notice(s, WatchNotice(0, "none", ""));
        } else {
            std::string why;
            if (!StartViewing(state, s, node, &why)) {
                Notice(s, WatchNotice(node, "none", why));
            } else {
                s.focus = node;
                Notice(s, WatchNotice(node, "watching", ""));
                Log(LogLevel::Info, "console: " + s.peer + " watches node " + std::to_string(node));
            }
        }
        if (wasControl) Notice(s, ModeNotice(s, state));
        return true;
    }
    if (m.rfind("V ", 0) == 0 || m.rfind("U ", 0) == 0) {
        const int node = CommandNode(m.substr(2));
        if (node < 1) return false;
        if (m[0] == 'U') {
            if (node == s.focus) return true;  // the node opened stays until another is
            StopViewing(state, s, node);
            return true;
        }
        std::string why;
        Notice(s, StartViewing(state, s, node, &why) ? WatchNotice(node, "showing", "") : WatchNotice(node, "none", why));
        return true;
    }
    if (m == "M control" || m == "M watch") {
        if (m == "M control" && state.settings.readOnly) {
            Notice(s, "{\"type\":\"error\",\"text\":\"this console is read-only: it sends no keys\"}");
            if (!s.keysRefusedLogged) Refuse(wsi, "control: the console is read-only");
            s.keysRefusedLogged = true;
        } else {
            s.control = m == "M control";
            if (s.focus != 0)
                Log(LogLevel::Info, "console: " + s.peer + (s.control ? " controls" : " watches") + " node " +
                                        std::to_string(s.focus));
        }
        Notice(s, ModeNotice(s, state));
        return true;
    }
    if (m.size() >= 1 && m[0] == 'K') {
        auto focus = s.views.find(s.focus);
        if (state.settings.readOnly || !s.control || focus == s.views.end()) {
            if (state.settings.readOnly && !s.keysRefusedLogged) {
                Refuse(wsi, "keys: the console is read-only");
                s.keysRefusedLogged = true;
            }
            Notice(s, std::string("{\"type\":\"error\",\"text\":") +
                          JsonString(state.settings.readOnly ? "this console is read-only: it sends no keys"
                                     : focus == s.views.end() ? "no node is watched"
                                                           : "keys go to the door only in control") +
                          "}");
            return true;
        }
        const std::string keys = ConsoleKeys(std::string_view(m).substr(1));
        // Keys are few; a door that takes none until its socket is full loses them.
        if (!keys.empty())
            [[maybe_unused]] ssize_t n = send(focus->second.link->fd, keys.data(), keys.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        return true;
    }
    return false;
}

// One message to the page, the most urgent first: the font, the notices,
// the node list, the watched screen's change.
int WriteSession(lws* wsi, State& state, Session& s) {
    if (!s.keyShown) return 0;
    if (!s.fontSent) {
        if (PageWrite(wsi, state.fontMessage, LWS_WRITE_BINARY) < 0) return -1;
        s.fontSent = true;
        Notice(s, ModeNotice(s, state));
        return 0;
    }
    if (!s.notices.empty()) {
        const std::string m = s.notices.front().second;
        s.notices.erase(s.notices.begin());
        if (PageWrite(wsi, m, LWS_WRITE_TEXT) < 0) return -1;
        lws_callback_on_writable(wsi);
        return 0;
    }
    std::string list;
    uint64_t version = 0;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        list = state.list;
        version = state.listVersion;
    }
    if (!list.empty() && version != s.listSent) {
        s.listSent = version;
        if (PageWrite(wsi, list, LWS_WRITE_TEXT) < 0) return -1;
        lws_callback_on_writable(wsi);
        return 0;
    }
    // The first node after the last one sent whose screen has changed.
    if (s.views.empty()) return 0;
    auto it = s.views.upper_bound(s.lastSent);
    for (size_t tried = 0; tried < s.views.size(); ++tried, ++it) {
        if (it == s.views.end()) it = s.views.begin();
        View& v = it->second;
        NodeLink* link = v.link;
        if (link->cells.empty() || link->version == v.frameSent) continue;
        const bool cursorMoved = link->col != v.col || link->row != v.row || link->columns != v.columns;
        const std::string m =
            v.sentCells.empty()
                ? FullScreenMessage(link->node, link->columns, link->col, link->row, link->cells)
                : ScreenChangeMessage(link->node, link->columns, link->col, link->row, v.sentCells, link->cells,
                                      cursorMoved);
        v.frameSent = link->version;
        v.sentCells = link->cells;
        v.col = link->col;
        v.row = link->row;
        v.columns = link->columns;
        s.lastSent = it->first;
        if (!m.empty() && PageWrite(wsi, m, LWS_WRITE_BINARY) < 0) return -1;
        lws_callback_on_writable(wsi);
        return 0;
    }
    return 0;
}

// A page's timer is due when it has been silent for the idle time-out or
// its session ends, whichever comes first.
void ArmPageTimer(const State& state, Session& s) {
    const auto due = std::min(s.heard + std::chrono::seconds(state.settings.idleSeconds), s.until);
    const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(due - Clock::now()).count();
    lws_set_timer_usecs(s.ws, std::max<lws_usec_t>(wait, 1000));
}

// Closes a page that has been silent too long, whose session has ended, or
// whose place a new page took; for any other it is set again.
int PageTimer(lws* wsi, const State& state, Session& s) {
    const auto now = Clock::now();
    const auto silent = std::chrono::duration_cast<std::chrono::seconds>(now - s.heard).count();
    std::string why;
    lws_close_status status = LWS_CLOSE_STATUS_GOINGAWAY;
    if (s.evicted) {
        why = "silent for " + std::to_string(silent) + " s, its place given to a new page";
    } else if (now >= s.until) {
        why = "the session has ended";
        status = LWS_CLOSE_STATUS_POLICY_VIOLATION;
    } else if (silent >= state.settings.idleSeconds) {
        why = "silent for " + std::to_string(silent) + " s";
    } else {
        ArmPageTimer(state, s);
        return 0;
    }
    s.closing = std::to_string(static_cast<int>(status)) + ", " + why;
    lws_close_reason(wsi, status, reinterpret_cast<unsigned char*>(why.data()), why.size());
    return -1;
}

// Room for one more page: true when there is, or when the page silent the
// longest (for more than half the idle time-out) gives its place.
bool MakeRoom(State& state) {
    Session* oldest = nullptr;
    int live = 0;
    for (Session* s : state.open) {
        if (s->evicted || !s->closing.empty()) continue;
        ++live;
        if (oldest == nullptr || s->heard < oldest->heard) oldest = s;
    }
    if (live < state.settings.mostSessions) return true;
    if ((Clock::now() - oldest->heard) * 2 <= std::chrono::seconds(state.settings.idleSeconds)) return false;
    oldest->evicted = true;
    lws_set_timer_usecs(oldest->ws, 1);
    return true;
}

int ConsoleCallback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len) {
    if (wsi == nullptr) return 0;
    auto* data = static_cast<ConnData*>(user);
    State& state = *StateOf(wsi);
    if (const int answer = CheckClientFrames(wsi, reason, "console"); answer != 0) return answer;
    switch (reason) {
    case LWS_CALLBACK_EVENT_WAIT_CANCELLED: {
        uint64_t version = 0;
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            version = state.listVersion;
        }
        if (version != state.listAnnounced) {
            state.listAnnounced = version;
            lws_callback_on_writable_all_protocol(state.context, lws_get_protocol(wsi));
        }
        return 0;
    }
    case LWS_CALLBACK_HTTP:
        return ServeHttp(wsi, data, static_cast<const char*>(in));
    case LWS_CALLBACK_HTTP_WRITEABLE:
        if (data != nullptr && data->picture != nullptr) return WritePicture(wsi, data);
        return 0;
    case LWS_CALLBACK_TIMER:
        if (data != nullptr && data->session != nullptr) return PageTimer(wsi, state, *data->session);
        if (data != nullptr && data->picture != nullptr && data->picture->status == 0) {
            Picture* p = data->picture;
            if (p->link != nullptr) {
                auto& waiting = p->link->pictures;
                waiting.erase(std::remove(waiting.begin(), waiting.end(), p), waiting.end());
                ReleaseLink(state, p->link);
            }
            Refuse(wsi, "/node/" + std::to_string(p->node) + ".png: the door sent no screen in time");
            FinishPicture(*p, HTTP_STATUS_GATEWAY_TIMEOUT, "the door on node " + std::to_string(p->node) +
                                                                " sent no screen in time\n",
                          "text/plain; charset=utf-8");
        }
        return 0;
    case LWS_CALLBACK_HTTP_FILE_COMPLETION:
        return lws_http_transaction_completed(wsi) ? -1 : 0;
    case LWS_CALLBACK_CLOSED_HTTP:
        ForgetPicture(data);
        return 0;
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION: {
        const std::string path = PageHeader(wsi, WSI_TOKEN_GET_URI);
        const std::string host = PageHeader(wsi, WSI_TOKEN_HOST);
        const std::string origin = PageHeader(wsi, WSI_TOKEN_ORIGIN);
        std::string pathId, rest;
        if (SplitSessionPath(path, &pathId, &rest) && rest != "/") {
            Refuse(wsi, "a websocket for " + rest + ": not found");
            lws_return_http_status(wsi, HTTP_STATUS_NOT_FOUND, nullptr);
            return 1;
        }
        if (!ConsoleHostAllowed(state.access, host)) {
            Refuse(wsi, "a websocket with Host \"" + host + "\", not the console's");
            lws_return_http_status(wsi, 421, "Misdirected request: not this console's host name");
            return 1;
        }
        if (!ConsoleOriginAllowed(state.access, origin, host)) {
            Refuse(wsi, "a websocket from " + (origin.empty() ? std::string("no Origin") : "Origin \"" + origin + "\"") +
                            ", not the console's page");
            lws_return_http_status(wsi, HTTP_STATUS_FORBIDDEN, "Forbidden: not the console's page");
            return 1;
        }
        const Login* login = rest == "/" ? LoginOf(wsi, state, pathId) : nullptr;
        if (login == nullptr) {
            Refuse(wsi, "a websocket without a session");
            lws_return_http_status(wsi, HTTP_STATUS_UNAUTHORIZED, nullptr);
            return 1;
        }
        if (!MakeRoom(state)) {
            Refuse(wsi, "a websocket: " + std::to_string(state.sessions) + " console pages already");
            lws_return_http_status(wsi, HTTP_STATUS_SERVICE_UNAVAILABLE, nullptr);
            return 1;
        }
        if (data != nullptr) std::snprintf(data->login, sizeof data->login, "%s", login->path.c_str());
        return 0;
    }
    case LWS_CALLBACK_ESTABLISHED: {
        auto* s = new Session;
        s->ws = wsi;
        s->peer = PagePeer(wsi);
        s->heard = Clock::now();
        s->login = data->login;
        s->until = Clock::now();  // a session that has gone meanwhile: the page closes at once
        for (Login& l : state.logins) {
            if (l.path != s->login) continue;
            s->until = l.until;
            s->key = l.key;
            // The session's first page: it is given the key, and keeps it.
            if (!l.keyGiven) {
                l.keyGiven = s->keyShown = true;
                Notice(*s, "{\"type\":\"key\",\"key\":\"" + l.key + "\"}");
            }
        }
        data->session = s;
        data->picture = nullptr;
        ++state.sessions;
        state.open.insert(s);
        ArmPageTimer(state, *s);
        Log(LogLevel::Info, "console: page opened from " + s->peer);
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            ++state.pages;
        }
        state.wake.notify_all();
        lws_callback_on_writable(wsi);
        return 0;
    }
    case LWS_CALLBACK_RECEIVE: {
        Session* s = data->session;
        if (s == nullptr) return -1;
        s->heard = Clock::now();
        std::string message;
        const MessagePiece piece = GatherMessage(wsi, in, len, kMostMessage, s->message, message);
        if (piece == MessagePiece::TooLong) {
            Refuse(wsi, "a message longer than " + std::to_string(kMostMessage) + " bytes");
            lws_close_reason(wsi, LWS_CLOSE_STATUS_MESSAGE_TOO_LARGE, nullptr, 0);
            s->closing = "1009, too large";
            return -1;
        }
        if (piece == MessagePiece::More) return 0;
        if (!s->keyShown) {
            if (lws_frame_is_binary(wsi) || message.rfind("A ", 0) != 0 ||
                !ConstantTimeEqual(std::string_view(message).substr(2), s->key)) {
                Refuse(wsi, "a page without its session's key");
                lws_close_reason(wsi, LWS_CLOSE_STATUS_POLICY_VIOLATION, nullptr, 0);
                s->closing = "1008, without the session's key";
                return -1;
            }
            s->keyShown = true;
            lws_callback_on_writable(wsi);
            return 0;
        }
        if (lws_frame_is_binary(wsi) || !Command(wsi, state, *s, message)) {
            Refuse(wsi, "a message that is no console command");
            lws_close_reason(wsi, LWS_CLOSE_STATUS_UNACCEPTABLE_OPCODE, nullptr, 0);
            s->closing = "1003, not a console command";
            return -1;
        }
        return 0;
    }
    case LWS_CALLBACK_SERVER_WRITEABLE:
        if (data->session == nullptr) return -1;
        return WriteSession(wsi, state, *data->session);
    case LWS_CALLBACK_WS_PEER_INITIATED_CLOSE:
        if (data != nullptr && data->session != nullptr) data->session->peerClosed = true;
        return 0;
    case LWS_CALLBACK_CLOSED:
        if (data != nullptr && data->session != nullptr) {
            Session* s = data->session;
            data->session = nullptr;
            --state.sessions;
            state.open.erase(s);
            StopWatching(state, *s);
            {
                std::lock_guard<std::mutex> lock(state.mutex);
                // The list is read again for the next page, not shown stale.
                if (--state.pages == 0) state.list.clear();
            }
            const bool broken = s->closing.empty() && !s->peerClosed;
            Log(broken ? LogLevel::Warning : LogLevel::Info,
                "console: " + s->peer + " page closed" +
                    (!s->closing.empty() ? " (" + s->closing + ")"
                     : s->peerClosed  ? ""
                                      : ": the connection was lost or broke the websocket protocol"));
            delete s;
        }
        return 0;
    default:
        return 0;
    }
}

// The library gives HTTP requests to the first protocol unless told otherwise. OpenLink names
// "node-link" when it adopts a door's socket, so the name must be the same there. The empty entry
// ends the table.
const lws_protocols kProtocols[] = {
    {"console", ConsoleCallback, sizeof(ConnData), 4096, 0, nullptr, 0},
    {"node-link", LinkCallback, 0, 0, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

// How often a door is asked for its minutes left while a page is open: the
// node directories are read four times a second, but asking a door costs it
// a frame, and the minutes change once a minute.
constexpr auto kAskDoorEvery = std::chrono::seconds(5);

// What a door last told of its call.
struct DoorAnswer {
    // Compared with the call now on the node, so that an answer is not carried over to the next
    // caller there.
    std::string start;  // the call it was (CALLER.TXT's start)
    std::chrono::steady_clock::time_point when;
    // False makes Scan ask again on its next round; only a door that answered is left alone for
    // kAskDoorEvery.
    bool answering = false;
    int minutes = 0;
};

// The node list, read while a page is open; the loop is woken when it
// changes. A door is asked when its call is new to the list, when its
// watch socket appears, and every kAskDoorEvery; a call whose socket has
// gone is idle at once, without asking.
void Scan(State& state) {
    std::map<int, DoorAnswer> answers;
    // Held except while the directories are read and during the sleep, which releases it itself.
    std::unique_lock<std::mutex> lock(state.mutex);
    while (!state.stop.load()) {
        if (state.pages > 0) {
            // Reading directories and asking doors can take a while, and the loop needs this lock
            // to write to its pages.
            lock.unlock();
            std::vector<hostlib::NodeCall> calls = hostlib::ReadNodeCalls(state.settings.runDir);
            const auto now = std::chrono::steady_clock::now();
            // Built anew each round, so that the answers of nodes no longer listed fall away.
            std::map<int, DoorAnswer> kept;
            for (hostlib::NodeCall& call : calls) {
                struct stat st {};
                const std::string socket = call.dir + "/" + platform::kWatchSocketName;
                // lstat does not follow a symbolic link, so only a socket in the node's own
                // directory counts.
                if (lstat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
                auto it = answers.find(call.node);
                DoorAnswer answer;
                // An answer from second 10.0 is still used at 14.75 and asked for anew at 15.0, if
                // the call is the same.
                if (it != answers.end() && it->second.start == call.start && it->second.answering &&
                    now - it->second.when < kAskDoorEvery) {
                    answer = it->second;
                } else {
                    answer.start = call.start;
                    answer.when = now;
                    answer.answering = hostlib::AskDoorMinutes(call.dir, geteuid(), &answer.minutes);
                }
                call.answering = answer.answering;
                call.minutesLeft = answer.minutes;
                kept[call.node] = answer;
            }
            answers.swap(kept);
            const std::string list = NodeListMessage(calls);
            lock.lock();
            // Pages are counted again, because the last one may have closed while the lock was
            // open. Its close cleared the list, and storing this one would show it stale to the
            // next page.
            if (state.pages > 0 && list != state.list) {
                state.list = list;
                ++state.listVersion;
                // Brings EVENT_WAIT_CANCELLED in the loop's thread, which then asks for the
                // writes.
                lws_cancel_service(state.context);
            }
        } else {
            // With no page open the answers grow old, so the doors are asked afresh when one
            // opens.
            answers.clear();
        }
        // Sets the pace of the rounds. An early wake-up does no harm: the loop looks at stop and
        // pages again and at worst reads once more.
        state.wake.wait_for(lock, kListEvery);
    }
}

// The host to put in the URL. An address that means all interfaces is no address to browse to, so
// loopback stands in for it. An IPv6 address needs brackets to keep its colons apart from the
// port's: fe80::1 becomes [fe80::1].
std::string UrlHost(const std::string& bind) {
    if (bind == "0.0.0.0" || bind.empty()) return "127.0.0.1";
    if (bind == "::") return "[::1]";
    return bind.find(':') != std::string::npos ? "[" + bind + "]" : bind;
}

}  // namespace

// The paths of the page with their files and types. ConsoleFileFor looks requests up here, and
// Start checks with the same table that the files exist, so a new file of the page needs a line
// here.
constexpr PageFile kConsolePage[] = {
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/index.html", "index.html", "text/html; charset=utf-8"},
    {"/console.css", "console.css", "text/css; charset=utf-8"},
    {"/console.js", "console.js", "text/javascript; charset=utf-8"},
    {"/vgascreen.js", "vgascreen.js", "text/javascript; charset=utf-8"},
};

std::string ConsoleFileFor(const std::string& path, std::string* mime) {
    return PageFileFor(kConsolePage, path, mime);
}

std::unique_ptr<ConsoleServer> ConsoleServer::Start(const ConsoleSettings& settings, std::string* error) {
    std::unique_ptr<ConsoleServer> server(new ConsoleServer);
    server->state_ = std::make_unique<State>();
    State& state = *server->state_;
    state.settings = settings;
    const std::string fontError = screenpng::LoadConsoleFont(settings.fontPath, state.font);
    if (!fontError.empty()) {
        *error = "--console: cannot read the VGA font " + settings.fontPath + ": " + fontError +
                 " (Debian: apt-get install console-data)";
        return nullptr;
    }
    state.fontMessage = FontMessage(state.font);
    if (!MissingPageFile(kConsolePage, settings.root).empty()) {
        *error = "--console: the console page's files are not in " + settings.root + " (give --console-dir)";
        return nullptr;
    }
    PageServer page;
    if (!StartPageServer("--console", settings.bind, settings.port, kProtocols, "console", &state, page, error))
        return nullptr;
    state.context = page.context;
    state.vhost = page.vhost;
    state.port = page.port;
    state.access.port = state.port;
    state.access.origins = settings.origins;
    state.urlFile = hostlib::ConsoleUrlFile(settings.runDir, state.port);
    state.base = "http://" + UrlHost(settings.bind) + ":" + std::to_string(state.port) + "/";
    const std::string codeError = NewCode(state);
    if (!codeError.empty()) {
        lws_context_destroy(state.context);
        state.context = nullptr;
        *error = "--console: cannot keep the one-time URL: " + codeError;
        return nullptr;
    }
    state.url = state.base + "?code=" + state.code;
    state.thread = std::thread([&state] {
        while (!state.stop.load()) lws_service(state.context, 0);
    });
    state.scanner = std::thread([&state] { Scan(state); });
    return server;
}

ConsoleServer::~ConsoleServer() { Stop(); }

int ConsoleServer::Port() const { return state_->port; }
std::string ConsoleServer::Url() const { return state_->url; }
std::string ConsoleServer::UrlFile() const { return state_->urlFile; }

void ConsoleServer::Stop() {
    if (!state_ || state_->context == nullptr) return;
    state_->stop.store(true);
    state_->wake.notify_all();
    lws_cancel_service(state_->context);
    if (state_->thread.joinable()) state_->thread.join();
    if (state_->scanner.joinable()) state_->scanner.join();
    lws_context_destroy(state_->context);
    state_->context = nullptr;
    unlink(state_->urlFile.c_str());
}

}  // namespace doorhost

namespace doorhost {

int ParseConsoleOption(char** argv, int i, int argc, ConsoleOptions& options) {
    const std::string a = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
    const hostlib::HostOption* option = hostlib::FindHostOption(a);
    if (option == nullptr || !a.starts_with("--console")) return 0;
    long number = 0;
    if (!hostlib::CheckHostOptionValue(*option, next, &number, &options.error)) return -1;
    if (a == "--console") options.port = static_cast<int>(number);
    if (a == "--console-bind") options.bind = next;
    if (a == "--console-read-only") options.readOnly = true;
    if (a == "--console-origin") {
        std::string why;
        if (!ValidConsoleOrigin(next, &why)) {
            options.error = "--console-origin: " + why;
            return -1;
        }
        options.origins.push_back(next);
    }
    if (a == "--console-idle") options.idleSeconds = static_cast<int>(number);
    if (a == "--console-dir") options.dir = next;
    return option->value == hostlib::HostValue::None ? 1 : 2;
}

std::unique_ptr<ConsoleServer> StartConsole(const ConsoleOptions& options, const std::string& runDir,
                                            const std::string& defaultRoot, std::string* error) {
    ConsoleSettings settings;
    settings.bind = options.bind;
    settings.port = options.port;
    settings.runDir = runDir;
    settings.root = options.dir.empty() ? defaultRoot : options.dir;
    settings.fontPath = screenpng::kDefaultFontPath;
    settings.readOnly = options.readOnly;
    settings.origins = options.origins;
    settings.idleSeconds = options.idleSeconds;
    std::unique_ptr<ConsoleServer> console = ConsoleServer::Start(settings, error);
    if (!console) return nullptr;
    // The sysop opens the URL in a browser. On a terminal the line carries
    // its one-time code; in a log file or the journal, which others may read
    // or keep for long, it names the URL's 0600 file instead.
    const std::string url = console->Url();
    const std::string head = "web console" + std::string(options.readOnly ? " (read-only)" : "") + " on ";
    if (isatty(STDERR_FILENO) == 1)
        Log(LogLevel::Info, head + url + " (used once; a new URL after each use in " + console->UrlFile() + ")");
    else
        Log(LogLevel::Info, head + url.substr(0, url.find("?code=")) + " (its one-time URL in " +
                                console->UrlFile() + ", a new one after each use)");
    return console;
}

// Runs the console as the whole program until a signal ends it; returns 1 when it cannot start,
// else 0.
int RunConsoleAlone(const ConsoleOptions& options, const std::string& runDir, const std::string& defaultRoot) {
    // The signals wait for sigwait: blocked before the threads start.
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, s);
    // Threads inherit this mask. In a thread with SIGTERM unblocked the signal would end the
    // process at once, and the token file would be left behind.
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    // A write to a connection the other side has closed then fails with an error and does not end
    // the process.
    signal(SIGPIPE, SIG_IGN);
    std::string error;
    std::unique_ptr<ConsoleServer> console = StartConsole(options, runDir, defaultRoot, &error);
    if (!console) {
        Log(LogLevel::Error, error);
        return 1;
    }
    Log(LogLevel::Info, "console for the node directories in " + runDir);
    int signal = 0;
    sigwait(&signals, &signal);
    Log(LogLevel::Info, "ending the console");
    // Joins the threads and removes the token file before the return; the destructor's own call
    // then finds nothing left to do.
    console->Stop();
    return 0;
}

}  // namespace doorhost
