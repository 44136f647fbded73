// Driving the driver as a host does: a work area of the reported size, the
// parameter blocks built field by field, every command through OrxMain; and
// a temporary directory to hold a station file, made current for the test's
// lifetime.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "entry/driver_api.h"
#include "support/message_capture.h"

// A directory of the test's own under the system's temporary directory,
// made the current directory; on destruction the previous current directory
// comes back and the directory goes, with what it holds.
class TempDirectory {
 public:
  TempDirectory();
  ~TempDirectory();
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  // Writes bytes, exactly as given, into a file of the directory.
  void writeFile(const std::string& name, const std::string& bytes) const;
  // The station file orxTIP.int.
  void writeStationFile(const std::string& bytes) const { writeFile("orxTIP.int", bytes); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
};

// One driver instance: a work area the host allocates, filled with a
// pattern byte (the driver must not rely on it being cleared).
class DriverInstance {
 public:
  explicit DriverInstance(uint8_t fill = 0);
  ~DriverInstance();  // sends CMD_CLOSE, as a host shutting down does
  DriverInstance(const DriverInstance&) = delete;
  DriverInstance& operator=(const DriverInstance&) = delete;

  WorkArea* work() { return work_.get(); }
  int32_t call(int32_t command, void* params);

  int32_t open(int32_t replyTimeout, int32_t activeFlag = 1);
  int32_t close() { return call(CMD_CLOSE, nullptr); }
  int32_t reconnect(int32_t station);

  int32_t socketOf(int32_t station) const { return work_->stationSocket[station]; }
  std::string addressOf(int32_t station) const;

 private:
  std::unique_ptr<WorkArea> work_;
};

// One line of a station file: the station number as two digits, "=", the
// address and a line feed.
std::string stationLine(int station, const std::string& ipv4);

// The message of a station whose connection succeeded.
CapturedMessage connectedMessage(int station, const std::string& ipv4);

// A TransferParams with the host's unused bytes set to a pattern.
TransferParams makeTransfer(int32_t station, char memoryType, int32_t elementAddress, int32_t bitNumber,
                            int32_t wordCount, void* data);

// Sockets or files the process holds: natively the entries of /proc/self/fd;
// -1 where the platform gives no such count.
int openDescriptorCount();

// Milliseconds since construction, on the monotonic clock.
class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  long long elapsedMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

// Polls condition every 5 ms until it holds or timeoutMs has passed; its
// last answer.
bool eventually(const std::function<bool()>& condition, int timeoutMs = 3000);

// Sleeps on the test's thread.
void sleepMs(int ms);
