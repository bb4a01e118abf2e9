#include "door/flow.h"

#include <vector>

#include "common/makers.h"
#include "common/strings.h"
#include "door/pages.h"
#include "door/scan.h"
#include "doorlayer/call/callclock.h"
#include "doorlayer/screen/colours.h"
#include "doorlayer/devices.h"
#include "doorlayer/files/exitinfo.h"
#include "doorlayer/call/hotkeys.h"
#include "doorlayer/layer.h"
#include "doorlayer/screen/localscreen.h"
#include "doorlayer/screen/music.h"
#include "doorlayer/line/output.h"
#include "doorlayer/line/port.h"
#include "doorlayer/screen/screensave.h"
#include "doorlayer/screen/statusbar.h"
#include "doorlayer/files/systemfiles.h"
#include "platform/exit.h"
#include "doorlayer/state.h"

namespace door {

namespace {

using common::ShortString;
using doorlayer::ColourCode;
using doorlayer::WriteBoth;
using doorlayer::WriteBothLine;

constexpr char kBlock = char(254);  // the block that starts every banner line
constexpr unsigned kClosingPauseMs = 3000;

ShortString Repeat(int count, char c) { return common::RepeatChar(static_cast<uint8_t>(count), c); }

// The closing pause. A hang-up signal cuts it short, so that the BBS gets
// its drop file back within a second; the write that follows then ends the
// call as a lost line does. It reads no keys: keys typed meanwhile wait,
// and nothing acts on them (the call is over; the drop file stays as it is).
void ClosingPause() {
    platform::Clock* clock = doorlayer::devices.clock;
    if (clock == nullptr) return;
    // The caller reads the banner during the pause, as a driver sends it
    // while the door waits; the sysop sees it too.
    doorlayer::DrainLine();
    doorlayer::PresentScreen();
    const uint64_t start = clock->Milliseconds();
    // A caller who hangs up during the pause ends it too: the write after it
    // then ends the call as a lost carrier does.
    while (!doorlayer::HangupSignalled() && (doorlayer::state.port.LocalMode || doorlayer::Carrier())) {
        doorlayer::PresentScreen();
        uint64_t passed = clock->Milliseconds() - start;
        if (passed >= kClosingPauseMs) break;
        std::vector<int> fds = {doorlayer::HangupDescriptor(), doorlayer::LineDescriptor()};
        clock->WaitReadable(fds, static_cast<int>(kClosingPauseMs - passed));
    }
}

}  // namespace

ShortString ProgramBannerLine1() {
    return ShortString(kProgramName) + " v" + kVersion + " - BBS facts for RA 2.0x - " + common::kMakersNotice;
}

ShortString ProgramBannerLine2() { return common::kMakersContact; }

void StartCall() {
    doorlayer::ReadSystemFiles();
    doorlayer::ReadExitInfo();
    doorlayer::StartPort(doorlayer::state.files.ExitInfo.Baud());
    doorlayer::state.screen.BannerLine1 = common::LeftPart(ProgramBannerLine1(), 79);
    doorlayer::state.screen.BannerLine2 = common::LeftPart(ProgramBannerLine2(), 79);
    doorlayer::ShowMainPage();
}

void DrawHeadingBox() {
    const char horizontal = char(196);
    const char vertical = char(179);
    doorlayer::ClearScreen();
    WriteBothLine(ColourCode(7, 0) + " " + ColourCode(15, 7) + char(218) + Repeat(76, horizontal) +
                  ColourCode(8, 7) + char(191));
    WriteBothLine(ColourCode(7, 0) + " " + ColourCode(15, 7) + vertical + Repeat(29, ' ') + ColourCode(1, 7) +
                  kProgramName + "  ..." + ColourCode(15, 7) + Repeat(30, ' ') + ColourCode(8, 7) + vertical);
    WriteBothLine(ColourCode(7, 0) + " " + ColourCode(15, 7) + char(192) + ColourCode(8, 7) +
                  Repeat(76, horizontal) + char(217) + ColourCode(7, 0));
    WriteBothLine("");
}

void ShowClosingBanner() {
    WriteBoth(ColourCode(7, 0));
    doorlayer::ClearScreen();
    WriteBothLine(ColourCode(12, 0) + kBlock + " " + kProgramName + " ...  (v" + kVersion + ")");
    WriteBothLine(ColourCode(15, 0) + kBlock + " " + common::kMakersNotice + ", free for every sysop to use");
    WriteBothLine(ColourCode(9, 0) + kBlock + " Made for the RA 2.0x BBS software");
    // A sysop's key that ends the call in the pause (Alt-R, Alt-H) still
    // leaves the caller's terminal in cyan on black.
    doorlayer::SetClosingBytes(ColourCode(3, 0));
    ClosingPause();
    doorlayer::SetClosingBytes({});
    WriteBoth(ColourCode(3, 0));
    doorlayer::WriteExitInfo();
    doorlayer::ShutdownPort();
    platform::ExitProgram(0);
}

void RunDoor() {
    doorlayer::StartDoorLayer();
    StartCall();
    DrawHeadingBox();
    // The heading box stays on the caller's screen while the scan runs.
    doorlayer::PushLine();
    ScanUserbase();
    ShowFactPages();
    ShowClosingBanner();
}

}  // namespace door
