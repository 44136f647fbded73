// The station links and their records.
//
// Connecting is one non-blocking attempt judged after a fixed wait (50 ms at
// open, 20 ms on reconnect), not a wait for completion: a module that has
// not accepted by then counts as not connected. Every socket kept in a slot
// is connected, in blocking mode, and has its record.
//
// The records form a fixed open-addressing table keyed by work area and
// station. Writers take a spin lock, held only for a probe of the table and
// never across a system call; readers take none. A freed record becomes a
// tombstone, never empty again, so a probe that meets an empty record knows
// the key is not further on; a tombstone is reused by the next link placed
// on its probe. The work field is written last when a record is filled and
// first when it is freed, so a reader that sees its own work area there sees
// the rest as its own command left it.

#include "camp/link.h"

#include <cstring>

#include "base/host_message.h"
#include "platform/system.h"

namespace {

constexpr uint32_t OPEN_CONNECT_WAIT_MS = 50;  // fixed wait per station at CMD_OPEN
constexpr uint32_t RECONNECT_WAIT_MS = 20;     // fixed wait at CMD_RECONNECT
constexpr int64_t DRAIN_WAIT_US = 100;         // drainSocket waits 0 s 100 us
constexpr int32_t DRAIN_BYTES = 200;           // drainSocket takes at most 200 bytes

// A freed record: not empty (the probe goes on), never a real work area.
const WorkArea* const TOMBSTONE = reinterpret_cast<const WorkArea*>(uintptr_t{1});

CampLink links[LINK_CAPACITY];
std::atomic_flag linksLock = ATOMIC_FLAG_INIT;

class LockHold {
 public:
  LockHold() {
    while (linksLock.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~LockHold() { linksLock.clear(std::memory_order_release); }
  LockHold(const LockHold&) = delete;
  LockHold& operator=(const LockHold&) = delete;
};

// Where the probe for a key starts: the pointer's bits and the station mixed,
// so that the 90 stations of one instance spread over the table.
int32_t homeOf(const WorkArea* work, int32_t station) {
  const uint64_t key = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(work)) * 0x9E3779B97F4A7C15ull +
                       static_cast<uint64_t>(static_cast<uint32_t>(station)) * 0xC2B2AE3D27D4EB4Full;
  return static_cast<int32_t>((key >> 32) % static_cast<uint64_t>(LINK_CAPACITY));
}

// The record of the key, or -1. *freePlace (when asked for) gets the first
// tombstone or empty record on the way, -1 when the table has none.
int32_t probe(const WorkArea* work, int32_t station, int32_t* freePlace) {
  if (freePlace != nullptr) *freePlace = -1;
  int32_t index = homeOf(work, station);
  for (int32_t step = 0; step < LINK_CAPACITY; ++step, index = index + 1 == LINK_CAPACITY ? 0 : index + 1) {
    const CampLink& link = links[index];
    const WorkArea* owner = link.work.load(std::memory_order_acquire);
    if (owner == nullptr) {
      if (freePlace != nullptr && *freePlace < 0) *freePlace = index;
      return -1;
    }
    if (owner == TOMBSTONE) {
      if (freePlace != nullptr && *freePlace < 0) *freePlace = index;
      continue;
    }
    if (owner == work && link.station.load(std::memory_order_relaxed) == station) return index;
  }
  return -1;
}

}  // namespace

bool linkAdd(const WorkArea* work, int32_t station, int32_t socket) {
  if (work == nullptr) return false;
  const LockHold hold;
  int32_t freePlace;
  int32_t index = probe(work, station, &freePlace);
  if (index < 0) index = freePlace;
  if (index < 0) return false;
  CampLink& link = links[index];
  link.commands = 0;
  link.receives = 0;
  link.held = 0;
  link.frontReceive = 0;
  link.lastPieceStart = 0;
  link.lastReceiveFilled = false;
  link.unasked = false;
  link.ledger = Ledger{};
  link.station.store(station, std::memory_order_relaxed);
  link.socket.store(socket, std::memory_order_relaxed);
  link.work.store(work, std::memory_order_release);
  return true;
}

NetSocket linkRelease(const WorkArea* work, int32_t station) {
  if (work == nullptr) return NET_NO_SOCKET;
  const LockHold hold;
  const int32_t index = probe(work, station, nullptr);
  if (index < 0) return NET_NO_SOCKET;
  CampLink& link = links[index];
  link.work.store(TOMBSTONE, std::memory_order_release);
  return link.socket.load(std::memory_order_relaxed);
}

namespace {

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

void reportTableFull(int32_t station, const char* address) {
  err(MSG_LEVEL_NOTICE, "OrxTIP: Can't connect to PLC %d ipaddr = %s: the driver's table of %d links is full", station,
      address, LINK_CAPACITY);
}

// Station numbers that name a slot the station file can fill.
bool validStation(int32_t station) { return station >= FIRST_STATION && station <= LAST_STATION; }

}  // namespace

CampLink* linkFind(const WorkArea* work, int32_t station, int32_t socket) {
  if (work == nullptr) return nullptr;
  const int32_t index = probe(work, station, nullptr);
  if (index < 0 || links[index].socket.load(std::memory_order_relaxed) != socket) return nullptr;
  return &links[index];
}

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
    const bool connected = connectSocket(socket, address, OPEN_CONNECT_WAIT_MS, &secondResult);
    // A link without a record could never be closed safely: it is refused.
    const bool recorded = connected && linkAdd(work, station, socket);
    if (!recorded) {
      if (connected)
        reportTableFull(station, address);
      else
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
  const NetSocket old = linkRelease(work, station);
  if (old != NET_NO_SOCKET) netClose(old);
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
  const bool connected = connectSocket(socket, address, RECONNECT_WAIT_MS, &secondResult);
  if (connected && !linkAdd(work, station, socket)) {
    reportTableFull(station, address);
    netClose(socket);
    return DRV_ERROR;
  }
  if (!connected) {
    err(MSG_LEVEL_NOTICE, "OrxTIP: Can't connect to PLC %d ipaddr = %s rc = %d", station, address, secondResult);
    netClose(socket);
    return DRV_ERROR;
  }
  work->stationSocket[station] = socket;
  err(MSG_LEVEL_NOTICE, "OrxTIP: Connect to PLC %.2d (%s) success !!!", station, address);
  drainSocket(socket);
  return DRV_OK;
}

void drainSocket(NetSocket socket) {
  char scratch[DRAIN_BYTES];
  if (netWaitReadable(socket, DRAIN_WAIT_US) > 0) netRecv(socket, scratch, DRAIN_BYTES);
}

void closeStationLinks(WorkArea* work) {
  for (int32_t station = 0; station < STATION_SLOTS; ++station) {
    const NetSocket socket = linkRelease(work, station);
    if (socket != NET_NO_SOCKET) netClose(socket);
    work->stationSocket[station] = NET_NO_SOCKET;
  }
}

int32_t linkCount(const WorkArea* work) {
  const LockHold hold;
  int32_t count = 0;
  for (const CampLink& link : links) {
    const WorkArea* owner = link.work.load(std::memory_order_relaxed);
    if (owner != nullptr && owner != TOMBSTONE && (work == nullptr || owner == work)) ++count;
  }
  return count;
}
