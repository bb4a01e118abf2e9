// PROLVEN: gives every user at or below a security level a new subscription
// date, by copying USERS.BBS into USERS.$$$ with the date changed on the way
// and putting the complete copy in the place of the original.
#pragma once

#include <string>
#include <vector>

namespace prolven {

// Runs the whole program on its parameters (argv without the program name);
// ends through platform::ExitProgram.
[[noreturn]] void SetSubscriptionDates(const std::vector<std::string>& params);

}  // namespace prolven
