// Shared pieces of the serial tests: a work area as a host allocates it,
// the serial commands through OrxMain, a stopwatch, and (natively) real
// pseudo-terminals whose master side plays the far end of the line.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "entry/driver_api.h"
#include "serial/serial_port.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace serialtest {

// Milliseconds since construction, on the monotonic clock.
class Stopwatch {
 public:
  long long elapsedMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

inline void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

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

inline bool sameSettings(const SerialSettings& a, const SerialSettings& b) {
  return memcmp(&a, &b, sizeof a) == 0;
}

// Names parameterised cases by their label field, for gtest and ctest alike.
struct LabelName {
  template <class Info>
  std::string operator()(const Info& info) const {
    return info.param.label;
  }
};

#ifndef _WIN32
// A pseudo-terminal: the slave is the port the driver opens by its path,
// the master is the far end. The test keeps its own slave descriptor open
// so the line stays up while the driver's port comes and goes.
class Pty {
 public:
  Pty() {
    char name[128] = {};
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return;
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    name_ = name;
  }
  ~Pty() {
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  // The device name the driver opens; serialPortName holds at most 11.
  const std::string& name() const { return name_; }
  bool usable() const { return !name_.empty() && name_.size() <= 11; }

  // The line's settings, as the terminal holds them.
  termios line() const {
    termios state{};
    tcgetattr(master_, &state);
    return state;
  }
  speed_t speed() const {
    termios state = line();
    return cfgetospeed(&state);
  }
  int stopBits() const { return (line().c_cflag & CSTOPB) != 0 ? 2 : 1; }

  // Bytes the far end sends.
  void send(const std::string& bytes) const {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = write(master_, bytes.data() + sent, bytes.size() - sent);
      if (n > 0) sent += static_cast<size_t>(n);
      else sleepMs(1);
    }
  }
  // Up to count bytes the far end receives within timeoutMs.
  std::string receive(size_t count, int timeoutMs = 1000) const {
    std::string got;
    Stopwatch clock;
    while (got.size() < count && clock.elapsedMs() < timeoutMs) {
      pollfd entry{master_, POLLIN, 0};
      poll(&entry, 1, 10);
      char buffer[4096];
      const ssize_t n = read(master_, buffer, std::min(sizeof buffer, count - got.size()));
      if (n > 0) got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }
  // Bytes waiting in the port's input queue.
  int waiting() const {
    int count = 0;
    ioctl(slave_, FIONREAD, &count);
    return count;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string name_;
};
#endif

}  // namespace serialtest
