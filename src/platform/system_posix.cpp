// POSIX backend of the waiting and time routines.
#ifndef _WIN32

#include "platform/system.h"

#include <cerrno>
#include <ctime>

void platformSleep(uint32_t ms) {
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // A signal cuts nanosleep short; sleep what is left of the same wait.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

uint64_t platformMonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

#endif
