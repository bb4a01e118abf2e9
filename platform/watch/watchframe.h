// What a watched door sends its watchers: the whole text screen as one
// frame (a 16-byte header, then the 4000 bytes of cells), each time the
// sysop's view changes. A watcher sends PC key bytes back (0 then a scan
// code for an extended key).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/terminal/screen.h"

namespace platform {

// The socket's name in the node directory.
inline constexpr const char* kWatchSocketName = "doorwatch.sock";

inline constexpr char kWatchFrameMagic[4] = {'D', 'W', 'F', '1'};
inline constexpr size_t kWatchHeaderBytes = 16;
inline constexpr size_t kWatchFrameBytes = kWatchHeaderBytes + TextScreen::kSaveBytes;

// The frame of a screen: magic, mode, columns, cursor row and column,
// window left, top, right and bottom (from 0), attribute, the call's
// minutes left (signed 16-bit, low byte first) and a flag byte (bit 0: the
// minutes are known), the cells.
std::string EncodeWatchFrame(const TextScreen& screen, const int* minutesLeft = nullptr);
// The minutes left a frame carries; false when it carries none.
bool WatchFrameMinutesLeft(const char* frame, size_t size, int* minutesLeft);
// Puts a frame's cells, mode and cursor on screen. False (screen unchanged)
// when the bytes are not a frame.
bool DecodeWatchFrame(const char* frame, size_t size, TextScreen& screen);

}  // namespace platform
