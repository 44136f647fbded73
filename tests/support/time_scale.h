// How much slower than usual the tests' clock may run. Timing-sensitive
// tests multiply their reply time-outs, delays, pauses and bounds by it, so
// that a run under valgrind (or on a crowded machine) keeps the same order
// of events instead of skipping the test. Set ORX_TIME_SCALE to a whole
// number from 1 to 20; anything else counts as 1.
#pragma once

#include <cstdlib>

inline int timeScale() {
  const char* text = std::getenv("ORX_TIME_SCALE");
  if (text == nullptr) return 1;
  char* end = nullptr;
  const long scale = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || scale < 1 || scale > 20) return 1;
  return static_cast<int>(scale);
}
