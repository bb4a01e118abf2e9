// Video adapter detection and saving/restoring the whole local text screen,
// so that the sysop's shell and dialogs can take the screen over for a while
// and give the picture of the call back as it was.
#pragma once

#include <cstdint>

namespace doorlayer {

inline constexpr uint16_t kMonochromeSegment = 0xB000;
inline constexpr uint16_t kColourSegment = 0xB800;

// Once at start: takes the screen's video mode and sets VideoSegment.
void DetectVideo();

// Copies the 4000 bytes of the screen (characters and attributes, row by
// row) into a new saved copy. The cursor, window and colour are not saved.
// Saves nest: each save pushes a copy, and each restore puts back and frees
// the newest one, so a shell started from inside a dialog returns to the
// dialog, and the dialog's restore returns to the call.
void SaveScreen();
// Puts the newest saved copy back and frees it; with none saved, does nothing.
void RestoreScreen();

// Saved copies not yet restored.
int SavedScreenCount();
// The retrace setting taken by the newest save (false with none saved).
bool SavedWithRetraceWait();

}  // namespace doorlayer
