// Loopback addresses for tests. The driver's port is fixed at 1505, so every
// test gets addresses of its own: 127.<suite>.<group>.<host>. The Windows
// build's tests add 128 to the group, so that both builds' suites may run at
// the same time on one machine.
#pragma once

#include <string>

inline std::string loopbackAddress(int suite, int group, int host) {
#ifdef _WIN32
  group += 128;
#endif
  return "127." + std::to_string(suite) + "." + std::to_string(group) + "." + std::to_string(host);
}
