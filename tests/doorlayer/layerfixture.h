// The door layer in one process: a headless screen, a fake clock, a scripted
// local keyboard and a drop file in a scratch directory, with the program's
// exit turned into an exception the test can catch.
#pragma once

#include <gtest/gtest.h>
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
#include "platform/terminal/screen.h"
#include "tests/support/scriptedkeys.h"
#include "doorlayer/state.h"

namespace doortest {

// Thrown by the exit interceptor in place of ending the process.
struct ProgramExit {
    int code;
};

class LayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        dir_ = fs::temp_directory_path() /
               ("doorlayer-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        oldDir_ = fs::current_path();
        fs::current_path(dir_);

        clock.Set({2026, 12, 22, 2, 10, 0, 30, 0});
        doorlayer::devices = {};
        doorlayer::devices.screen = &screen;
        doorlayer::devices.clock = &clock;
        doorlayer::devices.localKeys = {&keys};

        // Every unit's start values; then what differs here.
        doorlayer::StartDoorLayer();
        doorlayer::state.files.Config.SetStatusBarForeground(14);
        doorlayer::state.files.Config.SetStatusBarBackground(1);
        doorlayer::state.files.Config.SetPopupForeground(15);
        doorlayer::state.files.Config.SetPopupBackground(4);
        doorlayer::state.files.Config.SetInactivityTimeout(300);
        doorlayer::state.files.QuietBell = true;

        doorlayer::SetHangupSignalled(false);
        doorlayer::devices.line = nullptr;

        // A caller: local call, ANSI, 60 minutes.
        common::UserRecord user;
        user.SetName("Ada Tester");
        user.SetLocation("Springfield");
        user.SetSecurity(100);
        user.SetAttribute2(8 | 2);
        user.SetTimeUsed(5);
        doorlayer::state.files.ExitInfo.SetUserInfo(user);
        doorlayer::state.files.ExitInfo.SetTimeLeft(60);
        doorlayer::state.call.MinutesLeft = 60;
        doorlayer::state.call.MinutesUsed = 5;
        WriteDropFile();

        platform::SetExitInterceptor([](int code) { throw ProgramExit{code}; });
    }

    void TearDown() override {
        platform::SetExitInterceptor(nullptr);
        doorlayer::devices.line = nullptr;
        doorlayer::state.port.LocalMode = true;
        doorlayer::devices = {};
        std::filesystem::current_path(oldDir_);
        std::filesystem::remove_all(dir_);
    }

    // The drop file as the BBS left it: the in-memory record.
    void WriteDropFile() {
        std::ofstream out(dir_ / "EXITINFO.BBS", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(doorlayer::state.files.ExitInfo.data()), doorlayer::ExitInfoRecord::kSize);
    }
    doorlayer::ExitInfoRecord ReadDropFile() const {
        doorlayer::ExitInfoRecord record;
        std::ifstream in(dir_ / "EXITINFO.BBS", std::ios::binary);
        in.read(reinterpret_cast<char*>(record.data()), doorlayer::ExitInfoRecord::kSize);
        return record;
    }

    void SetUser(void (*change)(common::UserRecord&)) {
        common::UserRecord user = doorlayer::state.files.ExitInfo.UserInfo();
        change(user);
        doorlayer::state.files.ExitInfo.SetUserInfo(user);
    }

    // A screen row (from 1), trailing blanks removed; or a part of it.
    std::string Row(int row) const {
        std::string text;
        for (int col = 0; col < 80; ++col) text += static_cast<char>(screen.At(row - 1, col).ch);
        return text.substr(0, text.find_last_not_of(' ') + 1);
    }
    std::string Text(int row, int col, int length) const {
        std::string text;
        for (int c = col; c < col + length; ++c) text += static_cast<char>(screen.At(row - 1, c - 1).ch);
        return text;
    }
    uint8_t Attr(int row, int col) const { return screen.At(row - 1, col - 1).attr; }
    // True when every cell of the stretch has the attribute.
    bool AllAttr(int row, int col, int length, uint8_t attr) const {
        for (int c = col; c < col + length; ++c)
            if (Attr(row, c) != attr) return false;
        return true;
    }

    // Runs what must end the program; the exit code, or -1 when it returned.
    template <typename F>
    int ExitCodeOf(F&& f) {
        try {
            f();
        } catch (const ProgramExit& e) {
            return e.code;
        }
        return -1;
    }

    platform::TextScreen screen;
    platform::FakeClock clock;
    platform::ScriptedKeys keys;

private:
    std::filesystem::path dir_, oldDir_;
};

}  // namespace doortest
