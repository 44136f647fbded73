// What the benchmark programs stand on, beyond the tests' own support (the
// driver harness, the scratch directory, the clock, the loopback hand-out):
// the counted driver messages and a campsim that serves the stations a
// driver instance (the real liborxtip.so, reached only through OrxMain)
// connects to.
#pragma once

#include <cstdint>
#include <string>

#include "campsim/campsim.h"
#include "support/driver_harness.h"
#include "support/loopback.h"

namespace orxbench {

constexpr int BENCH_STATION = 1;
constexpr int32_t BENCH_TIMEOUT = 200;  // CMD_OPEN's replyTimeout: 2 s, never reached on loopback
constexpr int32_t BENCH_ELEMENT = 100;  // V100 onwards holds the words read
constexpr int BENCH_WORDS = 250;        // the longest block the address check admits

// Nanoseconds of the calling thread's CPU time.
int64_t threadCpuNs();

// The driver's messages are counted and dropped: the host library's default
// sink writes each one to stderr, which would be timed along with the call.
void silenceDriverMessages();
int driverMessages();

// campsim serving stations 1 to `stations` on hosts of a loopback group of
// the rig's own, V100
// onwards filled with a pattern, a station file naming them all, and a
// driver instance opened on it (openNs: how long CMD_OPEN took).
class DriverRig {
 public:
  bool up(int stations, std::string& why);
  campsim::Simulator& sim() { return sim_; }
  DriverInstance& host() { return host_; }
  int32_t socketOf(int station) { return host_.socketOf(station); }
  int64_t openNs() const { return openNs_; }
  int64_t openCpuNs() const { return openCpuNs_; }  // the calling thread's CPU time in CMD_OPEN

 private:
  const LoopbackGroup group_ = loopbackGroup();
  TempDirectory dir_;
  campsim::Simulator sim_;
  DriverInstance host_{0xA7};  // the host's block arrives uncleared
  int64_t openNs_ = 0;
  int64_t openCpuNs_ = 0;
};

// The word the rigs store at V(BENCH_ELEMENT + i).
uint16_t patternWord(int i);

}  // namespace orxbench
