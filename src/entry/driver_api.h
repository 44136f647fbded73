// orxTIP host interface: the one header the host's side includes. It gives
// the command codes and OrxMain, and brings in the records the host passes,
// the result codes and their layout checks (base/host_records.h).
#pragma once

#include <cstdint>

#include "base/host_records.h"
#include "platform/export.h"

// Command codes: the index into the CommandTable. 0, 8 and 9 are empty.
enum : int32_t {
  CMD_OPEN = 1,
  CMD_RECONNECT = 2,
  CMD_CHECK_ADDRESS = 3,
  CMD_CHECK_BLOCK = 4,
  CMD_READ_BIT = 5,
  CMD_READ_WORDS = 6,
  CMD_WRITE_BIT = 7,
  CMD_WRITE_WORDS = 10,
  CMD_CLOSE = 11,
  CMD_SERIAL_CLOSE = 12,
  CMD_SERIAL_OPEN = 13,
  CMD_DESCRIBE = 14,
  CMD_SERIAL_REOPEN = 15,
  COMMAND_SLOTS = 16,
};

// The library's one export: ordinal 1, undecorated name, stdcall.
extern "C" ORX_EXPORT int32_t ORX_STDCALL OrxMain(DriverRequest* request);
