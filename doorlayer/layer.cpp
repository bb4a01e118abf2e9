#include "doorlayer/layer.h"

#include "doorlayer/call/callclock.h"
#include "doorlayer/screen/colours.h"
#include "doorlayer/files/exitinfo.h"
#include "doorlayer/call/hotkeys.h"
#include "doorlayer/screen/localscreen.h"
#include "doorlayer/screen/music.h"
#include "doorlayer/line/port.h"
#include "doorlayer/screen/screensave.h"
#include "doorlayer/screen/statusbar.h"
#include "doorlayer/state.h"

namespace doorlayer {

void StartDoorLayer() {
    // Every unit's start values at once; then what the units do at start.
    state.Reset();
    ResetMusicPlayer();
    ResetLocalInterpreter();
    DetectVideo();
    StartColours();
    StartClock();
    StartPortLayer();
    StartCallClock();
    StartStatusBar();
    StartHotKeys();
}

}  // namespace doorlayer
