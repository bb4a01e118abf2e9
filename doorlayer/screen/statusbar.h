// The sysop's status bar: the two bottom rows of the local screen (24 and
// 25), drawn on the local screen only. The function keys switch its pages;
// the field updates keep the time, the security level and the clock current.
#pragma once

#include <cstdint>

#include "common/shortstring.h"

namespace doorlayer {

// The page the bar shows.
namespace statuspage {
constexpr uint8_t kMain = 0;       // F1
constexpr uint8_t kUser = 1;       // F2
constexpr uint8_t kTransfer = 2;   // F3
constexpr uint8_t kSystem = 3;     // F4
constexpr uint8_t kMessage = 4;    // F5
constexpr uint8_t kNote = 5;       // F6
constexpr uint8_t kHelp = 6;       // F9
constexpr uint8_t kRemoved = 7;    // F10
constexpr uint8_t kCredits = 10;   // F7
constexpr uint8_t kProgram = 11;   // F8
constexpr uint8_t kNone = 99;      // nothing drawn yet
}  // namespace statuspage

// Sets the local screen's colour from configured colour numbers, as the bar
// and the sysop's boxes use them: a foreground of 16 or more is its low four
// bits, blinking; the background takes the low three bits.
void SetLocalColours(uint8_t foreground, uint8_t background);

// Start values: no page drawn, banner lines empty.
void StartStatusBar();

// Saves the cursor, makes rows 24-25 the window and sets the bar's colours;
// clears the window when clear is true.
void OpenStatusBar(bool clear);
// Gives rows 1-23 back to the door's output, puts the cursor back and
// restores the colour remembered by OpenStatusBar.
void CloseStatusBar();

// The pages; each does nothing when its page is already shown.
void ShowMainPage();      // F1
void ShowUserPage();      // F2
void ShowTransferPage();  // F3
void ShowSystemPage();    // F4
void ShowMessagePage();   // F5
void ShowNotePage();      // F6
void ShowCreditsPage();   // F7
void ShowProgramPage();   // F8
void ShowHelpPage();      // F9
// F10: removes the bar; the door's output then uses all 25 rows.
void HideStatusBar();

// Field updates: each redraws its field only while its page is shown.
void UpdateSecurityField();  // main page
void UpdateTimeField();      // main page
void UpdateClockField();     // system page (F4)
// Flips SysopNext in the drop-file record; redraws "(SN)" on the main page.
void ToggleSysopNext();

}  // namespace doorlayer
