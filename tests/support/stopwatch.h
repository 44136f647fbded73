// Time on the monotonic clock, for tests and benchmarks.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

// Milliseconds since construction.
class Stopwatch {
 public:
  long long elapsedMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Nanoseconds on the monotonic clock from an arbitrary origin.
inline int64_t monotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Sleeps on the calling thread.
inline void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Polls condition every 5 ms until it holds or timeoutMs has passed; its
// last answer.
inline bool eventually(const std::function<bool()>& condition, int timeoutMs = 3000) {
  const Stopwatch watch;
  for (;;) {
    if (condition()) return true;
    if (watch.elapsedMs() >= timeoutMs) return condition();
    sleepMs(5);
  }
}
