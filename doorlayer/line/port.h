// The serial port layer: the door's whole interface to the driver behind the
// caller's line, and whether the call is remote at all. A local call makes
// no driver call; the status operations then answer as for an idle line.
#pragma once

#include <cstdint>
#include <string>

#include "doorlayer/devices.h"
#include "doorlayer/call/signals.h"
#include "doorlayer/state.h"
#include "platform/line/line.h"

namespace doorlayer {

// Start values: LocalMode true, port 0.
void StartPortLayer();

// Starts the port for the call. Speed 0 is a local call (LocalMode, no
// driver call). Otherwise the driver is started, or the door reports the
// missing driver and ends with ExitCode.
void StartPort(uint32_t speed);
// The normal end: drains the output while the carrier holds, waits 200 ms,
// stops the driver. Nothing in LocalMode.
void ShutdownPort();

// The highest service number of the driver, 0 when there is none. Sets
// flow control when the driver is present.
uint8_t InitDriver();
// The driver's parameter byte for a speed (1200 for any speed not known).
uint8_t SpeedParameter(uint16_t speed);
// The parameter byte a speed outside the driver's table is sent with: 1200 bps.
inline constexpr uint8_t kUnknownSpeedParameter = 0x83;
// True for the speeds the driver's table knows; any other is sent as 1200
// bps, and a line with a real speed then keeps the one it has.
bool SpeedInTable(uint16_t speed);
void SetSpeed(uint16_t speed);
// Sends bytes one by one as the driver's send service does, up to and with
// the first after which the carrier is gone; answers how many were sent (at
// least one of a text that is not empty), and in status the line's status
// word after the last of them, for the carrier test that follows (no line:
// 0, no carrier). Callers test LocalMode first.
size_t SendChars(const uint8_t* data, size_t size, uint16_t& status);
// Waits a short while for a byte from the caller: true and the byte, or
// false and 0 when none came.
bool ReadChar(uint8_t& character);
uint16_t LineStatus();
// False in LocalMode, and false once an ending signal has come (signals.h).
bool Carrier();
bool CharReady();
bool OutputEmpty();
void SetDtr(bool raise);
void PurgeOutput();
void StopDriver();
// Pushes out what the line buffers, before the door waits for input.
void DrainLine();
// True when the call has a caller's line, also while a dialog edits on the
// local keyboard alone (LocalMode then): the line's output goes on.
bool CallIsRemote();
// Writes what the line buffers as far as it takes it now, without waiting:
// at every line end and before file work, so that the caller sees what the
// door has written while it works.
void PushLine();
// The line's descriptor for the key waits, or -1.
int LineDescriptor();

}  // namespace doorlayer
