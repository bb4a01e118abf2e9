// KALIMORE: lists every user who has a subscription date, with level, name
// and the days left until that date, on the screen and in KALIMORE.TXT.
#pragma once

#include <string>
#include <vector>

namespace kalimore {

// Runs the whole program on its parameters; ends through platform::ExitProgram.
[[noreturn]] void WriteMembershipReport(const std::vector<std::string>& params);

}  // namespace kalimore
