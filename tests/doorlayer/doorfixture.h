// A door layer on fake devices: a headless screen, a fake clock, scripted
// local keys and a fake line, started as the door starts its layer, in a
// scratch directory that holds a drop file for the call's ending to write.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "doorlayer/call/callclock.h"
#include "doorlayer/screen/colours.h"
#include "doorlayer/devices.h"
#include "doorlayer/files/exitinfo.h"
#include "doorlayer/layer.h"
#include "doorlayer/screen/localscreen.h"
#include "doorlayer/line/port.h"
#include "doorlayer/screen/statusbar.h"
#include "doorlayer/files/systemfiles.h"
#include "platform/exit.h"
#include "tests/support/fakeclock.h"
#include "tests/support/fakeline.h"
#include "tests/support/scriptedkeys.h"
#include "platform/terminal/screen.h"
#include "doorlayer/state.h"

namespace doorlayer::testing {

// Thrown by the exit interceptor: the program would have ended with code.
struct ProgramEnded {
    int code;
};

// A test's bytes as a door text.
inline common::ShortString S(const std::string& text) { return common::ShortString(std::string_view(text)); }

inline platform::DosDateTime At(int weekday, int hour, int minute, int second) {
    platform::DosDateTime t;
    t.year = 2026;
    t.month = 12;
    t.day = 19 + weekday;  // 20 December 2026 is a Sunday
    t.dayOfWeek = static_cast<uint8_t>(weekday);
    t.hour = static_cast<uint8_t>(hour);
    t.minute = static_cast<uint8_t>(minute);
    t.second = static_cast<uint8_t>(second);
    return t;
}

class DoorLayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/doorio-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        previousDir_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
        std::ofstream(dir_ / "EXITINFO.BBS", std::ios::binary) << std::string(ExitInfoRecord::kSize, '\0');

        devices = Devices{};
        devices.screen = &screen;
        devices.clock = &clock;
        devices.localKeys = {&keys};
        clock.Set(At(2, 10, 0, 30));
        StartDoorLayer();
        state.files.Config.SetInactivityTimeout(300);
        devices.line = &line;
        SetHangupSignalled(false);
        platform::SetExitInterceptor([](int code) { throw ProgramEnded{code}; });
    }

    void TearDown() override {
        platform::SetExitInterceptor(nullptr);
        SetHangupSignalled(false);
        devices.line = nullptr;
        state.port.LocalMode = true;
        devices = Devices{};
        std::filesystem::current_path(previousDir_);
        std::filesystem::remove_all(dir_);
    }

    // A remote call on the fake line.
    void StartRemoteCall() {
        state.files.Modem.SetComPort(1);
        StartPort(2400);
        line.ClearSent();
    }

    // The text of a screen row counted from 1, trailing blanks removed.
    std::string Row(int row) const {
        std::string text;
        for (int col = 0; col < platform::TextScreen::kMaxColumns; ++col) text += char(screen.At(row - 1, col).ch);
        return text.substr(0, text.find_last_not_of(' ') + 1);
    }

    // The drop file as the call's ending wrote it.
    ExitInfoRecord WrittenExitInfo() const {
        ExitInfoRecord record;
        std::ifstream in(dir_ / "EXITINFO.BBS", std::ios::binary);
        in.read(reinterpret_cast<char*>(record.data()), ExitInfoRecord::kSize);
        return record;
    }

    platform::TextScreen screen;
    platform::FakeClock clock;
    platform::ScriptedKeys keys;
    platform::FakeLine line;

private:
    std::filesystem::path dir_;
    std::filesystem::path previousDir_;
};

// Runs body; true when it ended the program with code.
template <typename Body>
bool EndsProgramWith(int code, Body body) {
    try {
        body();
    } catch (const ProgramEnded& ended) {
        return ended.code == code;
    }
    return false;
}

}  // namespace doorlayer::testing
