// The name question: before the door starts, doorhost asks each caller's
// name on the caller's connection. A name found in USERS.BBS is that user in
// the node's drop file; an empty or unknown name is a guest. While the
// question is open the caller holds no node and no file; a caller who hangs
// up, says nothing in time or answers with what is no name is let go with
// one log line.
//
// The telnet contract of the three sides (the SSH bridge, this question and
// the door; see ssh.h): the question starts no negotiation and never echoes.
// It sends no telnet command of its own, and refuses what the client asks
// for, so the client stays as it started; the SSH bridge, which speaks telnet
// as a client, therefore echoes the caller's typing itself until the door
// says WILL ECHO. A question that negotiated (WILL ECHO, or options the door
// then finds taken) would leave an SSH caller typing blind or echoed twice.
#pragma once

#include <poll.h>

#include <cstddef>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/records.h"
#include "platform/clock/clock.h"
#include "tools/doorhost/peer.h"

struct telnet_t;

namespace doorhost {

// The caller's answer, read byte by byte.
class NameReader {
public:
    enum class State { Reading, Done, TooLong, ControlBytes };
    // The longest answer kept while reading: a name of 35 characters in
    // UTF-8 takes up to four bytes a character.
    static constexpr size_t kMostBytes = 35 * 4;

    // Takes the bytes the caller typed (after the telnet protocol): Enter
    // (CR or LF) ends the answer, BS and DEL take back a byte; any other
    // control byte, or an answer longer than a name, is no name.
    State Feed(std::string_view bytes);
    State state() const { return state_; }
    // The answer without the blanks around it.
    std::string Answer() const;

private:
    State state_ = State::Reading;
    std::string typed_;
};

// The user of USERS.BBS with this name (case-insensitively; a UTF-8 name is
// also tried in code page 437), as a record number from 0, or -1. The file
// is read with read access and deny-none, as the door reads it.
int FindUser(const std::string& userbase, const std::string& name, common::UserRecord* user);

// The guest's user record: no one of the userbase, with the screen and
// graphics wishes and the language of the template's caller.
common::UserRecord GuestRecord(const common::UserRecord& templateUser);

// The drop file for a caller who answered `name`: the template with the
// user's record and number, or with the guest's. *who says whom, for the log.
std::string DropFileFor(const std::string& templateDrop, const std::string& userbase, const std::string& name,
                        std::string* who);

// USERS.BBS as the door finds it: UserbasePath of CONFIG.RA in the RA
// directory, else the RA directory itself. The BBS's settings (RA and the
// DOS_DRIVE_ mappings, which DOS names resolve through) are taken into
// doorhost's own environment first.
std::string UserbaseName(const std::vector<std::pair<std::string, std::string>>& settings);

// A caller who has answered, ready for a node.
struct Caller {
    int connection = -1;
    std::string peer;
    std::string drop;  // the node's EXITINFO.BBS
};

// The callers at the name question, driven by the host's poll loop.
class Logins {
public:
    struct Settings {
        bool ask = true;            // false: no question (--no-login)
        bool telnet = true;         // the connection speaks telnet
        int timeoutSeconds = 60;    // for the whole answer
        std::string templateDrop;   // the drop file every call starts from
        std::string userbase;       // USERS.BBS (UserbaseName)
        int mostWaiting = 32;       // callers at the question at once, from every side
        int perSource = 4;          // of them from one address (or IPv6 /64)
        platform::Clock* clock = nullptr;  // the time-outs' clock (null: the machine's)
    };
    explicit Logins(Settings settings);
    Logins(const Logins&) = delete;
    Logins& operator=(const Logins&) = delete;
    ~Logins() { CloseAll(); }

    // A new connection: with the question (and a free node, which nodeFree
    // tells), it is asked and the caller waits here; else the caller is
    // ready at once (in Ready's next list). At the limits (mostWaiting, or
    // perSource from the caller's source) the newest is refused: it is told
    // so and let go, and the callers already asked stay.
    void Add(int connection, const std::string& peer, const std::function<bool()>& nodeFree);
    // One poll entry for each caller at the question, appended.
    void AddPolls(std::vector<pollfd>& polls) const;
    // Milliseconds until the next caller's time is up (-1: none waiting).
    int TimeoutMs() const;
    // After the poll (polls[first...] the entries AddPolls appended): the
    // callers who answered, and those added without the question. Callers
    // who hung up, ran out of time or gave no name are closed and logged.
    std::vector<Caller> Ready(const std::vector<pollfd>& polls, size_t first);
    // Lets every waiting caller go (doorhost is ending).
    void CloseAll();
    size_t Waiting() const { return waiting_.size(); }

private:
    struct Asked {
        int connection = -1;
        std::string peer, source;
        uint64_t deadlineMs = 0;  // on the clock
        NameReader reader;
        telnet_t* telnet = nullptr;  // the protocol, when the line is telnet
        std::string typed;           // data bytes the protocol gave
        ~Asked();
    };
    // Sends text to the caller (through the protocol on a telnet line).
    static void Say(Asked& a, const std::string& text);
    // Reads what the caller sent; true when the caller is finished with the
    // question one way or another.
    bool Read(Asked& a);
    void LetGo(Asked& a, const std::string& why, const std::string& toCaller);

    Settings settings_;
    platform::Clock& clock_;
    std::vector<std::unique_ptr<Asked>> waiting_;
    SourceCount sources_;  // the callers at the question, by source
    std::vector<Caller> ready_;
};

}  // namespace doorhost
