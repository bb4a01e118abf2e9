#include "doorlayer/layer.h"

#include "doorlayer/callclock.h"
#include "doorlayer/colours.h"
#include "doorlayer/exitinfo.h"
#include "doorlayer/hotkeys.h"
#include "doorlayer/localscreen.h"
#include "doorlayer/music.h"
#include "doorlayer/port.h"
#include "doorlayer/screensave.h"
#include "doorlayer/statusbar.h"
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
