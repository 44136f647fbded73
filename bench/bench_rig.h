// What the benchmark programs stand on: loopback addresses of their own, a
// scratch directory for the station file, the host's side of one driver
// instance (the real liborxtip.so, reached only through OrxMain), and a
// campsim that serves the stations the driver connects to.
//
// Every address is 127.61.<group>.<host>; the groups below keep the two
// programs and their parts apart, so that they may run side by side.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "campsim/campsim.h"
#include "entry/driver_api.h"

namespace orxbench {

constexpr int SUITE = 61;

enum Group {
  GROUP_BENCH = 1,      // orx_bench: station 1, shared by the driver and the floor
  GROUP_PEER = 2,       // orx_bench: the Modbus server
  GROUP_WIRE = 3,       // orx_bench: the canned-reply server
  GROUP_COSTS = 4,      // orx_bench_costs: the counted reads
  GROUP_OPEN_FIRST = 10 // orx_bench_costs: open-time rigs, one group per size
};

constexpr int BENCH_STATION = 1;
constexpr int32_t BENCH_TIMEOUT = 200;    // CMD_OPEN's replyTimeout: 2 s, never reached on loopback
constexpr int32_t BENCH_ELEMENT = 100;    // V100 onwards holds the words read
constexpr int BENCH_WORDS = 250;          // the longest block the address check admits

// "127.61.<group>.<host>".
std::string benchAddress(int group, int host);

// Nanoseconds on the monotonic clock, and of the calling thread's CPU time.
int64_t monotonicNs();
int64_t threadCpuNs();

// A directory of its own under the system's temporary directory, made the
// current directory while it lives (the driver reads orxTIP.int from
// there); removed with what it holds on destruction.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  bool writeFile(const std::string& name, const std::string& text) const;

 private:
  std::string path_;
  std::string previous_;
};

// The driver's messages are counted and dropped: the host library's default
// sink writes each one to stderr, which would be timed along with the call.
void silenceDriverMessages();
int driverMessages();

// One driver instance as a host holds it: a work area of the reported size
// and every command through OrxMain.
class HostInstance {
 public:
  HostInstance();
  ~HostInstance();  // CMD_CLOSE, as a host shutting down sends it
  HostInstance(const HostInstance&) = delete;
  HostInstance& operator=(const HostInstance&) = delete;

  int32_t call(int32_t command, void* params);
  int32_t open(int32_t replyTimeout);
  WorkArea* work() { return work_.get(); }

 private:
  std::unique_ptr<WorkArea> work_;
};

TransferParams transfer(int32_t station, char memoryType, int32_t element, int32_t bitNumber, int32_t wordCount,
                        void* data);

// campsim serving stations 1 to `stations` on 127.61.<group>.<station>, V100
// onwards filled with a pattern, a station file naming them all, and a
// driver instance opened on it (openNs: how long CMD_OPEN took).
class DriverRig {
 public:
  bool up(int group, int stations, std::string& why);
  campsim::Simulator& sim() { return sim_; }
  HostInstance& host() { return host_; }
  int32_t socketOf(int station) { return host_.work()->stationSocket[station]; }
  int64_t openNs() const { return openNs_; }
  int64_t openCpuNs() const { return openCpuNs_; }  // the calling thread's CPU time in CMD_OPEN

 private:
  ScratchDirectory dir_;
  campsim::Simulator sim_;
  HostInstance host_;
  int64_t openNs_ = 0;
  int64_t openCpuNs_ = 0;
};

// The word the rigs store at V(BENCH_ELEMENT + i).
uint16_t patternWord(int i);

}  // namespace orxbench
