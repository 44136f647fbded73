// The links to the stations: one TCP connection per station to port 1505 of
// its network module, and one record per link of everything the driver
// keeps of it: which work area and station slot it serves, its socket, the
// characters received and not yet taken as a frame, and the ledger of
// requests owed a reply. This module makes, remakes and closes the links;
// a record is new whenever its link is.
//
// The work area arrives as the host gives it, and a slot of an instance that
// was never opened may hold any number, possibly one of the host's own
// sockets or files. Before the driver sends on, receives from or closes what
// a slot holds, it finds the record that says it put exactly that socket in
// exactly that slot of exactly that work area. The records are process-wide
// and of fixed number (no heap), safe for instances on different threads.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/host_records.h"
#include "camp/camp_port.h"
#include "camp/frame_geometry.h"
#include "camp/ledger.h"
#include "platform/net.h"

// Links the driver can keep at once: sixteen instances with all 90 stations
// linked. An open or reconnect beyond that is refused with a message that
// says the table is full.
constexpr int32_t LINK_INSTANCES = 16;
constexpr int32_t LINK_CAPACITY = LINK_INSTANCES * LAST_STATION;

// One link. The identity is written under the table's lock and read without
// it; everything else is used only by the commands of the link's own work
// area, which the host never runs two at a time.
struct CampLink {
  std::atomic<const WorkArea*> work;  // the instance; null never used, a tombstone freed
  std::atomic<int32_t> station;       // the slot
  std::atomic<int32_t> socket;        // what the driver stored there

  uint32_t commands;                  // commands served on the link, numbered from 1
  uint32_t receives;                  // receives that brought characters
  int32_t held;                       // characters received, not yet taken as a frame
  uint32_t frontReceive;              // the receive that brought the first held character, or an earlier one
  int32_t lastPieceStart;             // where what the last receive brought begins in input
  bool lastReceiveFilled;             // the last receive filled input: more may be waiting
  bool unasked;                       // the module has sent a frame that answered nothing owed
  Ledger ledger;                      // requests owed a reply
  char input[CAMP_MAX_FRAME_LENGTH];  // from position 0; a whole frame fits
};

// The link whose socket is the one the driver stored in slot station of
// work, or null. Takes no lock: an instance's own records change only in its
// own commands, so a reader sees them whole.
CampLink* linkFind(const WorkArea* work, int32_t station, int32_t socket);

// Starts the socket library and connects every station that has an address,
// in ascending order, each judged after a fixed 50 ms wait. Stores each link
// made in its slot; slots of stations it cannot connect are not written.
// Reports what became of each station (or only that the socket library
// would not start). No result: the open answers DRV_OK however many
// stations connected, and the messages say which.
void connectAllStations(WorkArea* work);

// Closes the station's link (when the driver made it) and connects it anew,
// judged after a fixed 20 ms wait; for CMD_RECONNECT. DRV_OK connected,
// DRV_ERROR the attempt failed, the table of links is full or the station
// number is outside 1 to 90 (then nothing is closed), DRV_FAIL no socket
// could be created. Relies on the socket library started by an earlier open.
int32_t reconnectLink(WorkArea* work, int32_t station);

// Throws away up to 200 bytes that the station sent unasked, waiting at most
// 100 microseconds for them: called on every link just made (what a module
// sends as it accepts) and by the exchange after an error reply to a read
// (what the module sent with its refusal).
void drainSocket(NetSocket socket);

// Closes every link the driver keeps for the work area, whatever its slots
// now hold (a host that zeroed the area and opens it again still gets its
// old links closed), and sets every socket slot to 0. A slot holding
// anything the driver did not put there is never closed.
void closeStationLinks(WorkArea* work);

// Records socket as the link of slot station of work, its exchange state
// new; false when the table is full (the caller must then not keep it).
// Frees the record of slot station of work, returning the socket it held
// (the driver's to close) or NET_NO_SOCKET. The links above use them; they
// are here for harnesses that make links of their own (the reply fuzz
// target's in-memory network, the tests that fill the table).
bool linkAdd(const WorkArea* work, int32_t station, int32_t socket);
NetSocket linkRelease(const WorkArea* work, int32_t station);

// Records kept for work, or for every work area when work is null. No
// command calls it: the tests of opening, closing and the link table read
// it to see that no record is leaked. It stays here because the table is
// this module's own, and nothing outside it can count the records.
int32_t linkCount(const WorkArea* work);
