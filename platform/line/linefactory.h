// Makes the caller's line from DOOR_LINE: telnet:N, socket:N, tty:DEVICE,
// stdio, door32 (DOOR32.SYS in the current directory), or unset for the
// serial port of the BBS's configuration. A setting that does not parse
// gives a line that reports the problem when it is started (a remote call
// only) and answers that there is no driver.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/line/line.h"

namespace platform {

struct LineSpec {
    enum class Kind { Telnet, Socket, Tty, TtyDescriptor, Stdio, Missing };
    Kind kind = Kind::Missing;
    int fd = -1;               // Telnet, Socket, TtyDescriptor
    std::string device;        // Tty; empty: the default device of the port
    std::string problem;       // Missing: what was wrong
    // The line DOOR_LINE named, as the sysop reads it ("telnet:3", "DOOR32.SYS's
    // telnet line on descriptor 7"); empty when it is unset or names none.
    std::string named;
};

// DOOR_LINE's value, or nullopt when it is unset. door32 is read from
// door32Text, the contents of DOOR32.SYS (nullopt: there is none).
LineSpec ParseLineSpec(std::optional<std::string_view> value,
                       const std::function<std::optional<std::string>()>& door32Text);
// The comm type and handle of DOOR32.SYS's first two lines as a line. What
// the problem repeats of a line is cut to kDoor32EchoLimit characters.
LineSpec ParseDoor32(std::string_view contents);
constexpr size_t kDoor32EchoLimit = 20;
// DOOR32.SYS's first two lines are a short number each: the file is read
// this far and no further, however long it is.
constexpr size_t kDoor32ReadLimit = 256;
// The start of the file name (looked up as DOS names are) up to
// kDoor32ReadLimit bytes; nullopt when it does not open or read.
std::optional<std::string> ReadDoor32Start(std::string_view name);
// The line DOOR_LINE names for this process (DOOR32.SYS in the current
// directory for door32).
LineSpec LineSpecFromEnvironment();
// The line on standard error for a local call (0 BPS in the drop file) when
// DOOR_LINE named a line: why that line is not used. Empty when it named none.
std::string UnusedLineNotice(const LineSpec& spec);
// Writes such a notice: at once, or at the end of the program when standard
// error is a terminal that the local screen may be drawn on.
void ReportUnusedLine(const std::string& notice);

// The serial device of a port counted from 0: /dev/ttyS<port>.
std::string DefaultSerialDevice(unsigned portNumber);

// The line for DOOR_LINE as this process has it. wakeFd ends the line's
// waits (the door's hang-up descriptor); portNumber gives the port of the
// BBS's configuration when the line starts.
std::unique_ptr<Line> MakeLine(int wakeFd, std::function<unsigned()> portNumber);
std::unique_ptr<Line> MakeLine(const LineSpec& spec, int wakeFd, std::function<unsigned()> portNumber);

}  // namespace platform
