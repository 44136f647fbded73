// Shared pieces of the serial tests: a work area as a host allocates it,
// the serial commands through OrxMain, and what the ports report.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "entry/driver_api.h"
#include "serial/serial_port.h"

namespace serialtest {

// A work area filled with a pattern byte, as a host's block may arrive,
// with no port held and the given serial fields.
inline std::unique_ptr<WorkArea> makeWorkArea(const char* portName, SerialSettings settings, uint16_t flags,
                                              int32_t replyTimeoutMs = 2000) {
  auto work = std::make_unique<WorkArea>();
  memset(work.get(), 0x5A, sizeof(WorkArea));
  work->replyTimeoutMs = replyTimeoutMs;
  work->active = 0;
  work->serialHandle = 0;
  memset(work->serialPortName, 0, sizeof work->serialPortName);
  strncpy(work->serialPortName, portName, sizeof work->serialPortName - 1);
  work->serialSettings = settings;
  work->serialFlags = flags;
  return work;
}

inline int32_t serialCommand(WorkArea* work, int32_t command, void* params = nullptr) {
  DriverRequest request{};
  request.workArea = work;
  request.command = command;
  memset(request.unused, 0xC3, sizeof request.unused);
  request.params = params;
  return OrxMain(&request);
}

// A CMD_SERIAL_REOPEN block; the bytes after the name's NUL hold junk, as a
// host's may.
inline SerialParams reopenParams(const std::string& name, SerialSettings settings) {
  SerialParams params{};
  memset(params.portName, 0x7E, sizeof params.portName);
  memcpy(params.portName, name.c_str(), std::min(name.size() + 1, sizeof params.portName));
  params.settings = settings;
  return params;
}

inline int32_t reopenCommand(WorkArea* work, const std::string& name, SerialSettings settings) {
  SerialParams params = reopenParams(name, settings);
  return serialCommand(work, CMD_SERIAL_REOPEN, &params);
}

// The total read time-out the device holds, in ms; -1 when it has none.
inline long long readTimeoutOf(uint32_t handle) {
  CommTimeouts timeouts{};
  if (!commGetTimeouts(handle, &timeouts)) return -1;
  return timeouts.ReadTotalTimeoutConstant;
}

inline bool sameSettings(const SerialSettings& a, const SerialSettings& b) { return memcmp(&a, &b, sizeof a) == 0; }

// Names parameterised cases by their label field, for gtest and ctest alike.
struct LabelName {
  template <class Info>
  std::string operator()(const Info& info) const {
    return info.param.label;
  }
};

}  // namespace serialtest
