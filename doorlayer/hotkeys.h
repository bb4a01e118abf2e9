// The sysop's hot keys on the local keyboard, and the one way a call ends
// early: by the sysop, the time limit, inactivity, a lost carrier or a
// signal from the BBS.
#pragma once

#include <cstdint>

namespace doorlayer {

// Called by the key waits right after the local keyboard gave the byte 0 of
// an extended key. Reads the key's second code itself: with none waiting it
// returns a blank and does nothing; otherwise it runs the key's action and
// returns the code. F1-F10 switch the status bar's pages, cursor up and down
// give or take a minute. The Alt keys are read and ignored for now.
uint8_t SysopKey();

// Draws the "Terminating call" box on the local screen, hangs up a remote
// line, clears the window, writes the drop file back and ends the program
// with ExitCode. Does not return.
[[noreturn]] void TerminateCall();

// Hangs the line up: DTR up, down, up and down again, 1250 ms apart. DTR
// stays low.
void DropLine();

}  // namespace doorlayer
