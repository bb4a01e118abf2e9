/*
 * Turns the DOOR_LINE setting into a Line in two steps: the text is parsed into a LineSpec, and
 * MakeLine builds the class that the spec's kind selects. A setting that cannot be used is carried
 * along as a spec of kind Missing with its problem text, so it ends in a MissingLine and
 * MakeLine's caller still gets an object. The parsers take the file's contents as text or through
 * a callback, which keeps them apart from the environment and the disk; LineSpecFromEnvironment
 * joins the two. For a local call the same spec feeds UnusedLineNotice, whose text goes to
 * ReportUnusedLine.
 */
#include "platform/line/linefactory.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/exit.h"
#include "platform/files/files.h"
#include "platform/terminal/consoletext.h"
#include "platform/line/descriptorline.h"
#include "platform/line/socketline.h"
#include "platform/line/ttyline.h"

namespace platform {

namespace {

// A descriptor number: digits only, within int.
bool ParseDescriptor(std::string_view text, int& fd) {
    // Nine digits give at most 999999999, which fits a 32-bit int, so the loop needs no overflow
    // check. A sign is refused like any other non-digit.
    if (text.empty() || text.size() > 9) return false;
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    // Written only after the whole text has passed, so a failure leaves the caller's value as it
    // was.
    fd = static_cast<int>(value);
    return true;
}

// The result is a view into the same text, not a copy. A carriage return is cut at the end only,
// so "2\r" from a CR LF file becomes "2".
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// A line of the file as the problem shows it: short, cut with "...".
std::string Echo(std::string_view line) {
    if (line.size() <= kDoor32EchoLimit) return std::string(line);
    return std::string(line.substr(0, kDoor32EchoLimit)) + "...";
}

LineSpec Missing(std::string problem) {
    LineSpec spec;
    spec.problem = std::move(problem);
    return spec;
}

}  // namespace

std::string DefaultSerialDevice(unsigned portNumber) { return "/dev/ttyS" + std::to_string(portNumber); }

LineSpec ParseDoor32(std::string_view contents) {
    std::string_view lines[2];
    for (auto& line : lines) {
        size_t end = contents.find('\n');
        line = Trim(contents.substr(0, end));
        // Without a newline the rest of the text is the line and nothing remains, so a file of one
        // line leaves the second empty and the handle is refused. "2\r\n7\r\n" gives "2" and "7":
        // telnet on descriptor 7.
        contents = end == std::string_view::npos ? std::string_view() : contents.substr(end + 1);
    }
    int type = -1, handle = -1;
    if (!ParseDescriptor(lines[0], type)) return Missing("DOOR32.SYS: comm type '" + Echo(lines[0]) + "' is not a number");
    // Tested before the handle, so a local call is reported as one whatever the second line holds.
    if (type == 0) return Missing("DOOR32.SYS: comm type 0 is a local call, there is no line");
    if (type != 1 && type != 2) return Missing("DOOR32.SYS: comm type " + std::to_string(type) + " is not known");
    if (!ParseDescriptor(lines[1], handle))
        return Missing("DOOR32.SYS: comm handle '" + Echo(lines[1]) + "' is not a descriptor number");
    LineSpec spec;
    spec.kind = type == 2 ? LineSpec::Kind::Telnet : LineSpec::Kind::TtyDescriptor;
    spec.fd = handle;
    spec.named = std::string("DOOR32.SYS's ") + (type == 2 ? "telnet" : "serial") + " line on descriptor " +
                 std::to_string(handle);
    return spec;
}

std::optional<std::string> ReadDoor32Start(std::string_view name) {
    DosFile file;
    if (file.Open(name, mode::kRead | mode::kDenyNone) != kNoError) return std::nullopt;
    std::string contents(kDoor32ReadLimit, '\0');
    size_t have = 0;
    // A read may give fewer bytes than asked for, so reading goes on until the limit or a read of
    // 0 bytes.
    while (have < contents.size()) {
        size_t got = 0;
        if (file.Read(contents.data() + have, contents.size() - have, &got) != kNoError) return std::nullopt;
        if (got == 0) break;
        have += got;
    }
    // Drops the unused NULs: Trim does not remove them, and a last line of "7" followed by them
    // would not parse as a number.
    contents.resize(have);
    return contents;
}

namespace {

LineSpec ParseSetting(std::optional<std::string_view> value,
                      const std::function<std::optional<std::string>()>& door32Text) {
    LineSpec spec;
    if (!value) {
        spec.kind = LineSpec::Kind::Tty;
        return spec;
    }
    std::string_view v = *value;
    auto withFd = [&](std::string_view rest, LineSpec::Kind kind) {
        LineSpec s;
        if (!ParseDescriptor(rest, s.fd)) return Missing("'" + std::string(v) + "': the descriptor must be a number");
        s.kind = kind;
        return s;
    };
    if (v.starts_with("telnet:")) return withFd(v.substr(7), LineSpec::Kind::Telnet);
    if (v.starts_with("socket:")) return withFd(v.substr(7), LineSpec::Kind::Socket);
    if (v.starts_with("tty:")) {
        // An empty device means the default port to MakeLine, so it is refused here rather than
        // passed on.
        if (v.size() == 4) return Missing("'tty:' names no device");
        spec.kind = LineSpec::Kind::Tty;
        spec.device = std::string(v.substr(4));
        return spec;
    }
    if (v == "stdio") {
        spec.kind = LineSpec::Kind::Stdio;
        return spec;
    }
    if (v == "door32") {
        std::optional<std::string> text = door32Text ? door32Text() : std::nullopt;
        if (!text) return Missing("door32: there is no DOOR32.SYS in the current directory");
        return ParseDoor32(*text);
    }
    return Missing("'" + std::string(v) + "' is not telnet:N, socket:N, tty:DEVICE, stdio or door32");
}

}  // namespace

LineSpec ParseLineSpec(std::optional<std::string_view> value,
                       const std::function<std::optional<std::string>()>& door32Text) {
    LineSpec spec = ParseSetting(value, door32Text);
    // DOOR32.SYS's own wording is kept when ParseDoor32 has set it; otherwise the setting is
    // quoted, as in "DOOR_LINE=telnet:3".
    if (spec.kind == LineSpec::Kind::Missing || !value)
        spec.named.clear();
    else if (spec.named.empty())
        spec.named = "DOOR_LINE=" + std::string(*value);
    return spec;
}

std::string UnusedLineNotice(const LineSpec& spec) {
    if (spec.named.empty()) return {};
    return spec.named + " is for a remote call, but EXITINFO.BBS says a local one (0 BPS): the line is not used";
}

void ReportUnusedLine(const std::string& notice) {
    if (notice.empty()) return;
    // The space after \xFE ends the hex escape; a D directly behind it would be read as another
    // digit.
    const std::string line = ConsoleEncode("\xFE DOOR_LINE: ") + ConsoleSafeText(notice);
    if (isatty(STDERR_FILENO)) {
        AddClosingErrorLine(line);
        return;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

std::unique_ptr<Line> MakeLine(const LineSpec& spec, int wakeFd, std::function<unsigned()> portNumber) {
    switch (spec.kind) {
        case LineSpec::Kind::Telnet: return std::make_unique<TelnetLine>(spec.fd, wakeFd);
        case LineSpec::Kind::Socket: return std::make_unique<SocketLine>(spec.fd, wakeFd);
        case LineSpec::Kind::TtyDescriptor: return std::make_unique<TtyLine>(spec.fd, wakeFd);
        case LineSpec::Kind::Stdio: return std::make_unique<StdioLine>(wakeFd);
        case LineSpec::Kind::Tty: {
            std::string device = spec.device;
            // Captures copies, since the line may call this after spec and the parameters are
            // gone. A named device wins and the port is not asked for; without a portNumber
            // function the port is 0.
            auto name = [device, portNumber] {
                return !device.empty() ? device : DefaultSerialDevice(portNumber ? portNumber() : 0);
            };
            return std::make_unique<TtyLine>(name, wakeFd);
        }
        case LineSpec::Kind::Missing: break;
    }
    return std::make_unique<MissingLine>(spec.problem);
}

LineSpec LineSpecFromEnvironment() {
    const char* value = std::getenv("DOOR_LINE");
    std::optional<std::string_view> setting;
    // An empty variable counts as unset. The view points into the environment's own storage, and
    // the parser copies what it keeps into the spec.
    if (value != nullptr && *value != '\0') setting = value;
    auto door32 = [] { return ReadDoor32Start("DOOR32.SYS"); };
    return ParseLineSpec(setting, door32);
}

std::unique_ptr<Line> MakeLine(int wakeFd, std::function<unsigned()> portNumber) {
    return MakeLine(LineSpecFromEnvironment(), wakeFd, std::move(portNumber));
}

}  // namespace platform
