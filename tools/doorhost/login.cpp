/*
 * Turns an accepted connection into a Caller with a drop file. Logins keeps one Asked for each
 * caller at the question: Add sends the question, the host polls the entries of AddPolls, and
 * Ready has Read pass the received bytes, through libtelnet on a telnet line, to a NameReader. A
 * finished answer is looked up in the userbase, written into a copy of the template and queued in
 * ready_ until Ready returns. Ready must get the same polls and starting index that AddPolls
 * appended to. An Asked whose connection is -1 has been let go or handed on and is erased at the
 * end of Ready.
 */
#include "tools/doorhost/login.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <libtelnet.h>

#include "common/cp437.h"
#include "doorlayer/files/exitinfo.h"
#include "platform/clock/realclock.h"
#include "platform/files/dosfile.h"
#include "platform/files/errors.h"
#include "tools/doorhost/log.h"

namespace doorhost {

namespace {

// Counted in bytes of one form of the name, not in letters typed.
constexpr size_t kNameCapacity = 35;
const char kQuestion[] = "\r\nYour name (Enter for a guest): ";

// Folds ASCII letters alone, so accented letters must match byte for byte.
char Fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Fold(x) == Fold(y); });
}

// The name in code page 437 as well, when it is UTF-8 with letters beyond ASCII.
std::vector<std::string> NameForms(const std::string& name) {
    std::vector<std::string> forms{name};
    if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<uint8_t>(c) >= 0x80; })) {
        std::string cp437 = common::Utf8ToCp437(name);
        if (cp437 != name && cp437.find('?') == std::string::npos) forms.push_back(cp437);
    }
    return forms;
}

// MSG_DONTWAIT keeps one slow caller from stopping the poll loop, and MSG_NOSIGNAL turns a closed
// connection into an error in place of SIGPIPE.
void SendRaw(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n <= 0) return;  // a caller who does not read loses the rest
        data += n;
        size -= static_cast<size_t>(n);
    }
}

}  // namespace

NameReader::State NameReader::Feed(std::string_view bytes) {
    for (char ch : bytes) {
        // An end state is final: bytes after Enter, even in the same packet, are not kept.
        if (state_ != State::Reading) break;
        auto c = static_cast<uint8_t>(ch);
        if (c == '\r' || c == '\n') {
            state_ = State::Done;
        } else if (c == 8 || c == 127) {
            if (!typed_.empty()) typed_.pop_back();
        } else if (c < 32) {
            // CR, LF and BS lie below 32 too, so they are tested before this. c is unsigned, so
            // UTF-8 bytes from 0x80 up do not count as control bytes.
            state_ = State::ControlBytes;
        } else if (typed_.size() >= kMostBytes) {
            state_ = State::TooLong;
        } else {
            typed_ += ch;
        }
    }
    if (state_ == State::Done) {
        bool fits = false;
        // One form that fits is enough: 35 letters é are 70 bytes in UTF-8 but 35 in code page
        // 437, so they pass, while 36 ASCII letters have a single form of 36 bytes and become
        // TooLong.
        for (const std::string& form : NameForms(Answer())) fits |= form.size() <= kNameCapacity;
        if (!fits) state_ = State::TooLong;
    }
    return state_;
}

// Trims spaces and nothing else. "  Ann Lee " has its first letter at 2 and its last at 8, so 7
// bytes are kept; an answer of spaces alone gives "", which makes the caller a guest.
std::string NameReader::Answer() const {
    size_t first = typed_.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return typed_.substr(first, typed_.find_last_not_of(' ') - first + 1);
}

// Reads record by record and takes the first match. *user is written on a match alone; a file that
// does not open, a read error, the end or a partial last record gives -1.
int FindUser(const std::string& userbase, const std::string& name, common::UserRecord* user) {
    platform::DosFile file;
    if (file.Open(userbase, platform::mode::kRead | platform::mode::kDenyNone) != platform::kNoError) return -1;
    const std::vector<std::string> forms = NameForms(name);
    common::UserRecord record;
    for (int number = 0;; ++number) {
        size_t got = 0;
        if (file.Read(record.data(), common::UserRecord::kSize, &got) != platform::kNoError ||
            got != common::UserRecord::kSize)
            return -1;
        for (const std::string& form : forms) {
            if (SameName(record.NameView(), form)) {
                *user = record;
                return number;
            }
        }
    }
}

