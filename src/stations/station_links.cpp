// The TCP station links: connecting at open, reconnecting on the host's
// request, throwing away unasked input, closing.
//
// Connecting is one non-blocking attempt judged after a fixed wait (50 ms at
// open, 20 ms on reconnect), not a wait for completion: a module that has
// not accepted by then counts as not connected. Every socket kept in a slot
// is connected, in blocking mode, and entered in the link record, which is
// what lets the driver close it later without ever closing a number it did
// not create.

#include "stations/station_links.h"

#include "base/host_message.h"
#include "platform/system.h"
#include "stations/link_record.h"

namespace {

constexpr uint32_t OPEN_CONNECT_WAIT_MS = 50;       // fixed wait per station at CMD_OPEN
constexpr uint32_t RECONNECT_WAIT_MS = 20;          // fixed wait at CMD_RECONNECT
constexpr int64_t DRAIN_WAIT_US = 100;              // drainSocket waits 0 s 100 us
constexpr int32_t DRAIN_BYTES = 200;                // drainSocket takes at most 200 bytes

// Connects a fresh socket to the station's address: non-blocking connect,
// the fixed wait, a second connect that tells how it stands, and back to
// blocking mode on success. True when connected; *secondResult is what the
// second connect returned.
bool connectSocket(NetSocket socket, const char* address, uint32_t waitMs, int32_t* secondResult) {
  netSetNonBlocking(socket, true);
  netConnect(socket, address, CAMP_TCP_PORT);  // judged by the second call
  platformSleep(waitMs);
  *secondResult = netConnect(socket, address, CAMP_TCP_PORT);
  const bool connected = *secondResult >= 0 || netLastError() == NET_EISCONN;
  if (connected) netSetNonBlocking(socket, false);
  return connected;
}

// At most one receive of up to 200 bytes after a wait of at most waitUs.
// The number of bytes thrown away; 0 when nothing was pending or the peer
// has closed.
int32_t drainOnce(NetSocket socket, int64_t waitUs) {
  char scratch[DRAIN_BYTES];
  if (netWaitReadable(socket, waitUs) <= 0) return 0;
  const int32_t got = netRecv(socket, scratch, DRAIN_BYTES);
  return got > 0 ? got : 0;
}

// Station numbers that name a slot the station file can fill.
bool validStation(int32_t station) { return station >= FIRST_STATION && station <= LAST_STATION; }

}  // namespace

void connectAllStations(WorkArea* work) {
  const int32_t startup = netStartup();
  if (startup != 0) {
    err(MSG_LEVEL_NOTICE, "OrxTIP: Fail to initialize Tcp/Ip(%d)", startup);
    return;
  }
  for (int32_t station = 1; station < STATION_SLOTS; ++station) {
    const char* address = work->stationAddress[station];
    if (address[0] == '\0') continue;
    const NetSocket socket = netSocket();
    if (socket <= 0) {
      err(MSG_LEVEL_NOTICE, "OrxTIP; Create socket fail sd = %d", socket);
      continue;
    }
    int32_t secondResult;
    // A link the record cannot hold could never be closed safely: it is
    // refused like a connection that failed.
    if (!connectSocket(socket, address, OPEN_CONNECT_WAIT_MS, &secondResult) ||
        !linkRecordAdd(work, station, socket)) {
      err(MSG_LEVEL_NOTICE, "OrxTIP: Can't connect to PLC %d ipaddr = %s", station, address);
      netSetNonBlocking(socket, false);
      netClose(socket);
      continue;
    }
    work->stationSocket[station] = socket;
    err(MSG_LEVEL_NOTICE, "OrxTIP: Connect to PLC %.2d (%s) success !!!", station, address);
    drainSocket(socket);
  }
}

int32_t reconnectLink(WorkArea* work, int32_t station) {
  if (!validStation(station)) return DRV_ERROR;

  // The old link goes first, whatever happens next.
  const NetSocket old = work->stationSocket[station];
  if (linkRecordRelease(work, station, old) && old != NET_NO_SOCKET) netClose(old);
  work->stationSocket[station] = NET_NO_SOCKET;

  const NetSocket socket = netSocket();
  if (socket <= 0) {
    err(MSG_LEVEL_NOTICE, "OrxTIP: Create socket fail sd = %d", socket);
    return DRV_FAIL;
  }
  // A copy that surely ends: the slot is the host's memory until an open
  // has filled it.
  char address[STATION_ADDRESS_CAPACITY] = {};
  for (int i = 0; i < STATION_ADDRESS_CAPACITY - 1 && work->stationAddress[station][i] != '\0'; ++i) {
    address[i] = work->stationAddress[station][i];
  }
  int32_t secondResult;
  bool linked = connectSocket(socket, address, RECONNECT_WAIT_MS, &secondResult);
  if (linked && !linkRecordAdd(work, station, socket)) {
    linked = false;
    secondResult = -1;  // refused as a failed connection: the record is full
  }
  if (!linked) {
    err(MSG_LEVEL_NOTICE, "OrxTIP: Can't connect to PLC %d ipaddr = %s rc = %d", station, address, secondResult);
    netClose(socket);
    return DRV_ERROR;
  }
  work->stationSocket[station] = socket;
  err(MSG_LEVEL_NOTICE, "OrxTIP: Connect to PLC %.2d (%s) success !!!", station, address);
  drainSocket(socket);
  return DRV_OK;
}

void drainSocket(NetSocket socket) { drainOnce(socket, DRAIN_WAIT_US); }

void closeStationLinks(WorkArea* work) {
  for (int32_t station = 0; station < STATION_SLOTS; ++station) {
    const NetSocket socket = work->stationSocket[station];
    if (linkRecordRelease(work, station, socket) && socket != NET_NO_SOCKET) netClose(socket);
    work->stationSocket[station] = NET_NO_SOCKET;
  }
}
