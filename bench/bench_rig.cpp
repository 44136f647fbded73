// The benchmark rig: the driver's messages counted, and the simulator a
// driver instance talks to.

#include "bench_rig.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <exception>

#include "tamvex.h"

namespace orxbench {

namespace {

// Brings up what the benchmarks measure: DriverRig::up fills campsim's stations with known words,
// writes the station file, opens the driver on it and times that opening. The driver's messages
// arrive at a sink that only counts them, in one counter shared by the whole process. The CPU
// clock and the pattern are helpers that up itself uses.
std::atomic<int> messageCount{0};

void countingSink(int32_t, const char*, void*) { messageCount.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

int64_t threadCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void silenceDriverMessages() { tamvexSetSink(&countingSink, nullptr); }

int driverMessages() { return messageCount.load(); }

// The multiplier is odd, so the words differ for any two i less than 65536 apart: i = 0 gives
// 0x1357 ^ 0xA5C3 = 0xB694, i = 1 gives 0x26AE ^ 0xA5C3 = 0x836D.
uint16_t patternWord(int i) { return static_cast<uint16_t>((0x1357u * static_cast<unsigned>(i + 1)) ^ 0xA5C3u); }

bool DriverRig::up(int stations, std::string& why) {
  std::string file;
  for (int station = 1; station <= stations; ++station) {
    const std::string address = group_.address(station);
    if (!sim_.addStation(station, address)) {
      why = "campsim refused station " + std::to_string(station) + " at " + address;
      return false;
    }
    for (int i = 0; i < BENCH_WORDS; ++i) sim_.setWord(station, 'V', BENCH_ELEMENT + i, patternWord(i));
    file += stationLine(station, address);
  }
  if (!sim_.start()) {
    why = "campsim: " + sim_.lastError();
    return false;
  }
  try {
    dir_.writeStationFile(file);
  } catch (const std::exception& failure) {
    why = failure.what();
    return false;
  }
  silenceDriverMessages();
  const int64_t cpu = threadCpuNs();
  const int64_t start = monotonicNs();
  const int32_t opened = host_.open(BENCH_TIMEOUT);
  openNs_ = monotonicNs() - start;
  openCpuNs_ = threadCpuNs() - cpu;
  if (opened != DRV_OK) {
    why = "CMD_OPEN gave " + std::to_string(opened);
    return false;
  }
  // DRV_OK alone is not taken as proof of a connection: a socket of 0 counts as none.
  for (int station = 1; station <= stations; ++station) {
    if (socketOf(station) == 0) {
      why = "station " + std::to_string(station) + " did not connect";
      return false;
    }
  }
  sim_.clearLog();
  return true;
}

}  // namespace orxbench
