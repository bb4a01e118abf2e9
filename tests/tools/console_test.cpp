// The tools' console on a stream, plain and as a terminal, and its keys from
// a pipe.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "platform/terminal/toolconsole.h"

namespace {

// A console writing into a string.
class Captured {
public:
    Captured(bool terminal, bool utf8) {
        stream_ = open_memstream(&data_, &size_);
        console_ = new platform::ToolConsole(stream_, terminal, utf8);
    }
    ~Captured() {
        delete console_;
        std::fclose(stream_);
        std::free(data_);
    }
    platform::ToolConsole& operator*() { return *console_; }
    platform::ToolConsole* operator->() { return console_; }
    std::string Text() {
        console_->Flush();
        return std::string(data_, size_);
    }
    // Starts the captured text again, empty.
    void Reset() {
        console_->Flush();
        std::rewind(stream_);
        size_ = 0;
    }

private:
    char* data_ = nullptr;
    size_t size_ = 0;
    std::FILE* stream_ = nullptr;
    platform::ToolConsole* console_ = nullptr;
};

// The screen of a tool: heading rows, status rows, the window, a question at
// a remembered position, and the closing screen.
void DrawScreen(platform::ToolConsole& con) {
    con.ClearScreen();
    con.GotoXY(1, 1);
    con.Write("Title");
    con.GotoXY(1, 24);
    con.Write("Status");
    con.SetWindow(3, 23);
    con.WriteLine("In the window");
    con.RememberPosition();
    con.Write("Question");
    con.MoveToRemembered();
    con.Write("Answer");
    con.FullScreen();
    con.ClearScreen();
    con.WriteLine("Banner");
}

TEST(ToolConsole, PlainOutputHasNoEscapesAndBreaksLinesAtNewPositions) {
    Captured con(false, true);
    DrawScreen(*con);
    EXPECT_EQ(con.Text(), "Title\r\nStatus\r\nIn the window\r\nQuestion\rAnswer\r\nBanner\r\n");
}

TEST(ToolConsole, TerminalOutputUsesVt100Sequences) {
    Captured con(true, true);
    DrawScreen(*con);
    EXPECT_EQ(con.Text(),
              "\033[H\033[2J\033[1;1HTitle\033[24;1HStatus\033[3;23r\033[3;1HIn the window\r\n"
              "\0337Question\0338Answer\033[r\033[H\033[H\033[2JBanner\r\n");
}

TEST(ToolConsole, CursorPositionsCountInsideTheWindow) {
    Captured con(true, true);
    con->SetWindow(3, 23);
    con->GotoXY(5, 2);
    con->ClearScreen();
    EXPECT_EQ(con.Text(), "\033[3;23r\033[3;1H\033[4;5H" + [] {
        std::string s;
        for (int row = 3; row <= 23; ++row) s += "\033[" + std::to_string(row) + ";1H\033[2K";
        return s + "\033[3;1H";
    }());
}

TEST(ToolConsole, CodePage437ByCharsetAndOutput) {
    struct Case {
        bool terminal, utf8;
        std::string in, out;
    };
    const Case cases[] = {
        // Box line and square as Unicode; ESC shows as its glyph, BEL acts.
        {false, true, "\xFE \xC4\x1B\x07", "\u25A0 \u2500\u2190\x07"},
        {true, true, "\xFE \xC4\x1B\x07", "\u25A0 \u2500\u2190\x07"},
        // Raw code page 437 in a pipe under a non-UTF-8 locale.
        {false, false, "\xFE \xC4\x1B\x9B", "\xFE \xC4\x1B\x9B"},
        // A raw terminal never gets a control byte from the data.
        {true, false, "\xFE \xC4\x1B\x9B", "\xFE \xC4??"},
    };
    for (const Case& c : cases) {
        Captured con(c.terminal, c.utf8);
        con->Write(c.in);
        EXPECT_EQ(con.Text(), c.out) << "terminal " << c.terminal << " utf8 " << c.utf8;
    }
}

// Lines are passed over eight bytes at a time: any byte at any place of a
// word, between CR LF line ends and printable text, comes out as it does
// written on its own.
TEST(ToolConsole, EveryByteAtEveryPlaceOfALineIsEncodedAsAlone) {
    for (bool terminal : {false, true}) {
        for (bool utf8 : {false, true}) {
            Captured alone(terminal, utf8);
            std::string expected;
            for (int c = 0; c < 256; ++c) {
                for (size_t place = 0; place < 16; ++place) {
                    std::string line = "abc\r\nfghijklmnopqrstuv\r\n";
                    const std::string before = line.substr(0, place), after = line.substr(place + 1);
                    line[place] = static_cast<char>(c);
                    alone->Write(before);
                    alone->Write(std::string(1, static_cast<char>(c)));
                    alone->Write(after);
                    expected = alone.Text();
                    Captured whole(terminal, utf8);
                    whole->Write(line);
                    ASSERT_EQ(whole.Text(), expected) << "byte " << c << " at " << place << " terminal " << terminal
                                                      << " utf8 " << utf8;
                    alone.Reset();
                }
            }
        }
    }
}

TEST(ToolKeyboard, PipeGivesBytesThenTheEnd) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "y\x1b[A", 4), 4);
    close(fds[1]);
    platform::ToolKeyboard keys(fds[0], false);
    // Not a terminal: an escape sequence is just its bytes.
    for (char expected : std::string("y\x1b[A")) {
        platform::ToolKey k = keys.ReadKey();
        EXPECT_EQ(k.kind, platform::ToolKey::kCharacter);
        EXPECT_EQ(k.code, static_cast<uint8_t>(expected));
    }
    EXPECT_EQ(keys.ReadKey().kind, platform::ToolKey::kEnd);
    keys.WaitForKey();  // at the end of input the wait ends at once
    close(fds[0]);
}

TEST(ToolKeyboard, WaitLeavesTheKeyUnread) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "k", 1), 1);
    platform::ToolKeyboard keys(fds[0], false);
    keys.WaitForKey();
    char c = 0;
    ASSERT_EQ(read(fds[0], &c, 1), 1);
    EXPECT_EQ(c, 'k');
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
