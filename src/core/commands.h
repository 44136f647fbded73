// The host interface's own commands, the CommandTable's handlers for them:
// the description, and bringing an instance's station links up, rebuilding
// one and taking them down. Each unpacks the host's parameter block and
// hands typed values to the subsystems.
#pragma once

#include <cstdint>

#include "base/host_records.h"

int32_t describeDriver(DriverRequest* request);    // CMD_DESCRIBE   core/describe.cpp
int32_t openDriver(DriverRequest* request);        // CMD_OPEN       core/open_close.cpp
int32_t reconnectStation(DriverRequest* request);  // CMD_RECONNECT  core/open_close.cpp
int32_t closeDriver(DriverRequest* request);       // CMD_CLOSE      core/open_close.cpp
