// The TCP port of a network module's CAMP service. The driver connects
// there and nowhere else (the port is fixed, not configured); campsim
// serves there, orxpoll probes there, and the tests and benchmarks listen
// there. A header of its own with nothing but the number, so that the tools
// include it without the rest of the driver.
#pragma once

#include <cstdint>

constexpr uint16_t CAMP_TCP_PORT = 1505;  // the network module's CAMP port
