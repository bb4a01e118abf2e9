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

namespace doorlayer {

void StartDoorLayer() {
    ResetMusicPlayer();
    ResetLocalInterpreter();
    DetectVideo();
    StartColours();
    StartClock();
    StartPortLayer();
    // The drop-file unit's own defaults.
    ExitCode = 0;
    TextFileDir = {};
    StartCallClock();
    StartStatusBar();
    StartHotKeys();
}

}  // namespace doorlayer
