// Serial port routines: open a COM device with given line settings, close
// it, change its total read time-out, discard pending input, send a break,
// write, read, wait. They keep no state; the caller owns the handle. None
// reports a message.
#pragma once

#include <cstdint>

#include "base/host_records.h"
#include "platform/comm.h"

// Result numbers of the routines (3 and 6 are not used).
enum : int32_t {
  SER_OK = 0,            // done
  SER_ERR_OPEN = 1,      // the device cannot be opened, or its time-outs were refused
  SER_ERR_SHORT = 2,     // fewer bytes were written than asked
  SER_ERR_GETSTATE = 4,  // the device's line state cannot be read
  SER_ERR_SETSTATE = 5,  // the device refused the new line state
  SER_ERR_IO = 7,        // closing, writing or reading failed, or a read delivered nothing
};

// The line state serialOpen writes: the device's state as read, edited by
// the settings and the flags word (DTR and RTS control). Fields the edit
// does not name keep what the device reported. Touches nothing else.
void serialEditState(CommState* state, const SerialSettings* settings, uint16_t flags);

// Opens name for exclusive use and, unless name is exactly "NUL", sets a
// total read time-out of 1000 ms, the line state of serialEditState and
// 1200-byte queues. SER_OK with the handle in *handle; otherwise nothing is
// left open and *handle is COMM_INVALID_HANDLE.
int32_t serialOpen(const char* name, const SerialSettings* settings, uint16_t flags, uint32_t* handle);

// SER_OK, or SER_ERR_IO when the device would not close.
int32_t serialClose(uint32_t handle);

// Sets the total read time-out to tenMs x 10 ms (writing only when it
// changes) and gives the previous one in units of 10 ms, remainder dropped;
// 0 when the time-outs could not be read or set.
int32_t serialSetReadTimeout(uint32_t handle, int32_t tenMs);

// The routines below complete the serial library and have no caller in the
// driver: its commands only open, configure and close the port, and never
// read from it or write to it. They are kept so that the library is whole;
// tests/serial runs each of them, on the null device and on lines with a far
// end (pseudo-terminals natively, COM ports under Wine).

// Throws away what waits in the input queue, reading with a 50 ms time-out
// and putting the previous time-out back. 0 done, 1 the last read failed.
int32_t serialFlushInput(uint32_t handle);

// Holds the line in the break state for durationMs. Always 0.
int32_t serialSendBreak(uint32_t durationMs, uint32_t handle);

// One write of count bytes. SER_OK all went, SER_ERR_SHORT fewer did
// (*written says how many), SER_ERR_IO the write failed (*written as it was).
// written may be null.
int32_t serialWrite(uint32_t handle, const void* buffer, uint32_t count, uint32_t* written);

// Reads until count bytes are in. SER_OK, or SER_ERR_IO when a read failed
// or delivered nothing within its time-out; *received holds what came either
// way. received may be null.
int32_t serialRead(uint32_t handle, void* buffer, uint16_t count, uint32_t* received);

// Waits ms milliseconds. Always 0.
int32_t serialSleep(uint32_t ms);
