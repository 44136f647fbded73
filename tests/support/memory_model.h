// What the stations' memory may hold, as far as the host can know it from
// what it asked and what it was told: the judge of the soak and of the
// late-reply sweep, short and long.
//
// A module carries its requests out in order, one at a time, however late;
// a request it drops is never carried out. So on one link:
//   - a call that got its answer (DRV_OK) shows every request sent earlier
//     on the link done or dropped: nothing of them can land any more;
//   - a write that failed may still be carried out, after the driver gave
//     up: the word may hold the old value or the new one;
//   - a read that succeeded tells what the word holds, but for what is still
//     in flight.
// A link the host made anew leaves the old one's requests in the module's
// queue, in no order with the new link's: whatever was sent on it and not
// known done may land at any time, until the module's end of it closes.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

class MemoryModel {
 public:
  // The value of a word nobody has written.
  using Initial = uint16_t (*)(uint64_t word);
  explicit MemoryModel(Initial initial) : initial_(initial) {}

  // A word's key: station, memory type letter, element.
  static uint64_t word(int station, char letter, int32_t element);
  static int stationOf(uint64_t word) { return static_cast<int>(word >> 40); }

  // Every value the word may hold now.
  std::set<uint16_t> mayHold(uint64_t word) const;
  bool mayHold(uint64_t word, uint16_t value) const { return mayHold(word).count(value) > 0; }

  // A call to the station returned DRV_OK.
  void answered(int station);
  // A read that succeeded found these values possible (checked against
  // mayHold by the caller, who keeps those that fit what was read).
  void found(uint64_t word, const std::set<uint16_t>& values);
  // A write that may have set the word to any of values: certain when the
  // call succeeded (the word holds one of them, but for what is in flight
  // on an abandoned link), possible when it failed.
  void wrote(uint64_t word, const std::set<uint16_t>& values, bool certain);

  // The host made the station's link anew. connections names the module's
  // ends of the old link (any numbers the caller tracks them by): what was
  // in flight there lands or not until every one of them has closed. True
  // when something was in flight and an end still open.
  bool abandon(int station, const std::set<int>& connections);
  // The module's end of connection has closed: nothing more lands from it.
  void closed(int station, int connection);
  // Abandoned links whose module ends are still open.
  int abandonedLinks() const;

 private:
  using Values = std::map<uint64_t, std::set<uint16_t>>;
  struct Abandoned {
    std::set<int> connections;  // still open
    Values inFlight;
  };

  Initial initial_;
  Values settled_;                  // as the link's order makes it; missing: initial
  std::map<int, Values> inFlight_;  // per station: sent on the current link, maybe not landed
  std::map<int, std::vector<Abandoned>> abandoned_;
};
