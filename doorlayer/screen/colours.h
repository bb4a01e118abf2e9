// Colour codes: a PC colour pair as an AVATAR command, an ANSI sequence or
// nothing, by the caller's graphics mode; and a saved copy of the local
// screen's colour for routines that print in their own colour.
#pragma once

#include <cstdint>

#include "common/shortstring.h"

namespace doorlayer {

// Start values: ANSI on, AVATAR off.
void StartColours();

// Foreground 0..15 on background 0..7 in the caller's graphics mode.
common::ShortString ColourCode(uint8_t foreground, uint8_t background);
// Two hex digits of an attribute, foreground first; the blink bit of the
// background is dropped.
common::ShortString HexColourCode(char foreground, char background);
// A PC attribute byte; blink dropped.
common::ShortString AttributeColourCode(uint8_t attribute);
// Remembers the local screen's current colour in SavedForeground and
// SavedBackground.
void SaveLocalColour();
// Cyan on black to both screens, in the caller's graphics mode.
void DefaultColour();

}  // namespace doorlayer
