// The caller on a serial device through termios (tty:DEVICE, or a serial
// descriptor handed over in DOOR32.SYS): 8N1 raw, the speed of the line
// parameters, RTS/CTS and XON/XOFF as the flow-control call asks, carrier
// from DCD, DTR raised and lowered for real. The termios found is put back
// at every exit; HUPCL is left as it was found.
#pragma once

#include <termios.h>

#include <functional>
#include <string>

#include "platform/line/descriptorline.h"

namespace platform {

class TtyLine : public DescriptorLine {
public:
    // A device the line opens itself; the name is asked for when the line
    // starts (the default device depends on the BBS's port number).
    TtyLine(std::function<std::string()> device, int wakeFd);
    // A descriptor the BBS handed over, already open.
    TtyLine(int fd, int wakeFd);
    ~TtyLine() override;

    uint8_t Start() override;
    void SetParameters(uint8_t parameterByte) override;
    void SetParametersKeepingSpeed(uint8_t parameterByte) override;
    void SetFlowControl(uint8_t mask) override;
    void Stop() override;
    void SetDtr(bool raise) override;
    // The transmit buffer and the device's own output queue (tcflush): both
    // count for the output-empty bit, so both are thrown away.
    void PurgeOutput() override;

    // The speed in bits per second of a parameter byte's bits 7 to 5.
    static unsigned SpeedOfParameter(uint8_t parameterByte);
    bool HasModemLines() const { return hasModemLines_; }

protected:
    bool ModemCarrier() override;
    bool DeviceOutputEmpty() override { return deviceOutputEmpty_; }
    // The modem-control ioctls (TIOCMGET, TIOCMBIS, TIOCMBIC), so that a
    // test can see the DTR calls on a device that has no modem lines.
    virtual int ModemControl(unsigned long request, int* bits);
    // Bytes in the device's own output queue (TIOCOUTQ), or -1; and
    // throwing them away (tcflush), so that a test can stand in for a port
    // whose queue fills (a pseudo-terminal's never does).
    virtual int DeviceQueued();
    virtual void FlushDevice();

private:
    // Sets current_ on the device; false when the device refuses it.
    bool Apply();
    void Restore();

    std::function<std::string()> deviceName_;
    int fd_ = -1;
    bool ownsFd_ = false;
    termios found_{};
    termios current_{};
    bool haveFound_ = false;
    int restorer_ = 0;
    bool hasModemLines_ = false;
    bool dcdSeen_ = false;
    bool deviceOutputEmpty_ = true;
};

// Standard input and output are the line (stdio). A terminal there is put
// in raw mode and restored on every exit path.
class StdioLine : public DescriptorLine {
public:
    explicit StdioLine(int wakeFd) : DescriptorLine(wakeFd) {}
    ~StdioLine() override;

    uint8_t Start() override;
    void SetParameters(uint8_t) override {}
    void SetFlowControl(uint8_t) override {}
    void Stop() override;
    // Lowering DTR hangs up a socket (a BBS that hands the caller over as
    // standard input and output); a terminal or pipe has nothing to drop.
    void SetDtr(bool raise) override;

private:
    void Restore();

    termios found_{};
    bool haveFound_ = false;
    int restorer_ = 0;
};

}  // namespace platform
