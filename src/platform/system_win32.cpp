// Windows backend of the waiting and time routines.
#ifdef _WIN32

#include "platform/system.h"

#include <windows.h>

void platformSleep(uint32_t ms) { Sleep(ms); }

uint64_t platformMonotonicMs() { return GetTickCount64(); }

#endif
