// Interpreters as objects: each owns its state and reaches only its sink, so
// two of them on two threads never meet.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "doorlayer/screen/interpreter.h"
#include "platform/terminal/screen.h"

namespace {

using doorlayer::AnsiInterpreter;

// Draws on its screen, locks colours when told, and counts bells and tunes.
class CountingSink final : public doorlayer::InterpreterSink {
public:
    explicit CountingSink(platform::TextScreen& screen, bool locked = false) : screen_(screen), locked_(locked) {}
    platform::TextScreen* Screen() override { return &screen_; }
    bool ColourLocked() override { return locked_; }
    void Bell() override { ++bells; }
    void Music(const common::ShortString& text) override { tunes += text.str() + "|"; }
    int bells = 0;
    std::string tunes;

private:
    platform::TextScreen& screen_;
    bool locked_;
};

std::string RowText(const platform::TextScreen& screen, int row, int column, int length) {
    std::string text;
    for (int i = 0; i < length; ++i) text += static_cast<char>(screen.At(row - 1, column - 1 + i).ch);
    return text;
}

// Many rounds of ANSI: colours, moves, a saved position, a music text, a
// bell; it ends with a known row 1 and a known colour.
std::string AnsiText(int rounds) {
    std::string text = "\x1b[2J";
    for (int i = 0; i < rounds; ++i) {
        text += "\x1b[" + std::to_string(1 + i % 20) + ";" + std::to_string(1 + i % 70) + "H";
        text += "\x1b[1;3" + std::to_string(i % 8) + ";4" + std::to_string((i / 8) % 8) + "mansi " + std::to_string(i);
        text += "\x1b[s\x1b[5C+\x1b[u\x1b[0m";
        if (i % 100 == 0) text += "\x1b[MT120L8CDE\x0e\x07";
    }
    text += "\x1b[H\x1b[1;33;44mREADY-A\x1b[K";
    return text;
}

// Many rounds of AVATAR: attributes, gotos, ^Y repeats and ^V ^Y patterns;
// it ends with a known row 1 and a known colour.
std::string AvatarText(int rounds) {
    std::string text = "\x0c";
    for (int i = 0; i < rounds; ++i) {
        text += std::string("\x16\x08") + static_cast<char>(2 + i % 20) + static_cast<char>(1 + i % 60);
        text += std::string("\x16\x01") + static_cast<char>(0x10 + i % 0x60);
        text += std::string("\x19") + static_cast<char>('a' + i % 26) + '\x0a';
        text += std::string("\x16\x19\x02") + "xy" + '\x03';
    }
    text += "\x16\x08\x01\x01\x16\x01\x2e" "READY-B\x16\x07";
    return text;
}

// Each text fed on a thread of its own, in 4 kB writes and byte by byte,
// while the other thread feeds the other: both screens come out as the same
// text fed alone on this thread, with their own bells and tunes.
TEST(InterpreterThreads, TwoInstancesOnTwoThreadsEachDrawTheirOwnScreen) {
    const std::string texts[2] = {AnsiText(3000), AvatarText(3000)};
    constexpr size_t kChunk = 4096;

    platform::TextScreen alone[2];
    int aloneBells[2] = {};
    std::string aloneTunes[2];
    for (int i = 0; i < 2; ++i) {
        CountingSink sink(alone[i]);
        AnsiInterpreter interpreter(sink);
        interpreter.Reset();
        interpreter.Feed(texts[i]);
        EXPECT_FALSE(interpreter.Busy());
        aloneBells[i] = sink.bells;
        aloneTunes[i] = sink.tunes;
    }
    EXPECT_EQ(RowText(alone[0], 1, 1, 8), "READY-A ");
    EXPECT_EQ(alone[0].At(0, 0).attr, 0x1E);
    EXPECT_EQ(aloneBells[0], 30);
    EXPECT_EQ(aloneTunes[0].substr(0, 11), "T120L8CDE|T");
    EXPECT_EQ(RowText(alone[1], 1, 1, 8), "READY-B ");
    EXPECT_EQ(alone[1].At(0, 0).attr, 0x2E);
    EXPECT_EQ(aloneBells[1], 0);
    EXPECT_EQ(aloneTunes[1], "");

    for (bool bytewise : {false, true}) {
        SCOPED_TRACE(bytewise ? "byte by byte" : "4 kB writes");
        platform::TextScreen screens[2];
        CountingSink sinks[2] = {CountingSink(screens[0]), CountingSink(screens[1])};
        bool busy[2] = {true, true};
        auto run = [&](int i) {
            AnsiInterpreter interpreter(sinks[i]);
            interpreter.Reset();
            const std::string_view text = texts[i];
            if (bytewise) {
                for (char c : text) interpreter.Feed(static_cast<uint8_t>(c));
            } else {
                for (size_t at = 0; at < text.size(); at += kChunk) interpreter.Feed(text.substr(at, kChunk));
            }
            busy[i] = interpreter.Busy();
        };
        std::thread first(run, 0), second(run, 1);
        first.join();
        second.join();
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(i == 0 ? "ANSI" : "AVATAR");
            EXPECT_FALSE(busy[i]);
            EXPECT_TRUE(screens[i] == alone[i]);
            EXPECT_EQ(sinks[i].bells, aloneBells[i]);
            EXPECT_EQ(sinks[i].tunes, aloneTunes[i]);
        }
    }
}

// The sink's colour lock holds the colour; the parse state is the
// instance's own, so a sequence open in one does not show in another.
TEST(InterpreterSink, TheLockAndTheStateAreEachInstancesOwn) {
    platform::TextScreen lockedScreen, freeScreen;
    CountingSink lockedSink(lockedScreen, true), freeSink(freeScreen);
    AnsiInterpreter locked(lockedSink), unlocked(freeSink);
    locked.Reset();
    unlocked.Reset();
    locked.Feed(std::string_view("\x1b[31m\x16\x01\x1f\x16\x02L"));
    unlocked.Feed(std::string_view("\x1b[3"));
    EXPECT_EQ(lockedScreen.At(0, 0).ch, 'L');
    EXPECT_EQ(lockedScreen.At(0, 0).attr, 0x07);
    EXPECT_FALSE(locked.Busy());
    EXPECT_TRUE(unlocked.Busy());
    unlocked.Feed(std::string_view("2mF"));
    EXPECT_EQ(freeScreen.At(0, 0).ch, 'F');
    EXPECT_EQ(freeScreen.At(0, 0).attr, 0x02);
}

}  // namespace
