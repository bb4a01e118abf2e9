#include "doorlayer/line/port.h"

#include <algorithm>
#include <array>
#include <vector>

#include "doorlayer/devices.h"
#include "doorlayer/files/exitinfo.h"
#include "doorlayer/line/input.h"
#include "doorlayer/line/output.h"
#include "doorlayer/files/systemfiles.h"
#include "platform/line/linefactory.h"
#include "platform/terminal/consoletext.h"
#include "platform/exit.h"
#include "doorlayer/state.h"

namespace doorlayer {

namespace {

// The driver's answer to "start the driver" when it is present.
constexpr uint8_t kFlowControlAll = 0xFB;
// The receive poll asks the status this often before it gives up; a line
// with a descriptor sleeps in poll for about as long instead.
constexpr uint32_t kReceivePolls = 55000;
constexpr int kReceiveWaitMs = 55;
constexpr int kStuckSliceMs = 5;
// The status of an idle line: nothing waiting, output empty, no carrier.
constexpr uint16_t kIdleStatus = platform::Line::kOutputEmpty;

}  // namespace

void StartPortLayer() {
    state.port.LocalMode = true;
    state.port.PortNumber = 0;
}

uint8_t SpeedParameter(uint16_t speed) {
    switch (speed) {
        case 300: return 0x43;
        case 600: return 0x63;
        case 1200: return 0x83;
        case 2400: return 0xA3;
        case 4800: return 0xC3;
        case 9600: return 0xE3;
        case 19200: return 0x03;
        case 38400: return 0x23;
        default: return kUnknownSpeedParameter;
    }
}

void StartPort(uint32_t speed) {
    if (speed == 0) {
        state.port.LocalMode = true;
        // A BBS that handed over a line for a local call: the sysop learns
        // why the caller there sees nothing.
        platform::ReportUnusedLine(devices.unusedLineNotice);
        return;
    }
    state.port.LocalMode = false;
    state.port.PortNumber = static_cast<uint8_t>(state.files.Modem.ComPort() - 1);
    if (InitDriver() == 0) {
        common::ShortString report;
        report += '\x07';
        report += "\xFE Fossil driver not found or not compatible";
        WriteLocalLine(report);
        PresentScreen();
        // There is no line to speak of: nothing else may try to use it.
        state.port.LocalMode = true;
        // The local screen may be the terminal's alternate screen, which goes
        // at exit: give the terminal back and leave the line on the console too.
        platform::RunExitRestorers();
        platform::ConsoleWriteLine(report.view().substr(1));
        platform::ExitProgram(state.files.ExitCode);
    }
    // A line whose caller hung up before the door started is there, without
    // a carrier: the first carrier test ends the call as a hang-up does (the
    // drop file written back). The sysop is told what happened, on the
    // local screen and, after the door's last output, on the console.
    if (devices.line->CallerGone()) {
        const char* gone = "\xFE The caller hung up before the door started";
        WriteLocalLine(common::ShortString("\x07") + gone);
        PresentScreen();
        platform::AddClosingErrorLine(platform::ConsoleEncode(gone));
    }
    // A send that waits for room comes back for the sysop's keys.
    std::vector<int> keyDescriptors;
    for (platform::KeySource* keys : devices.localKeys)
        if (keys) keyDescriptors.push_back(keys->PollDescriptor());
    devices.line->WakeOnKeys(keyDescriptors);
    SetSpeed(static_cast<uint16_t>(speed & 0xFFFF));
}

uint8_t InitDriver() {
    if (!devices.line) return 0;
    uint8_t highest = devices.line->Start();
    if (highest != 0) devices.line->SetFlowControl(kFlowControlAll);
    return highest;
}

bool SpeedInTable(uint16_t speed) { return SpeedParameter(speed) != kUnknownSpeedParameter || speed == 1200; }

void SetSpeed(uint16_t speed) {
    if (!devices.line) return;
    const uint8_t parameter = SpeedParameter(speed);
    // A speed outside the table is sent as 1200 bps; a line with a real
    // speed keeps the one the BBS set instead of slowing a modern call down.
    if (SpeedInTable(speed))
        devices.line->SetParameters(parameter);
    else
        devices.line->SetParametersKeepingSpeed(parameter);
}


size_t SendChars(const uint8_t* data, size_t size, uint16_t& status) {
    status = 0;
    // No driver: the carrier test after the first byte ends the call.
    if (!devices.line) return size > 0 ? 1 : 0;
    return devices.line->SendRun(data, size, status);
}

bool ReadChar(uint8_t& character) {
    character = 0;
    int fd = LineDescriptor();
    if (fd < 0) {
        // A line that can only be asked: ask as often as the driver would be.
        for (uint32_t polls = 0; polls < kReceivePolls; ++polls) {
            if (CharReady()) {
                character = devices.line->Receive();
                return true;
            }
        }
        return false;
    }
    platform::Clock* clock = devices.clock;
    uint64_t until = clock ? clock->Milliseconds() + kReceiveWaitMs : 0;
    // Once the descriptor has woken the poll without giving a byte (the line
    // has not taken it in yet), it would wake it again at once: the rest of
    // the time is slept in short slices instead.
    bool watchLine = true;
    for (;;) {
        if (CharReady()) {
            character = devices.line->Receive();
            return true;
        }
        if (!clock || HangupSignalled() || !Carrier()) return false;
        uint64_t now = clock->Milliseconds();
        if (now >= until) return false;
        int timeout = static_cast<int>(until - now);
        if (!watchLine) timeout = std::min(timeout, kStuckSliceMs);
        std::array<int, 2> fds = {watchLine ? fd : -1, HangupDescriptor()};
        if (clock->WaitReadable(fds, timeout)) watchLine = false;
    }
}

uint16_t LineStatus() {
    ++state.port.statusQuestions;
    if (state.port.LocalMode || !devices.line) return kIdleStatus;
    return devices.line->Status();
}

bool Carrier() {
    if (state.port.LocalMode || !devices.line || HangupSignalled()) return false;
    ++state.port.statusQuestions;
    return (devices.line->Status() & platform::Line::kCarrierDetect) != 0;
}

bool CharReady() {
    if (state.port.LocalMode) return false;
    return (LineStatus() & platform::Line::kDataWaiting) != 0;
}

bool OutputEmpty() {
    if (state.port.LocalMode) return true;
    return (LineStatus() & platform::Line::kOutputEmpty) != 0;
}

void SetDtr(bool raise) {
    if (devices.line) devices.line->SetDtr(raise);
}

void PurgeOutput() {
    if (devices.line) devices.line->PurgeOutput();
}

void StopDriver() {
    if (devices.line) devices.line->Stop();
}

void DrainLine() {
    if (!state.port.LocalMode && devices.line) devices.line->Drain();
}

bool CallIsRemote() {
    const bool local = state.call.callModes.empty() ? state.port.LocalMode : state.call.callModes.front();
    return !local && devices.line != nullptr;
}

void PushLine() {
    if (!CallIsRemote()) return;
    devices.line->Push();
    // A picture whose sending a key cut short: the sysop's keys act first.
    if (devices.line->SendCut()) ServeKeysDuringOutput();
}

int LineDescriptor() {
    if (state.port.LocalMode || !devices.line) return -1;
    return devices.line->PollDescriptor();
}

void ShutdownPort() {
    if (state.port.LocalMode) return;
    DrainLine();
    // A line that still holds output after the drain is looked at again
    // every few milliseconds, sleeping in between.
    while (!OutputEmpty() && Carrier()) {
        if (devices.clock) devices.clock->Delay(5);
    }
    if (devices.clock) devices.clock->Delay(200);
    StopDriver();
}

}  // namespace doorlayer
