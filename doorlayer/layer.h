// The door layer as a whole: the start values of all its units.
#pragma once

namespace doorlayer {

// Sets every unit's start values, in the door's start-up order. The devices
// (screen, clock, keyboards) must be set first.
void StartDoorLayer();

}  // namespace doorlayer
