/*
 * Puts a serial device or standard input into raw mode, hands the descriptors to DescriptorLine
 * for the traffic, and puts the found termios back on the way out. Start saves what it found,
 * registers Restore with the exit restorers and only then changes the mode. On a serial device,
 * later changes of speed, format or flow control edit current_ and reach the device through Apply.
 * haveFound_ marks the time between saving and restoring: outside it Restore does nothing, and
 * Apply reports success without touching the device.
 */
#include "platform/line/ttyline.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/exit.h"

namespace platform {

namespace {

// The default case serves 38400, the only speed SpeedOfParameter can return that has no case of
// its own.
speed_t TermiosSpeed(unsigned bps) {
    switch (bps) {
        case 300: return B300;
        case 600: return B600;
        case 1200: return B1200;
        case 2400: return B2400;
        case 4800: return B4800;
        case 9600: return B9600;
        case 19200: return B19200;
        default: return B38400;
    }
}

// 8 data bits, no parity, one stop bit, no processing of any byte.
void MakeRaw(termios& t) {
    // HUPCL makes the last close drop DTR. It is read before the mask below clears it and is put
    // back as found.
    const tcflag_t hangUpOnClose = t.c_cflag & HUPCL;
    cfmakeraw(&t);
    t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | HUPCL);
    // CLOCAL makes the driver ignore the modem status lines, so a fall of DCD brings no hangup
    // from it; ModemCarrier watches DCD instead.
    t.c_cflag |= CS8 | CREAD | CLOCAL | hangUpOnClose;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

}  // namespace

TtyLine::TtyLine(std::function<std::string()> device, int wakeFd)
    : DescriptorLine(wakeFd), deviceName_(std::move(device)) {}

TtyLine::TtyLine(int fd, int wakeFd) : DescriptorLine(wakeFd), fd_(fd) {}

TtyLine::~TtyLine() {
    Restore();
    if (ownsFd_ && fd_ >= 0) close(fd_);
}

// The top three bits index the table: E3h >> 5 is 7, so 9600; 03h gives 0, so 19200; 23h gives 1,
// so 38400. Three bits cannot pass the end of the eight entries.
unsigned TtyLine::SpeedOfParameter(uint8_t parameterByte) {
    static constexpr unsigned kSpeeds[8] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};
    return kSpeeds[parameterByte >> 5];
}

uint8_t TtyLine::Start() {
    std::string name;
    if (deviceName_) {
        name = deviceName_();
        // No O_NONBLOCK would wait for carrier in open; this description is
        // the door's own, so it keeps the flag.
        fd_ = open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) {
            ReportLineProblem("cannot open " + name + " (" + std::strerror(errno) + ")");
            return 0;
        }
        ownsFd_ = true;
    } else {
        name = "descriptor " + std::to_string(fd_);
        if (!DescriptorOpen(fd_)) {
            ReportLineProblem(name + " is not open");
            return 0;
        }
        SetCloseOnExec(fd_);
    }
    if (tcgetattr(fd_, &found_) != 0) {
        ReportLineProblem(name + " is not a serial device (" + std::strerror(errno) + ")");
        return 0;
    }
    // Set before the restorer is added and before the mode changes, so that an exit or a refusal
    // from here on finds settings to put back.
    haveFound_ = true;
    restorer_ = AddExitRestorer([this] { Restore(); });
    current_ = found_;
    MakeRaw(current_);
    // A device left in its cooked mode would change the caller's bytes.
    if (!Apply()) {
        ReportLineProblem("cannot set the mode of " + name + " (" + std::strerror(errno) + ")");
        // This also takes the restorer off again. A descriptor opened above stays in fd_ with
        // ownsFd_ set, for Stop or the destructor to close.
        Restore();
        return 0;
    }
    int bits = 0;
    hasModemLines_ = ModemControl(TIOCMGET, &bits) == 0;
    // Carrier present at the start counts as seen, so the first fall of DCD is already a loss.
    dcdSeen_ = hasModemLines_ && (bits & TIOCM_CAR) != 0;
    UseDescriptors(fd_, fd_);
    return kHighestService;
}

bool TtyLine::Apply() {
    if (fd_ < 0 || !haveFound_) return true;
    return tcsetattr(fd_, TCSANOW, &current_) == 0;
}

void TtyLine::Restore() {
    if (!haveFound_) return;
    // Cleared first, so that only one of Stop, the destructor and the exit restorer does the work.
    haveFound_ = false;
    tcsetattr(fd_, TCSANOW, &found_);
    if (restorer_ != 0) {
        RemoveExitRestorer(restorer_);
        restorer_ = 0;
    }
}

void TtyLine::SetParameters(uint8_t parameterByte) {
    speed_t speed = TermiosSpeed(SpeedOfParameter(parameterByte));
    // These two calls change only current_; the device gets speed and format together in the one
    // Apply of SetParametersKeepingSpeed.
    cfsetispeed(&current_, speed);
    cfsetospeed(&current_, speed);
    SetParametersKeepingSpeed(parameterByte);
}

