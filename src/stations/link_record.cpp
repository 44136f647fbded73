// The record of the driver's own sockets: a fixed open-addressing table
// keyed by work area and station. Writers take a spin lock, held only for a
// probe of the table and never across a system call; readers take none.
//
// A freed entry becomes a tombstone, never empty again, so a probe that
// meets an empty entry knows that the key is not further on: an entry is
// always placed at the first free place of its probe, and places on the way
// never become empty. The entry's work field is written last when an entry
// is filled and first when it is freed, so a reader that sees its own work
// area there sees the rest of the entry as its own command left it.

#include "stations/link_record.h"

#include <atomic>

namespace {

// A freed entry: not empty (the probe goes on), never a real work area.
const WorkArea* const TOMBSTONE = reinterpret_cast<const WorkArea*>(uintptr_t{1});

struct LinkEntry {
  std::atomic<const WorkArea*> work;  // the instance; null never used, TOMBSTONE freed
  std::atomic<int32_t> station;       // the slot
  std::atomic<int32_t> socket;        // what the driver stored there
  std::atomic<uint32_t> generation;   // the link's number, for the exchange
};

LinkEntry entries[LINK_RECORD_CAPACITY];
std::atomic_flag entriesLock = ATOMIC_FLAG_INIT;
uint32_t lastGeneration = 0;  // under the lock

static_assert((LINK_RECORD_CAPACITY & (LINK_RECORD_CAPACITY - 1)) == 0, "the probe wraps with a mask");

class LockHold {
 public:
  LockHold() {
    while (entriesLock.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~LockHold() { entriesLock.clear(std::memory_order_release); }
  LockHold(const LockHold&) = delete;
  LockHold& operator=(const LockHold&) = delete;
};

// Where the probe for a key starts: the pointer's bits and the station mixed,
// so that the 90 stations of one instance spread over the table.
int32_t homeOf(const WorkArea* work, int32_t station) {
  const uint64_t key = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(work)) * 0x9E3779B97F4A7C15ull +
                       static_cast<uint64_t>(static_cast<uint32_t>(station)) * 0xC2B2AE3D27D4EB4Full;
  return static_cast<int32_t>((key >> 40) & (LINK_RECORD_CAPACITY - 1));
}

// The entry of the key, or -1. *freePlace (when asked for) gets the first
// tombstone or empty entry on the way, -1 when the table has none.
int32_t probe(const WorkArea* work, int32_t station, int32_t* freePlace) {
  if (freePlace != nullptr) *freePlace = -1;
  const int32_t home = homeOf(work, station);
  for (int32_t step = 0; step < LINK_RECORD_CAPACITY; ++step) {
    const int32_t index = (home + step) & (LINK_RECORD_CAPACITY - 1);
    const LinkEntry& entry = entries[index];
    const WorkArea* owner = entry.work.load(std::memory_order_acquire);
    if (owner == nullptr) {
      if (freePlace != nullptr && *freePlace < 0) *freePlace = index;
      return -1;
    }
    if (owner == TOMBSTONE) {
      if (freePlace != nullptr && *freePlace < 0) *freePlace = index;
      continue;
    }
    if (owner == work && entry.station.load(std::memory_order_relaxed) == station) return index;
  }
  return -1;
}

}  // namespace

bool linkRecordAdd(const WorkArea* work, int32_t station, int32_t socket) {
  if (work == nullptr) return false;
  const LockHold hold;
  int32_t freePlace;
  int32_t index = probe(work, station, &freePlace);
  if (index < 0) index = freePlace;
  if (index < 0) return false;
  LinkEntry& entry = entries[index];
  entry.station.store(station, std::memory_order_relaxed);
  entry.socket.store(socket, std::memory_order_relaxed);
  entry.generation.store(++lastGeneration, std::memory_order_relaxed);
  entry.work.store(work, std::memory_order_release);
  return true;
}

bool linkRecordRelease(const WorkArea* work, int32_t station, int32_t socket) {
  if (work == nullptr) return false;
  const LockHold hold;
  const int32_t index = probe(work, station, nullptr);
  if (index < 0) return false;
  LinkEntry& entry = entries[index];
  entry.work.store(TOMBSTONE, std::memory_order_release);
  return entry.socket.load(std::memory_order_relaxed) == socket;
}

bool linkRecordFind(const WorkArea* work, int32_t station, int32_t socket, LinkIdentity* identity) {
  if (work == nullptr) return false;
  const int32_t index = probe(work, station, nullptr);
  if (index < 0) return false;
  const LinkEntry& entry = entries[index];
  if (entry.socket.load(std::memory_order_relaxed) != socket) return false;
  identity->index = index;
  identity->generation = entry.generation.load(std::memory_order_relaxed);
  return true;
}

int32_t linkRecordCount(const WorkArea* work) {
  const LockHold hold;
  int32_t count = 0;
  for (const LinkEntry& entry : entries) {
    const WorkArea* owner = entry.work.load(std::memory_order_relaxed);
    if (owner != nullptr && owner != TOMBSTONE && (work == nullptr || owner == work)) ++count;
  }
  return count;
}
