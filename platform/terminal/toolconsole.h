// The console of the sysop tools: an 80 x 25 screen with a clear, a cursor
// position, an output window of whole rows that scrolls by itself and a
// remembered cursor position; and the keys for a question or a final wait.
//
// On a terminal the screen operations are VT100 sequences. Elsewhere (a pipe,
// a file) no escape sequence is written: a clear, a window change or a cursor
// position writes nothing itself, but the next text starts on a fresh line
// when the line before was left unfinished; a move to the remembered position
// writes a CR. Text is code page 437, written in the locale's character set
// (UTF-8, or the raw bytes under a non-UTF-8 locale such as LC_ALL=C).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace platform {

class ToolConsole {
public:
    // Output goes to out; terminal and utf8 are decided by the caller, once.
    ToolConsole(std::FILE* out, bool terminal, bool utf8);
    ToolConsole(const ToolConsole&) = delete;
    ToolConsole& operator=(const ToolConsole&) = delete;
    ~ToolConsole();

    // The console on standard output: a terminal when isatty says so, the
    // charset from the locale. It flushes and resets the window at every exit.
    static ToolConsole& Standard();

    bool IsTerminal() const { return terminal_; }

    // Clears the current window and puts the cursor at its top left.
    void ClearScreen();
    // Cursor to column and row, counted from 1 inside the current window.
    void GotoXY(int column, int row);
    // Restricts output to rows top to bottom (from 1, full width); the window
    // scrolls by itself and the cursor goes to its top left.
    void SetWindow(int top, int bottom);
    // The window becomes the whole screen (rows 1 to 25), cursor at 1,1.
    void FullScreen();
    // Remembers the cursor position; MoveToRemembered goes back to it.
    void RememberPosition();
    void MoveToRemembered();

    // Code-page-437 text; CR, LF, BS and BEL act, other control codes show as
    // their glyphs (as the PC's screen shows them).
    void Write(std::string_view cp437);
    // The text and CR LF.
    void WriteLine(std::string_view cp437 = {});
    // An error or usage text framed by empty lines, then the end of the
    // program with code 1 (a tool's own failure never ends with 0).
    [[noreturn]] void StopWith(std::string_view cp437);
    // Output is buffered; it is flushed before every key wait, at exit, and
    // while output goes on, at the latest a few hundredths of a second or
    // 4 KB of output after it was written, whichever comes later.
    void Flush();

private:
    void Raw(std::string_view bytes);
    void StartText();
    void MaybeFlush();

    std::FILE* out_;
    bool terminal_;
    bool utf8_;
    int windowTop_ = 1;
    int windowBottom_ = 25;
    bool pendingBreak_ = false;  // not a terminal: next text on a fresh line
    char lastByte_ = '\n';       // not a terminal: the last byte written
    int64_t lastFlushNs_ = 0;
    size_t unchecked_ = 0;       // bytes written since the clock was last read
};

// A key from the tools' keyboard.
struct ToolKey {
    enum Kind { kCharacter, kExtended, kEnd } kind = kEnd;
    uint8_t code = 0;  // the character, for kCharacter
};

// Keys from a raw terminal (no echo, no line buffering; the terminal's mode
// is restored on every exit path and by Release), or the bytes of a pipe or
// file, whose end counts as no answer.
class ToolKeyboard {
public:
    // Output waiting on flushFirst is flushed before every wait for a key.
    ToolKeyboard(int fd, bool terminal, ToolConsole* flushFirst = nullptr);
    ToolKeyboard(const ToolKeyboard&) = delete;
    ToolKeyboard& operator=(const ToolKeyboard&) = delete;
    ~ToolKeyboard();

    // The keyboard on standard input, a terminal when isatty says so.
    static ToolKeyboard& Standard();

    // Waits for the next key and reads it. A terminal's escape sequence (a
    // cursor or function key) comes back as one kExtended key.
    ToolKey ReadKey();
    // Waits until a key is waiting or the input has ended; reads nothing, so
    // the key stays for whatever runs next.
    void WaitForKey();
    // Gives the terminal its own mode back.
    void Release();

private:
    void EnterRaw();
    bool ByteWithin(int timeoutMs, uint8_t& byte);

    int fd_;
    bool terminal_;
    ToolConsole* flushFirst_;
    bool raw_ = false;
    int restorerId_ = 0;
};

}  // namespace platform
