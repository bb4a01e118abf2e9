// The BBS system files: CONFIG.RA, MODEM.RA and PAGESTAT.RA, and the door
// layer's settings taken from them.
#pragma once

#include <cstdint>

#include "common/record.h"
#include "common/records.h"
#include "common/shortstring.h"
#include "platform/clock/clock.h"

namespace doorlayer {

// MODEM.RA, one record of 1159 bytes. The door uses the port number only.
struct ModemRecord : common::FixedRecord<1159> {
    // Serial port, 1 = COM1.
    uint8_t ComPort() const { return U8(0); }
    void SetComPort(uint8_t v) { SetU8(0, v); }
};

// PAGESTAT.RA is a text file; its first line holds one of these numbers.
namespace paging {
constexpr int16_t kByHours = 0;       // 1 means the same
constexpr int16_t kByHoursToo = 1;
constexpr int16_t kNotAvailable = 2;
constexpr int16_t kAvailable = 3;
}  // namespace paging

// Reads RA, CONFIG.RA, PAGESTAT.RA and MODEM.RA, normalises the directory
// fields, decides whether the sysop can be paged and sets the local screen's
// options (colour lock, direct writes, retrace wait). Either completes or
// ends the program with a console line and ExitCode.
void ReadSystemFiles();

// The DOS date and time of the door's clock (devices.clock, which must be
// installed: the door layer reads no other).
platform::DosDateTime SystemDateTime();

// The number on the first line of SystemDir + "PAGESTAT.RA"; 0 when the file
// is missing or the line is not a number.
int16_t ReadPagingStatus();
// True when the time lies within the day's paging hours of the configuration
// (start <= now <= end, so a window across midnight never holds).
bool WithinPagingHours(const common::ConfigRecord& config, const platform::DosDateTime& now);
// Sets QuietBell and SysopAvailable from a paging status and the time now.
void DecidePaging(int16_t status, const platform::DosDateTime& now);
// Completes UserbasePath, TextFilesPath and SystemPath with a backslash
// (cut to 60 characters).
void NormaliseDirectories(common::ConfigRecord& config);

}  // namespace doorlayer
