// The door's control flow from start to exit: the start-up order of the door
// layer, the heading box, the scan, the fact pages and the closing banner.
#pragma once

#include "common/shortstring.h"

namespace door {

// The program's name and version as the banners show them.
inline constexpr const char* kProgramName = "Trivolozenda";
inline constexpr const char* kVersion = "1.0";

// The status bar's program page: name, version, host BBS, makers' notice;
// and the contact line. Each within 79 characters.
common::ShortString ProgramBannerLine1();
common::ShortString ProgramBannerLine2();

// The rest of the start-up: system files, drop file, port, banner lines and
// the status bar.
void StartCall();

// Clears the screen and draws the heading box (three lines and an empty one).
void DrawHeadingBox();
// Shows the closing banner, pauses 3 s, writes the drop file back, releases
// the line and ends the program with exit code 0.
[[noreturn]] void ShowClosingBanner();

// The whole flow; never returns.
[[noreturn]] void RunDoor();

}  // namespace door
