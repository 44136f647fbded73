// The TCP links to the stations: one connection per station to port 1505
// of its network module, kept in the work area's stationSocket slots.
#pragma once

#include <cstdint>

#include "base/host_records.h"
#include "platform/net.h"

constexpr uint16_t CAMP_TCP_PORT = 1505;  // the network module's CAMP port

// Starts the socket library and connects every station that has an address,
// in ascending order, each judged after a fixed 50 ms wait. Stores each link
// made in its slot; slots of stations it cannot connect are not written.
// Reports what became of each station (or only that the socket library
// would not start). No result: the open answers DRV_OK however many
// stations connected, and the messages say which.
void connectAllStations(WorkArea* work);

// Closes the station's link (when the driver made it) and connects it anew,
// judged after a fixed 20 ms wait; for CMD_RECONNECT. DRV_OK connected,
// DRV_ERROR the attempt failed or the station number is outside 1 to 90
// (then nothing is closed), DRV_FAIL no socket could be created. Relies on
// the socket library started by an earlier open.
int32_t reconnectLink(WorkArea* work, int32_t station);

// Throws away up to 200 bytes that the station sent unasked, waiting at most
// 100 microseconds for them, so that they are not taken for the reply to a
// later request: called on every link just made (what a module sends as it
// accepts) and by the exchange after an error reply to a read (what the
// module sent with its refusal).
void drainSocket(NetSocket socket);

// Closes every link of the work area that the driver itself stored there
// (a slot holding anything else is left unclosed) and sets every socket
// slot to 0.
void closeStationLinks(WorkArea* work);
