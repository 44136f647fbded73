// The driver's record of the sockets it created: which work area and which
// station slot each one was stored in.
//
// The work area arrives as the host gives it, and a slot of an instance that
// was never opened may hold any number, possibly one of the host's own
// sockets or files. Before the driver closes what a slot holds, it asks this
// record whether it put exactly that socket in exactly that slot of exactly
// that work area. Process-wide, fixed size (no heap), safe for instances on
// different threads.
#pragma once

#include <cstdint>

#include "entry/driver_api.h"

// Links the record can hold at once: eleven instances with all 90 stations
// linked, and some to spare.
constexpr int32_t LINK_RECORD_CAPACITY = 1024;

// Notes that socket is now stored in slot station of work. Replaces an
// earlier entry for that slot. False when the record is full; the caller
// must then not keep the socket.
bool linkRecordAdd(const WorkArea* work, int32_t station, int32_t socket);

// Forgets the entry for slot station of work. True when there was one and
// it held exactly socket: then socket is the driver's to close.
bool linkRecordRelease(const WorkArea* work, int32_t station, int32_t socket);

// Entries held for work, or for every work area when work is null.
int32_t linkRecordCount(const WorkArea* work);
