// Compiled into every program that links the test support: a problem of
// the loopback hand-out (a taken address, no free block) fails the test
// that asked for the address, with the problem as its message.

#include <gtest/gtest.h>

#include <cstdio>

#include "support/loopback.h"

namespace {

void failTheTest(const std::string& problem) {
  if (::testing::UnitTest::GetInstance()->current_test_info() != nullptr) {
    ADD_FAILURE() << problem;
  } else {
    std::fprintf(stderr, "loopback: %s\n", problem.c_str());
  }
}

struct Install {
  Install() { setLoopbackReport(&failTheTest); }
} install;

}  // namespace
