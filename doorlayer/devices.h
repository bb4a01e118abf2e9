// The platform devices the door layer talks to: the local screen and its
// renderer, the clock, the speaker and the local keyboards. The door sets
// them up at start; tests put in headless screens, fake clocks and scripted keys.
#pragma once

#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/console/console.h"
#include "platform/line/line.h"
#include "platform/terminal/keyboard.h"
#include "platform/terminal/screen.h"
#include "platform/sound/speaker.h"

namespace doorlayer {

struct Devices {
    platform::TextScreen* screen = nullptr;
    platform::ScreenRenderer* renderer = nullptr;  // may be null: headless
    platform::Clock* clock = nullptr;
    platform::Speaker* speaker = nullptr;
    std::vector<platform::KeySource*> localKeys;   // the terminal, DOOR_KEYS
    // The keyboard that gave the last local key byte: the second byte of an
    // extended key is read from the same one.
    platform::KeySource* lastLocalKeys = nullptr;
    // The terminal the sysop sits at, for the shell; null when the door has
    // no local console (headless, or the line on standard input and output).
    platform::Console* console = nullptr;
    // Told of each picture the local view gets: the sysop's watchers
    // (doorwatch). Null: not watched.
    platform::ScreenObserver* watch = nullptr;
    // What stands behind the port on a remote call; the door installs it
    // before StartPort (null: no driver).
    platform::Line* line = nullptr;
    // Why the line DOOR_LINE named is not used on a local call (standard
    // error), empty when it named none; the door sets it with the line.
    std::string unusedLineNotice;
};

inline Devices devices;

}  // namespace doorlayer
