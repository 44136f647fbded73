#include "support/driver_harness.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::string uniqueName() {
  static std::atomic<unsigned> counter{0};
  std::random_device device;
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  return "orxtip-test-" + std::to_string(device()) + "-" + std::to_string(ticks) + "-" +
         std::to_string(counter++);
}

}  // namespace

TempDirectory::TempDirectory() {
  const fs::path dir = fs::temp_directory_path() / uniqueName();
  fs::create_directories(dir);
  path_ = dir.string();
  previous_ = fs::current_path().string();
  fs::current_path(dir);
}

TempDirectory::~TempDirectory() {
  std::error_code ignored;
  fs::current_path(previous_, ignored);
  fs::remove_all(path_, ignored);
}

void TempDirectory::writeFile(const std::string& name, const std::string& bytes) const {
  std::ofstream out(fs::path(path_) / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + name);
}

DriverInstance::DriverInstance(uint8_t fill) : work_(new WorkArea) {
  std::memset(work_.get(), fill, sizeof(WorkArea));
}

DriverInstance::~DriverInstance() { close(); }

int32_t DriverInstance::call(int32_t command, void* params) {
  DriverRequest request{};
  std::memset(request.unused, 0xA5, sizeof request.unused);
  request.workArea = work_.get();
  request.command = command;
  request.params = params;
  return OrxMain(&request);
}

int32_t DriverInstance::open(int32_t replyTimeout, int32_t activeFlag) {
  OpenParams params{};
  std::memset(params.unused, 0x5A, sizeof params.unused);
  params.activeFlag = activeFlag;
  params.replyTimeout = replyTimeout;
  return call(CMD_OPEN, &params);
}

int32_t DriverInstance::reconnect(int32_t station) {
  ReconnectParams params{station};
  return call(CMD_RECONNECT, &params);
}

std::string DriverInstance::addressOf(int32_t station) const {
  const char* slot = work_->stationAddress[station];
  return std::string(slot, strnlen(slot, STATION_ADDRESS_CAPACITY));
}

TransferParams makeTransfer(int32_t station, char memoryType, int32_t elementAddress, int32_t bitNumber,
                            int32_t wordCount, void* data) {
  TransferParams params;
  std::memset(&params, 0xC3, sizeof params);
  params.station = station;
  params.memoryType = static_cast<unsigned char>(memoryType);
  params.elementAddress = elementAddress;
  params.bitNumber = bitNumber;
  params.wordCount = wordCount;
  params.data = data;
  return params;
}

int openDescriptorCount() {
#ifdef _WIN32
  return -1;
#else
  int count = 0;
  std::error_code failed;
  for (fs::directory_iterator it("/proc/self/fd", failed), end; !failed && it != end; it.increment(failed)) ++count;
  return failed ? -1 : count;
#endif
}

bool eventually(const std::function<bool()>& condition, int timeoutMs) {
  const Stopwatch watch;
  for (;;) {
    if (condition()) return true;
    if (watch.elapsedMs() >= timeoutMs) return condition();
    sleepMs(5);
  }
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string stationLine(int station, const std::string& ipv4) {
  char number[8];
  std::snprintf(number, sizeof number, "%.2d", station);
  return std::string(number) + "=" + ipv4 + "\n";
}

CapturedMessage connectedMessage(int station, const std::string& ipv4) {
  char text[128];
  std::snprintf(text, sizeof text, "OrxTIP: Connect to PLC %.2d (%s) success !!!", station, ipv4.c_str());
  return {32, text};
}