void TtyLine::SetParametersKeepingSpeed(uint8_t) {
    // The door always asks for 8N1 (the low bits 03h).
    current_.c_cflag &= ~(CSIZE | PARENB | CSTOPB);
    current_.c_cflag |= CS8;
    if (!Apply()) ReportLineProblem(std::string("the serial device refused its speed or format (") + std::strerror(errno) + ")");
}

// Each call replaces the earlier choice: all flow control is cleared, then the mask's bits are
// added. 01h lets a received XOFF hold our output, 08h lets the driver send XOFF when its input
// fills, 02h is RTS/CTS. So 09h is XON/XOFF both ways and 00h is none.
void TtyLine::SetFlowControl(uint8_t mask) {
    current_.c_iflag &= ~(IXON | IXOFF | IXANY);
    current_.c_cflag &= ~CRTSCTS;
    if (mask & 0x01) current_.c_iflag |= IXON;
    if (mask & 0x08) current_.c_iflag |= IXOFF;
    if (mask & 0x02) current_.c_cflag |= CRTSCTS;
    if (!Apply()) ReportLineProblem(std::string("the serial device refused its flow control (") + std::strerror(errno) + ")");
}

void TtyLine::Stop() {
    Restore();
    // Only a device opened by Start is closed; a descriptor handed over stays open. The -1 keeps
    // the destructor from closing the number again, when it may already belong to another file.
    if (ownsFd_ && fd_ >= 0) {
        close(fd_);
        fd_ = -1;
        ownsFd_ = false;
        UseDescriptors(-1, -1);
    }
}

void TtyLine::SetDtr(bool raise) {
    int bits = TIOCM_DTR;
    ModemControl(raise ? TIOCMBIS : TIOCMBIC, &bits);
}

void TtyLine::PurgeOutput() {
    DescriptorLine::PurgeOutput();
    if (fd_ >= 0 && haveFound_) FlushDevice();
    // ModemCarrier refreshes this flag only when it next runs; until then it would still tell of
    // the bytes just thrown away.
    deviceOutputEmpty_ = true;
}

int TtyLine::DeviceQueued() {
    int queued = 0;
    return ioctl(fd_, TIOCOUTQ, &queued) == 0 ? queued : -1;
}

void TtyLine::FlushDevice() { tcflush(fd_, TCOFLUSH); }

int TtyLine::ModemControl(unsigned long request, int* bits) { return ioctl(fd_, request, bits); }

bool TtyLine::ModemCarrier() {
    // A device that cannot tell its queue (-1) counts as empty, so waiting for empty output cannot
    // hang on it.
    deviceOutputEmpty_ = DeviceQueued() <= 0;
    // A device without modem lines, or one that has never shown DCD (an
    // adapter that does not report it), has carrier until it hangs up.
    if (!hasModemLines_) return true;
    int bits = 0;
    if (ModemControl(TIOCMGET, &bits) != 0) return true;
    if (bits & TIOCM_CAR) {
        dcdSeen_ = true;
        return true;
    }
    // Low DCD is a loss only after it was once high.
    return !dcdSeen_;
}

StdioLine::~StdioLine() { Restore(); }

uint8_t StdioLine::Start() {
    if (!DescriptorOpen(0) || !DescriptorOpen(1)) {
        ReportLineProblem("standard input or output is not open");
        return 0;
    }
    // Only a terminal is changed. For a pipe or socket haveFound_ stays false, and Restore has
    // nothing to do.
    if (isatty(0) && tcgetattr(0, &found_) == 0) {
        haveFound_ = true;
        restorer_ = AddExitRestorer([this] { Restore(); });
        termios raw = found_;
        MakeRaw(raw);
        tcsetattr(0, TCSANOW, &raw);
    }
    struct stat st {};
    // A pipe as standard output must not end the door with SIGPIPE when the
    // caller goes; the failed write is the lost carrier.
    if (fstat(1, &st) == 0 && !S_ISSOCK(st.st_mode)) signal(SIGPIPE, SIG_IGN);
    UseDescriptors(0, 1);
    return kHighestService;
}

void StdioLine::Restore() {
    if (!haveFound_) return;
    haveFound_ = false;
    tcsetattr(0, TCSANOW, &found_);
    if (restorer_ != 0) {
        RemoveExitRestorer(restorer_);
        restorer_ = 0;
    }
}

void StdioLine::Stop() { Restore(); }

void StdioLine::SetDtr(bool raise) {
    if (raise || CarrierLost()) return;
    struct stat st {};
    if (fstat(1, &st) == 0 && S_ISSOCK(st.st_mode)) {
        // shutdown ends the connection for every process that shares the socket; close would give
        // up only this descriptor.
        shutdown(1, SHUT_RDWR);
        LoseCarrier();
    }
}

}  // namespace platform
