// DORQUELL: writes BIMODEM.REJ, REQUEST.LST (each area's directory a line) or
// AREAS.LST (each area's FILES.BBS) from FILES.RA, CD-ROM areas left out
// unless asked for.
#pragma once

#include <string>
#include <vector>

namespace dorquell {

// Runs the whole program on its parameters; ends through platform::ExitProgram.
[[noreturn]] void WriteAreaList(const std::vector<std::string>& params);

}  // namespace dorquell
