// The door layer as a whole: the start values of all its units.
#pragma once

namespace doorlayer {

// Sets every unit's start values (the whole of state.h), in the door's
// start-up order. The devices (screen, clock, keyboards, line) must be set
// first; everything else is set after it.
void StartDoorLayer();

}  // namespace doorlayer
