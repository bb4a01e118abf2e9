/*
 * Turns a screen into one fixed-size block of bytes and back. The encoder writes the header in
 * order and both readers fetch fields by offset, so a new order must be made in all three.
 */
#include "platform/watch/watchframe.h"

#include <array>
#include <cstring>

namespace platform {

std::string EncodeWatchFrame(const TextScreen& screen, const int* minutesLeft) {
    std::string frame;
    frame.reserve(kWatchFrameBytes);
    frame.append(kWatchFrameMagic, sizeof kWatchFrameMagic);
    const Window& w = screen.GetWindow();
    const int minutes = minutesLeft ? *minutesLeft : 0;
    // After the four magic bytes, mode lands at offset 4, the attribute at 12, the minutes at 13
    // and 14 and the flag at 15.
    for (int v : {screen.Mode(), screen.Columns(), screen.CursorRow(), screen.CursorCol(), w.left, w.top, w.right,
                  w.bottom, static_cast<int>(screen.TextAttr()), minutes & 0xFF, (minutes >> 8) & 0xFF,
                  minutesLeft ? 1 : 0})
        frame += static_cast<char>(v);
    const auto cells = screen.SaveBytes();
    frame.append(reinterpret_cast<const char*>(cells.data()), cells.size());
    return frame;
}

// Needs only the header, not the cells. Minutes of -2 arrive as FE FF, join to 65534, and the cast
// to int16_t makes them -2 again.
bool WatchFrameMinutesLeft(const char* frame, size_t size, int* minutesLeft) {
    if (size < kWatchHeaderBytes || std::memcmp(frame, kWatchFrameMagic, sizeof kWatchFrameMagic) != 0) return false;
    if ((static_cast<uint8_t>(frame[15]) & 1) == 0) return false;
    *minutesLeft = static_cast<int16_t>(static_cast<uint8_t>(frame[13]) | (static_cast<uint8_t>(frame[14]) << 8));
    return true;
}

bool DecodeWatchFrame(const char* frame, size_t size, TextScreen& screen) {
    if (size != kWatchFrameBytes || std::memcmp(frame, kWatchFrameMagic, sizeof kWatchFrameMagic) != 0) return false;
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(frame[i]); };
    const int mode = byte(4), row = byte(6), col = byte(7);
    if (mode > 3 || row >= TextScreen::kRows || col >= TextScreen::kMaxColumns) return false;
    if (screen.Mode() != mode) screen.SetMode(mode);
    std::array<uint8_t, TextScreen::kSaveBytes> cells{};
    std::memcpy(cells.data(), frame + kWatchHeaderBytes, cells.size());
    // The sender's window is not applied. The header counts the cursor from 0, GotoXY from 1.
    screen.SetWindow(1, 1, screen.Columns(), TextScreen::kRows);
    screen.RestoreBytes(cells);
    screen.GotoXY(col + 1, row + 1);
    screen.SetTextAttr(byte(12));
    return true;
}

}  // namespace platform
