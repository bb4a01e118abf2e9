// The sysop's hot keys on the local keyboard, and the one way a call ends
// early: by the sysop, the time limit, inactivity, a lost carrier or a
// signal from the BBS.
#pragma once

#include <cstdint>

#include "common/shortstring.h"

namespace doorlayer {

// Start values: no dialog open, no lockout under way.
void StartHotKeys();

// Called by the key waits right after the local keyboard gave the byte 0 of
// an extended key. Reads the key's second code itself: with none waiting it
// returns a blank and does nothing; otherwise it runs the key's action and
// returns the code. Alt-R returns the caller to the BBS, Alt-H hangs up,
// Alt-S changes the security level, Alt-J runs the sysop's shell, Alt-L
// locks the caller out, Alt-N marks the sysop next; F1-F10 switch the status
// bar's pages, cursor up and down give or take a minute. Every other code
// does nothing. A key pressed while a dialog edits on the local keyboard
// acts on the call as it is (the line, if any, included).
uint8_t SysopKey();

// For a wait that reads no input (the closing pause): acts on the extended
// keys waiting on the local keyboards, as a key wait would, and drops the
// other keys waiting there.
void ServeSysopKeys();

// While one lives, LocalMode is the call's own, even inside the security
// box's local edit: what ends or warns the call (a key, the clock, the
// inactivity time-out) reaches the caller and the line. Outside the box it
// changes nothing.
class CallModeScope {
public:
    CallModeScope();
    ~CallModeScope();
    CallModeScope(const CallModeScope&) = delete;
    CallModeScope& operator=(const CallModeScope&) = delete;

private:
    bool active_;
    bool edit_;
};

// Bytes that must be the last the caller gets, however the call ends from
// here on (the door's closing colour during its closing pause); empty for
// none. An ending that leaves the line up (Alt-R) or hangs it up sends them
// first, once.
void SetClosingBytes(const common::ShortString& bytes);

// Draws the "Terminating call" box on the local screen, hangs up a remote
// line, clears the window, writes the drop file back and ends the program
// with ExitCode. Does not return.
[[noreturn]] void TerminateCall();

// Hangs the line up: DTR up, down, up and down again, 1250 ms apart while
// the caller is on the line; without the waits when the carrier is already
// gone or a hang-up signal came (nobody is left to hang up, and the BBS
// wants its drop file within a second). DTR stays low.
void DropLine();

// The box that edits the caller's security level on the local screen.
void SecurityDialog();
// The sysop's shell on the local console: COMSPEC, else SHELL, else
// /bin/sh. Without a local console (headless), or for a key a watcher typed
// (doorwatch, the web console), no shell runs: a box on the local screen tells the sysop so for a moment,
// and the caller gets nothing.
void SysopShell();
// Shows LOCKOUT (or prompts 74 and 75), sets the security level to 0 and
// ends the call. Does not return.
[[noreturn]] void Lockout();

}  // namespace doorlayer