common::UserRecord GuestRecord(const common::UserRecord& templateUser) {
    common::UserRecord guest;
    guest.SetName("Guest");
    guest.SetHandle("Guest");
    guest.SetSecurity(10);
    // The masks let just these bits through, so no other flag of the template's user reaches a
    // guest: an Attribute2 of 0x0F becomes 0x0A.
    guest.SetAttribute(templateUser.Attribute() & 0x02);    // AVATAR
    guest.SetAttribute2(templateUser.Attribute2() & 0x0A);  // clear-screen codes, ANSI
    guest.SetScreenLength(templateUser.ScreenLength());
    guest.SetLanguage(templateUser.Language());
    return guest;
}

std::string DropFileFor(const std::string& templateDrop, const std::string& userbase, const std::string& name,
                        std::string* who) {
    doorlayer::ExitInfoRecord record;
    // The smaller size bounds the copy, so a template of another length cannot overrun the record.
    std::memcpy(record.data(), templateDrop.data(), std::min(templateDrop.size(), record.bytes.size()));
    common::UserRecord user;
    const int number = name.empty() ? -1 : FindUser(userbase, name, &user);
    if (number >= 0) {
        record.SetUserInfo(user);
        // Records count from 0 and user numbers here from 1: record 0 is user 1, which leaves 0
        // for the guest.
        record.SetUserNumber(static_cast<int16_t>(number + 1));
        *who = "user " + std::string(user.NameView()) + " (record " + std::to_string(number) + ")";
    } else {
        // The argument is built first, so GuestRecord still sees the template's user before
        // SetUserInfo replaces it.
        record.SetUserInfo(GuestRecord(record.UserInfo()));
        record.SetUserNumber(0);
        *who = name.empty() ? "a guest (no name given)" : "a guest (no user named " + name + ")";
    }
    return std::string(reinterpret_cast<const char*>(record.data()), record.bytes.size());
}

std::string UserbaseName(const std::vector<std::pair<std::string, std::string>>& settings) {
    std::string dir;
    for (const auto& [name, value] : settings) {
        // Must come before file.Open below, since DOS names resolve through these variables.
        setenv(name.c_str(), value.c_str(), 1);
        if (name == "RA") dir = value;
    }
    if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
    common::ConfigRecord config;
    platform::DosFile file;
    size_t got = 0;
    if (!dir.empty() && file.Open(dir + "CONFIG.RA", platform::mode::kRead | platform::mode::kDenyWrite) ==
                            platform::kNoError &&
        file.Read(config.data(), common::ConfigRecord::kSize, &got) == platform::kNoError &&
        got == common::ConfigRecord::kSize && !config.UserbasePath().empty())
        return std::string(config.UserbasePath().view()) + "USERS.BBS";
    return dir + "USERS.BBS";
}

// Frees the protocol state but not the connection, which by then is closed or belongs to a Caller.
Logins::Asked::~Asked() {
    if (telnet != nullptr) telnet_free(telnet);
}

void Logins::Say(Asked& a, const std::string& text) {
    if (a.telnet != nullptr) {
        // libtelnet doubles any byte 255 in the text and hands the result to the SEND event in
        // Add, which writes it to the socket.
        telnet_send(a.telnet, text.data(), text.size());
    } else {
        SendRaw(a.connection, text.data(), text.size());
    }
}

namespace {

// The machine's clock, for Logins not given one.
platform::Clock& MachineClock() {
    static platform::RealClock clock;
    return clock;
}

}  // namespace

// The initializers read settings_, not the parameter, which has been moved from; this relies on
// settings_ being declared before clock_ and sources_.
Logins::Logins(Settings settings)
    : settings_(std::move(settings)),
      clock_(settings_.clock != nullptr ? *settings_.clock : MachineClock()),
      sources_(settings_.perSource) {}

