// The record of the driver's own sockets: a fixed table of entries under a
// spin lock. The lock is held only for a scan of the table, never across a
// system call, so spinning costs less than an operating-system lock and
// needs nothing beyond the standard library.

#include "stations/link_record.h"

#include <atomic>

namespace {

struct LinkEntry {
  const WorkArea* work;  // the instance whose slot holds the socket; null: entry free
  int32_t station;       // the slot
  int32_t socket;        // what the driver stored there
};

LinkEntry entries[LINK_RECORD_CAPACITY];
std::atomic_flag entriesLock = ATOMIC_FLAG_INIT;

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

LinkEntry* find(const WorkArea* work, int32_t station) {
  for (LinkEntry& entry : entries) {
    if (entry.work == work && entry.station == station) return &entry;
  }
  return nullptr;
}

}  // namespace

bool linkRecordAdd(const WorkArea* work, int32_t station, int32_t socket) {
  if (work == nullptr) return false;
  const LockHold hold;
  LinkEntry* entry = find(work, station);
  if (entry == nullptr) entry = find(nullptr, 0);
  if (entry == nullptr) return false;
  *entry = LinkEntry{work, station, socket};
  return true;
}

bool linkRecordRelease(const WorkArea* work, int32_t station, int32_t socket) {
  if (work == nullptr) return false;
  const LockHold hold;
  LinkEntry* entry = find(work, station);
  if (entry == nullptr) return false;
  const bool same = entry->socket == socket;
  *entry = LinkEntry{nullptr, 0, 0};
  return same;
}

int32_t linkRecordCount(const WorkArea* work) {
  const LockHold hold;
  int32_t count = 0;
  for (const LinkEntry& entry : entries) {
    if (entry.work != nullptr && (work == nullptr || entry.work == work)) ++count;
  }
  return count;
}
