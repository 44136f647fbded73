// Waiting and time, for the fixed connection waits and the serial routines.
#pragma once

#include <cstdint>

// Blocks the calling thread for ms milliseconds (Sleep on Windows).
void platformSleep(uint32_t ms);

// A monotonic millisecond clock, for deadlines that must not jump with the wall clock.
uint64_t platformMonotonicMs();
