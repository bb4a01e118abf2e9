// The makers' notice and contact line that every program's banner shows.
#pragma once

namespace common {

inline constexpr const char* kMakersNotice = "(c) 1994 Hollowmere Software";
inline constexpr const char* kMakersContact = "Hollowmere Software - questions and bug reports to your support BBS";

}  // namespace common
