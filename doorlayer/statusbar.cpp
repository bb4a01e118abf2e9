/*
 * Puts the status bar's page and banner lines in their starting state; the other calls have empty
 * bodies and change nothing.
 */
#include "doorlayer/statusbar.h"

namespace doorlayer {

void StartStatusBar() {
    StatusPage = statuspage::kNone;
    // Assigned afresh, so a repeated start keeps no earlier banner text.
    BannerLine1 = {};
    BannerLine2 = {};
}

void OpenStatusBar(bool) {}
void CloseStatusBar() {}
void ShowMainPage() {}
void ShowUserPage() {}
void ShowTransferPage() {}
void ShowSystemPage() {}
void ShowMessagePage() {}
void ShowNotePage() {}
void ShowCreditsPage() {}
void ShowProgramPage() {}
void ShowHelpPage() {}
void HideStatusBar() {}
void UpdateSecurityField() {}
void UpdateTimeField() {}
void UpdateClockField() {}
void ToggleSysopNext() {}

}  // namespace doorlayer
