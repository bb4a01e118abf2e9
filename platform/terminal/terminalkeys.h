// The door's local keyboards: the controlling terminal in raw mode, and
// streams of PC key bytes (DOOR_KEYS, or standard input when it is not a
// terminal). A keyboard whose input has ended is no keyboard: it never gives
// a key again and stops offering a descriptor to poll.
#pragma once

#include <termios.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/terminal/keyboard.h"
#include "platform/terminal/keydecoder.h"

namespace platform {

// Keys typed on a terminal, decoded into PC key bytes. The terminal is in
// raw mode (no echo, no line editing, Ctrl-C and Ctrl-Z are keys) from Open
// until Suspend, destruction or program exit.
class TerminalKeys : public KeySource {
public:
    // Null when fd is not a terminal or its mode cannot be set.
    static std::unique_ptr<TerminalKeys> Open(int fd, bool utf8);
    ~TerminalKeys() override;
    TerminalKeys(const TerminalKeys&) = delete;
    TerminalKeys& operator=(const TerminalKeys&) = delete;

    bool KeyWaiting() override;
    uint8_t ReadKey() override;
    // Readable when the terminal has input or an unfinished Escape is due.
    int PollDescriptor() const override;

    // The terminal's own mode back (for a shell), and raw mode again.
    void Suspend();
    void Resume();
    bool Ended() const { return ended_; }
    // The terminal, its mode as found at the start, and the door's raw mode.
    int Descriptor() const { return fd_; }
    const termios& SavedMode() const { return saved_; }
    termios RawMode() const;

private:
    TerminalKeys(int fd, const termios& saved, bool utf8);
    void SetRaw();
    void Drain();
    void End();

    int fd_;
    termios saved_;
    bool suspended_ = false;
    bool ended_ = false;
    int restorerId_ = 0;
    int epoll_ = -1;  // the terminal and the Escape timer, as one descriptor
    int timer_ = -1;
    KeyDecoder decoder_;
};

// PC key bytes as they are from a descriptor: a FIFO, a pipe, a regular
// file (read to its end) or a character device.
class StreamKeys : public KeySource {
public:
    // Takes ownership of fd when owns is set.
    StreamKeys(int fd, bool owns);
    ~StreamKeys() override;
    StreamKeys(const StreamKeys&) = delete;
    StreamKeys& operator=(const StreamKeys&) = delete;

    // Opens PATH as DOOR_KEYS does: a FIFO read and write without blocking,
    // so that it does not end when no writer has it open. Null with a
    // message in error when it cannot be opened.
    static std::unique_ptr<StreamKeys> OpenPath(const std::string& path, std::string* error);

    bool KeyWaiting() override;
    uint8_t ReadKey() override;
    int PollDescriptor() const override;
    bool Ended() const { return ended_; }

private:
    void Fill();

    int fd_;
    bool owns_;
    bool regular_ = false;
    bool ended_ = false;
    std::string buffer_;
    size_t next_ = 0;
};

// The local keyboards of the door. Without a line on standard input, the
// terminal (when standard input is one) or else standard input's bytes;
// and DOOR_KEYS when set. error tells of a DOOR_KEYS that would not open.
struct LocalKeyboards {
    std::vector<std::unique_ptr<KeySource>> sources;
    TerminalKeys* terminal = nullptr;  // for Suspend and Resume around a shell
    std::string error;
};
LocalKeyboards OpenLocalKeyboards(bool lineUsesStdio);

}  // namespace platform
