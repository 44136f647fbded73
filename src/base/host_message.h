// The host's message function, imported by name from its core library
// (tamvex). The driver hands every message over and never looks back.
#pragma once

#include <cstdint>

// Message levels the driver uses.
enum : int32_t {
  MSG_LEVEL_SEND = 8,     // "OrxTIP: Fail to send"
  MSG_LEVEL_NOTICE = 32,  // every other message
};

// Deliberately not <err.h>: this is the host library's err, not the C library's.
extern "C" void err(int32_t level, const char* format, ...);
