// The output path: every byte the door shows goes to the caller's line
// (unless LocalMode) and to the local screen interpreter, with a carrier test
// after each byte sent.
#pragma once

#include "common/shortstring.h"
#include "doorlayer/screen/colours.h"

namespace doorlayer {

// LF then CR: every line end the door layer writes.
inline constexpr const char* kLineEnd = "\n\r";

// To the local screen only, whatever LocalMode is.
void WriteLocal(const common::ShortString& text);
void WriteLocalLine(const common::ShortString& text);
// To the caller and the local screen; ends the call on carrier loss.
void WriteBoth(const common::ShortString& text);
// The text and a line end as one text (cut at 255), then PollClock.
void WriteBothLine(const common::ShortString& text);
// The caller's clear-screen code, or a line end for a caller without one.
void ClearScreen();
// Leaves both screens at the start of a line without an empty line.
void StartFreshLine();

// Brings the local view up to date with the screen buffer now. Output does
// this by itself at a steady rate; the key waits before they sleep.
void PresentScreen();

}  // namespace doorlayer
