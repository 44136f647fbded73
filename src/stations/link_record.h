// The driver's record of the sockets it created: which work area and which
// station slot each one was stored in.
//
// The work area arrives as the host gives it, and a slot of an instance that
// was never opened may hold any number, possibly one of the host's own
// sockets or files. Before the driver sends on, receives from or closes what
// a slot holds, it asks this record whether it put exactly that socket in
// exactly that slot of exactly that work area. Process-wide, fixed size (no
// heap), safe for instances on different threads.
#pragma once

#include <cstdint>

#include "base/host_records.h"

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

// Which link a slot holds, for the exchange to keep what it knows of it.
struct LinkIdentity {
  int32_t index;        // 0 to LINK_RECORD_CAPACITY - 1
  uint32_t generation;  // new for every link made: tells a link made anew from the old one
};

// True, with the link's identity, when socket is the one the driver stored in
// slot station of work. Takes no lock: an instance's own entries change only
// in its own commands, which the host never runs at the same time as each
// other, so a reader sees them whole.
bool linkRecordFind(const WorkArea* work, int32_t station, int32_t socket, LinkIdentity* identity);

// Entries held for work, or for every work area when work is null. For tests
// and diagnostics; the driver itself never counts.
int32_t linkRecordCount(const WorkArea* work);
