// Driving the driver as a host does: a work area of the reported size, the
// parameter blocks built field by field, every command through OrxMain.
// The tests link the driver's static library, the benchmarks the shipped
// shared one; the harness is the same.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "entry/driver_api.h"
#include "support/message_capture.h"
#include "support/process.h"
#include "support/scratch_directory.h"
#include "support/stopwatch.h"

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