// Takes over the connection: each path either closes it or stores it in waiting_ or ready_.
void Logins::Add(int connection, const std::string& peer, const std::function<bool()>& nodeFree) {
    if (!settings_.ask) {
        ready_.push_back({connection, peer, settings_.templateDrop});
        return;
    }
    // The limits first: a flood costs no look at the nodes.
    const std::string source = PeerSource(peer);
    std::string full;
    if (waiting_.size() >= static_cast<size_t>(settings_.mostWaiting))
        full = std::to_string(settings_.mostWaiting) + " callers are at the name question already";
    else if (sources_.Of(source) >= sources_.Most())
        full = std::to_string(sources_.Most()) + " callers from " + source + " are at the name question already";
    if (!full.empty()) {
        LogRepeated(LogLevel::Warning, source, "dropped", "connections", "caller " + peer + " let go: " + full);
        static const char kBusy[] = "Too many callers are waiting; please call again later.\r\n";
        // Sent without libtelnet, as no protocol state exists yet; the size leaves out the closing
        // NUL.
        SendRaw(connection, kBusy, sizeof kBusy - 1);
        close(connection);
        return;
    }
    if (!nodeFree()) {
        ready_.push_back({connection, peer, settings_.templateDrop});
        return;
    }
    // Paired with one Give, in LetGo, Read or CloseAll. A missed Give would use up the source's
    // share for good.
    sources_.Take(source);
    auto a = std::make_unique<Asked>();
    a->connection = connection;
    a->peer = peer;
    a->source = source;
    // One deadline for the whole answer; typing does not extend it.
    a->deadlineMs = clock_.Milliseconds() + static_cast<uint64_t>(settings_.timeoutSeconds) * 1000;
    if (settings_.telnet) {
        // No options of ours: the client stays as it starts (a line at a
        // time, echoed by itself); what it asks for is refused, and the door
        // negotiates afresh.
        a->telnet = telnet_init(
            nullptr,
            [](telnet_t*, telnet_event_t* event, void* self) {
                // The Asked is held by unique_ptr, so this pointer stays good when waiting_ grows
                // or is compacted.
                auto* asked = static_cast<Asked*>(self);
                if (event->type == TELNET_EV_DATA) {
                    asked->typed.append(event->data.buffer, event->data.size);
                } else if (event->type == TELNET_EV_SEND) {
                    SendRaw(asked->connection, event->data.buffer, event->data.size);
                }
            },
            0, a.get());
    }
    Say(*a, kQuestion);
    waiting_.push_back(std::move(a));
}

// Entries follow the order of waiting_, which Ready uses to pair them again.
void Logins::AddPolls(std::vector<pollfd>& polls) const {
    for (const auto& a : waiting_) polls.push_back({a->connection, POLLIN, 0});
}

int Logins::TimeoutMs() const {
    if (!ready_.empty()) return 0;
    if (waiting_.empty()) return -1;
    uint64_t next = waiting_.front()->deadlineMs;
    for (const auto& a : waiting_) next = std::min(next, a->deadlineMs);
    // Signed, so a deadline already past gives a negative number, clamped to 0. The extra
    // millisecond keeps poll from waking just short of the deadline: 600 ms left gives 601.
    const long long ms = static_cast<long long>(next) - static_cast<long long>(clock_.Milliseconds());
    return static_cast<int>(std::clamp<long long>(ms + 1, 0, 60 * 60 * 1000));
}

void Logins::LetGo(Asked& a, const std::string& why, const std::string& toCaller) {
    LogRepeated(LogLevel::Warning, a.source, "let go", "callers at the name question",
                "caller " + a.peer + " let go at the name question: " + why);
    if (!toCaller.empty()) Say(a, toCaller);
    // What the caller sent and nobody read would turn the close into a
    // reset, which can overtake the goodbye.
    char rest[4096];
    // At most 16 reads of 4096 bytes, 64 KiB, so a caller who keeps sending cannot hold the loop
    // here.
    for (int i = 0; i < 16 && recv(a.connection, rest, sizeof rest, MSG_DONTWAIT) > 0; ++i) {
    }
    shutdown(a.connection, SHUT_RDWR);
    close(a.connection);
    a.connection = -1;
    sources_.Give(a.source);
}

