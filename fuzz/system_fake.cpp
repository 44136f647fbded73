// A clock that only moves when the driver waits, for the fuzz programs: a
// run never sleeps, and a time-out costs nothing but a number.

#include "net_memory.h"
#include "platform/system.h"

uint64_t fakeClockMs = 0;

void platformSleep(uint32_t ms) { fakeClockMs += ms; }

uint64_t platformMonotonicMs() { return fakeClockMs; }
