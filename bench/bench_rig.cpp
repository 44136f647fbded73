// The benchmark rig: addresses, the scratch directory, the host's side of
// the driver and the simulator it talks to.

#include "bench_rig.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <ctime>

#include "tamvex.h"

namespace fs = std::filesystem;

namespace orxbench {

namespace {

std::atomic<int> messageCount{0};

void countingSink(int32_t, const char*, void*) { messageCount.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

std::string benchAddress(int group, int host) {
  return "127." + std::to_string(SUITE) + "." + std::to_string(group) + "." + std::to_string(host);
}

int64_t monotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t threadCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

ScratchDirectory::ScratchDirectory() {
  std::random_device device;
  const fs::path dir = fs::temp_directory_path() / ("orxtip-bench-" + std::to_string(device()) + "-" +
                                                    std::to_string(monotonicNs()));
  fs::create_directories(dir);
  path_ = dir.string();
  previous_ = fs::current_path().string();
  fs::current_path(dir);
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  fs::current_path(previous_, ignored);
  fs::remove_all(path_, ignored);
}

bool ScratchDirectory::writeFile(const std::string& name, const std::string& text) const {
  std::ofstream out(fs::path(path_) / name, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return static_cast<bool>(out);
}

void silenceDriverMessages() { tamvexSetSink(&countingSink, nullptr); }

int driverMessages() { return messageCount.load(); }

HostInstance::HostInstance() : work_(new WorkArea) {
  // The host's block arrives uncleared; the driver must not rely on zeros.
  std::memset(work_.get(), 0xA7, sizeof(WorkArea));
}

HostInstance::~HostInstance() { call(CMD_CLOSE, nullptr); }

int32_t HostInstance::call(int32_t command, void* params) {
  DriverRequest request{};
  request.workArea = work_.get();
  request.command = command;
  request.params = params;
  return OrxMain(&request);
}

int32_t HostInstance::open(int32_t replyTimeout) {
  OpenParams params{};
  params.activeFlag = 1;
  params.replyTimeout = replyTimeout;
  return call(CMD_OPEN, &params);
}

TransferParams transfer(int32_t station, char memoryType, int32_t element, int32_t bitNumber, int32_t wordCount,
                        void* data) {
  TransferParams params{};
  params.station = station;
  params.memoryType = memoryType;
  params.elementAddress = element;
  params.bitNumber = bitNumber;
  params.wordCount = wordCount;
  params.data = data;
  return params;
}

uint16_t patternWord(int i) { return static_cast<uint16_t>((0x1357u * static_cast<unsigned>(i + 1)) ^ 0xA5C3u); }

bool DriverRig::up(int group, int stations, std::string& why) {
  std::string file;
  for (int station = 1; station <= stations; ++station) {
    const std::string address = benchAddress(group, station);
    if (!sim_.addStation(station, address)) {
      why = "campsim refused station " + std::to_string(station) + " at " + address;
      return false;
    }
    for (int i = 0; i < BENCH_WORDS; ++i) sim_.setWord(station, 'V', BENCH_ELEMENT + i, patternWord(i));
    char line[40];
    std::snprintf(line, sizeof line, "%.2d=%s\n", station, address.c_str());
    file += line;
  }
  if (!sim_.start()) {
    why = "campsim: " + sim_.lastError();
    return false;
  }
  if (!dir_.writeFile("orxTIP.int", file)) {
    why = "cannot write orxTIP.int";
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