bool Logins::Read(Asked& a) {
    char buffer[4096];
    ssize_t n = recv(a.connection, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
    if (n <= 0) {
        LetGo(a, n == 0 ? "hung up" : std::string("the connection failed (") + std::strerror(errno) + ")", "");
        return true;
    }
    if (a.telnet != nullptr) {
        // Runs the event handler before it returns, so a.typed then holds the data bytes, or
        // nothing if only telnet commands came.
        telnet_recv(a.telnet, buffer, static_cast<size_t>(n));
    } else {
        a.typed.append(buffer, static_cast<size_t>(n));
    }
    const NameReader::State state = a.reader.Feed(a.typed);
    // The reader keeps its own copy; without this the same bytes would be fed again on the next
    // read.
    a.typed.clear();
    switch (state) {
        case NameReader::State::Reading:
            return false;
        case NameReader::State::TooLong:
            LetGo(a, "the answer is longer than a name (" + std::to_string(kNameCapacity) + " characters)",
                  "\r\nThat is longer than a name; goodbye.\r\n");
            return true;
        case NameReader::State::ControlBytes:
            LetGo(a, "the answer holds control bytes", "\r\nThat is no name; goodbye.\r\n");
            return true;
        case NameReader::State::Done:
            break;
    }
    std::string who;
    Caller caller{a.connection, a.peer, DropFileFor(settings_.templateDrop, settings_.userbase, a.reader.Answer(), &who)};
    Log(LogLevel::Info, "caller " + a.peer + " is " + who);
    // No greeting of ours: a write just before the door's first one would
    // wait for the client's delayed acknowledgement (40 ms) under Nagle.
    a.connection = -1;
    // The place at the question is free again, while the descriptor stays open and now belongs to
    // the Caller.
    sources_.Give(a.source);
    ready_.push_back(std::move(caller));
    return true;
}

std::vector<Caller> Logins::Ready(const std::vector<pollfd>& polls, size_t first) {
    const uint64_t now = clock_.Milliseconds();
    for (size_t i = 0; i < waiting_.size(); ++i) {
        Asked& a = *waiting_[i];
        // Callers added since AddPolls have no entry. With first 4 and two callers polled, a third
        // looks for index 6 in a list of 6 and gets null, so just its deadline is checked.
        const pollfd* p = first + i < polls.size() && polls[first + i].fd == a.connection ? &polls[first + i] : nullptr;
        if (p != nullptr && (p->revents & (POLLIN | POLLHUP | POLLERR)) != 0 && Read(a)) continue;
        // Checked after Read, so an answer completed in this pass counts even when its time is up.
        if (a.connection >= 0 && now >= a.deadlineMs)
            LetGo(a, "no answer in " + std::to_string(settings_.timeoutSeconds) + " s", "\r\nNo name in time; goodbye.\r\n");
    }
    // Erasing waits until the loop is done, because removing an entry earlier would shift the
    // indexes that match polls.
    waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(), [](const auto& a) { return a->connection < 0; }),
                   waiting_.end());
    std::vector<Caller> ready;
    // Leaves ready_ empty, so each caller is returned once and whoever called Ready must close the
    // connection.
    ready.swap(ready_);
    return ready;
}

// Closes without a goodbye or a log line. The lists end up empty, so the destructor's call after
// an earlier one does nothing.
void Logins::CloseAll() {
    for (auto& a : waiting_) {
        if (a->connection >= 0) {
            close(a->connection);
            sources_.Give(a->source);
        }
        a->connection = -1;
    }
    waiting_.clear();
    // No Give here: these callers either gave their place back in Read or never took one.
    for (Caller& c : ready_) close(c.connection);
    ready_.clear();
}

}  // namespace doorhost
