// TAMBRIX: sets the alternative upload area of every file area of FILES.RA to
// one number, by writing a complete copy FILES.___ and putting it in the
// place of the original.
#pragma once

#include <string>
#include <vector>

namespace tambrix {

// Runs the whole program on its parameters; ends through platform::ExitProgram.
[[noreturn]] void SetAltUploadAreas(const std::vector<std::string>& params);

}  // namespace tambrix
