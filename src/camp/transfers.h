// The four read and write commands, the CommandTable's handlers for them.
// Each takes the host's request with its TransferParams and answers DRV_OK,
// DRV_ERROR or DRV_FAIL; what each result means is said at its definition.
#pragma once

#include <cstdint>

#include "base/host_records.h"

int32_t readBit(DriverRequest* request);     // CMD_READ_BIT     camp/reads.cpp
int32_t readWords(DriverRequest* request);   // CMD_READ_WORDS   camp/reads.cpp
int32_t writeBit(DriverRequest* request);    // CMD_WRITE_BIT    camp/writes.cpp
int32_t writeWords(DriverRequest* request);  // CMD_WRITE_WORDS  camp/writes.cpp
