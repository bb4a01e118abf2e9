// The text-file display on the door layer's fakes: a caller on a fake line
// whose keys can arrive when the door waits or once a text has been sent,
// a local keyboard that can do the same, and text files in the scratch
// directory.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "doorlayer/screen/colours.h"
#include "doorlayer/screen/localscreen.h"
#include "doorlayer/line/output.h"
#include "doorlayer/files/textfile.h"
#include "tests/doorlayer/doorfixture.h"
#include "doorlayer/state.h"

namespace textfile_test {

namespace fs = std::filesystem;

// The caller's line: besides what the fake line does, keys queued to arrive
// once the door has sent a given text, and a line that is slow to empty.
class CallerLine : public platform::FakeLine {
public:
    void After(const std::string& sent, const std::string& keys) { triggers_.push_back({sent, keys}); }
    // Once the text has been sent, the output-empty bit stays clear for this
    // many status calls (or until a purge); the keys arrive meanwhile.
    void SlowAfter(const std::string& sent, int statusCalls, const std::string& keys = "") {
        slowAfter_ = sent;
        slowCalls_ = statusCalls;
        slowKeys_ = keys;
    }
    // The bytes sent when the slow line had emptied; 0 before.
    size_t EmptiedAt() const { return emptiedAt_; }

    uint16_t Status() override {
        for (auto it = triggers_.begin(); it != triggers_.end(); ++it) {
            if (Sent().find(it->first) != std::string::npos) {
                Push(it->second);
                triggers_.erase(it);
                break;
            }
        }
        if (!slowAfter_.empty() && Sent().find(slowAfter_) != std::string::npos) {
            slowAfter_.clear();
            slowLeft_ = slowCalls_;
        }
        uint16_t status = FakeLine::Status();
        if (slowLeft_ > 0) {
            Push(slowKeys_);
            slowKeys_.clear();
            if (--slowLeft_ == 0) emptiedAt_ = Sent().size();
            status = static_cast<uint16_t>(status & ~kOutputEmpty);
        }
        return status;
    }
    void PurgeOutput() override {
        if (slowLeft_ > 0) emptiedAt_ = Sent().size();
        slowLeft_ = 0;
        FakeLine::PurgeOutput();
    }

private:
    std::vector<std::pair<std::string, std::string>> triggers_;
    std::string slowAfter_, slowKeys_;
    int slowCalls_ = 0, slowLeft_ = 0;
    size_t emptiedAt_ = 0;
};

// A local keyboard whose keys become waiting once a condition holds, and
// which can run something when a key is read (the sysop's hot key acting).
class LocalKeys : public platform::KeySource {
public:
    void Push(const std::string& keys, std::function<bool()> when = nullptr) {
        for (char c : keys) keys_.push_back({static_cast<uint8_t>(c), when});
    }
    std::function<void()> onRead;
    bool KeyWaiting() override { return !keys_.empty() && (!keys_.front().second || keys_.front().second()); }
    uint8_t ReadKey() override {
        if (keys_.empty()) return 0;
        uint8_t key = keys_.front().first;
        keys_.pop_front();
        if (onRead) {
            auto action = std::move(onRead);
            onRead = nullptr;
            action();
        }
        return key;
    }
    size_t Pending() const { return keys_.size(); }

private:
    std::deque<std::pair<uint8_t, std::function<bool()>>> keys_;
};

class TextFileTest : public doorlayer::testing::DoorLayerTest {
protected:
    void SetUp() override {
        DoorLayerTest::SetUp();
        doorlayer::devices.line = &caller;
        doorlayer::devices.localKeys = {&local};
        common::UserRecord user;
        user.SetName("Ada Lovelace");
        user.SetScreenLength(24);
        user.SetAttribute2(8 | 2);
        doorlayer::state.files.ExitInfo.SetUserInfo(user);
        doorlayer::state.screen.AnsiGraphics = true;
        doorlayer::state.screen.AvatarGraphics = false;
        doorlayer::state.call.MinutesLeft = 42;
        doorlayer::state.call.MinutesUsed = 7;
    }
    void TearDown() override {
        clock.OnWait(nullptr);
        DoorLayerTest::TearDown();
    }

    // A fresh start for the next case of a table: scratch directory, devices
    // and door layer as at the start of the test.
    void NextCase() {
        TearDown();
        clock.ClearLog();
        screen = platform::TextScreen();
        caller = CallerLine();
        local = LocalKeys();
        SetUp();
    }

    void RemoteCall() {
        doorlayer::state.files.Modem.SetComPort(1);
        doorlayer::StartPort(2400);
        caller.ClearSent();
    }
    void SetScreenLength(uint16_t length) {
        common::UserRecord user = doorlayer::state.files.ExitInfo.UserInfo();
        user.SetScreenLength(length);
        doorlayer::state.files.ExitInfo.SetUserInfo(user);
    }
    // Each wait of the door for a key brings the caller's next key.
    void CallerAnswers(const std::string& keys) {
        answers_ = keys;
        clock.OnWait([this] {
            // Waits for input only, not the delays of a drain.
            if (clock.Waits().size() == waitsSeen_) return;
            waitsSeen_ = clock.Waits().size();
            if (!answers_.empty() && caller.Pending() == 0) {
                caller.Push(answers_.substr(0, 1));
                answers_.erase(0, 1);
            }
        });
    }

    static void WriteText(const fs::path& path, const std::string& bytes) {
        if (path.has_parent_path()) fs::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    // "Line 01" CR LF ... up to count lines.
    static std::string Lines(int from, int to) {
        std::string text;
        for (int i = from; i <= to; ++i) {
            char line[32];
            std::snprintf(line, sizeof line, "Line %02d\r\n", i);
            text += line;
        }
        return text;
    }

    // The bytes of the page prompt for an ANSI caller, with the colour it
    // returns to (by default grey on black, the screen's colour in these tests).
    static std::string Prompt(const std::string& colourBack = "\x1b[0;37;40m") {
        std::string erase;
        for (int i = 0; i < 14; ++i) erase += "\b \b";
        return "\x1b[1;35;40mMore (Y/n/=) ?" + erase + colourBack;
    }
    static constexpr const char* kDefaultColour = "\x1b[0;36;40m";

    // The bytes shown on a fresh screen of their own, as the caller's
    // terminal shows what was sent.
    platform::TextScreen Rendered(const std::string& bytes) {
        platform::TextScreen fresh;
        platform::TextScreen* door = doorlayer::devices.screen;
        doorlayer::devices.screen = &fresh;
        doorlayer::ResetLocalInterpreter();
        doorlayer::InterpretLocalText(bytes);
        doorlayer::devices.screen = door;
        return fresh;
    }

    CallerLine caller;
    LocalKeys local;

private:
    std::string answers_;
    size_t waitsSeen_ = 0;
};

}  // namespace textfile_test
