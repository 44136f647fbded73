/*
 * Tracks, for each word key, the set of values it may hold. wrote() enters values both in settled_
 * and in the station's in-flight map; answered() drops that map, while abandon() moves it into a
 * record tied to the old link's connections. mayHold() joins settled_ with those records, and
 * closed() folds a record into settled_ once its last connection is gone.
 */
#include "support/memory_model.h"

#include <cstring>

namespace {

constexpr char LETTERS[] = "1234CVXY";

void merge(std::set<uint16_t>& into, const std::set<uint16_t>& values) { into.insert(values.begin(), values.end()); }

}  // namespace

uint64_t MemoryModel::word(int station, char letter, int32_t element) {
  const char* found = std::strchr(LETTERS, letter);
  // A letter not in the list gets type 8, one past the last index.
  const uint64_t type = found != nullptr && letter != '\0' ? static_cast<uint64_t>(found - LETTERS) : 8;
  // The 32-bit cast keeps a negative element from spreading its sign over type and station.
  // Station 1, 'V' (index 5), element 100 gives 0x10500000064.
  return static_cast<uint64_t>(station) << 40 | type << 32 | static_cast<uint32_t>(element);
}

std::set<uint16_t> MemoryModel::mayHold(uint64_t word) const {
  std::set<uint16_t> values;
  const auto settled = settled_.find(word);
  if (settled != settled_.end()) {
    values = settled->second;
  } else {
    values.insert(initial_(word));
  }
  const auto abandoned = abandoned_.find(stationOf(word));
  if (abandoned == abandoned_.end()) return values;
  for (const Abandoned& link : abandoned->second) {
    const auto inFlight = link.inFlight.find(word);
    if (inFlight != link.inFlight.end()) merge(values, inFlight->second);
  }
  return values;
}

void MemoryModel::answered(int station) { inFlight_.erase(station); }

void MemoryModel::found(uint64_t word, const std::set<uint16_t>& values) { settled_[word] = values; }

void MemoryModel::wrote(uint64_t word, const std::set<uint16_t>& values, bool certain) {
  if (certain) {
    settled_[word] = values;
  } else {
    // emplace leaves an existing set alone, so a failed write only widens it: an unwritten word
    // with initial value 0 and a failed write of 5 becomes {0, 5}.
    std::set<uint16_t>& settled = settled_.emplace(word, std::set<uint16_t>{initial_(word)}).first->second;
    merge(settled, values);
  }
  merge(inFlight_[stationOf(word)][word], values);
}

bool MemoryModel::abandon(int station, const std::set<int>& connections) {
  const auto inFlight = inFlight_.find(station);
  if (inFlight == inFlight_.end()) return false;
  // Closed already: what landed came before anything of the new link.
  const bool open = !connections.empty();
  if (open) abandoned_[station].push_back(Abandoned{connections, std::move(inFlight->second)});
  inFlight_.erase(inFlight);
  return open;
}

void MemoryModel::closed(int station, int connection) {
  const auto found = abandoned_.find(station);
  if (found == abandoned_.end()) return;
  std::vector<Abandoned>& links = found->second;
  for (size_t i = 0; i < links.size();) {
    links[i].connections.erase(connection);
    if (!links[i].connections.empty()) {
      ++i;
      continue;
    }
    // What it may have landed stays possible until a later answer says otherwise.
    for (const auto& [word, values] : links[i].inFlight) {
      std::set<uint16_t>& settled = settled_.emplace(word, std::set<uint16_t>{initial_(word)}).first->second;
      merge(settled, values);
    }
    // i stays as it is, since the erase moves the next link into this place.
    links.erase(links.begin() + static_cast<long>(i));
  }
  if (links.empty()) abandoned_.erase(found);
}

int MemoryModel::abandonedLinks() const {
  int count = 0;
  for (const auto& [station, links] : abandoned_) count += static_cast<int>(links.size());
  return count;
}
