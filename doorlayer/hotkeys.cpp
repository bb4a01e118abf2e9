#include "doorlayer/hotkeys.h"

#include "platform/exit.h"

namespace doorlayer {

uint8_t SysopKey() { return ' '; }

void TerminateCall() { platform::ExitProgram(0); }

void DropLine() {}

}  // namespace doorlayer
