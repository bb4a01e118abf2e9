// Key input from both keyboards, with the inactivity warning and time-out,
// and the two line editors built on it.
#pragma once

#include <cstdint>
#include <span>

#include "common/shortstring.h"
#include "platform/terminal/keyboard.h"

namespace doorlayer {

// One pass of a wait while the line may still hold output: pushes it out,
// sleeping until the caller's keys or the end of the call arrive, one of
// wake (or, without it, a local keyboard or a hang-up signal) is readable,
// or timeoutMs has passed. False at once, with no wait, when the line holds
// nothing to push.
bool ServeLine(std::span<const int> wake, int timeoutMs);
bool ServeLine(int timeoutMs);
// The local keyboard that has a key waiting, or null. A key held back by
// ServeKeysDuringOutput comes first.
platform::KeySource* WaitingLocalKeys();
// For output that came back from a wait for room because a key arrived:
// the sysop's extended keys waiting on the local keyboards act now (F2, the
// Alt keys); the first other key is held for the next key read. Nothing
// while the local interpreter is inside a sequence, or while a key is held.
void ServeKeysDuringOutput();
// Waits for a key from the caller's line or the local keyboards. Returns the
// character; 0 for a local extended key (handed to SysopKey) or a wait that
// ended without a key.
uint8_t GetKey();
// The caller character filter: controls other than CR, LF and BS, ESC,
// backslash and bytes above 127 become blanks.
uint8_t FilterCallerKey(uint8_t character);
// GetKey until it gives a character, giving SysopKey a chance at every 0.
uint8_t NextCharacter();
// Line input with echo to both screens.
common::ShortString ReadLine(bool capitalise, bool conceal, bool needEnter, const common::ShortString& allowed,
                             int16_t minLength, int16_t maxLength);
// Edits a line that starts with the given text, shown first.
common::ShortString EditLine(const common::ShortString& initial, int16_t maxLength);

}  // namespace doorlayer
