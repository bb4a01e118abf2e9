// The BBS system files: CONFIG.RA, MODEM.RA and PAGESTAT.RA, and the door
// layer's settings taken from them.
#pragma once

#include "common/records.h"
#include "common/shortstring.h"

namespace doorlayer {

// The BBS configuration, read at start-up and kept for the whole run.
inline common::ConfigRecord Config;
// The BBS system directory, from RA, ending in a backslash.
inline common::ShortString SystemDir;
// BEL and ANSI music are silent.
inline bool QuietBell = false;
// The sysop can be paged now.
inline bool SysopAvailable = false;

}  // namespace doorlayer
