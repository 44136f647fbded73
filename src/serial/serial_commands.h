// The serial line commands, the CommandTable's handlers for them, and the
// step they share. The handlers answer DRV_OK or DRV_FAIL and report
// nothing (serial/serial_commands.cpp says what each does).
#pragma once

#include <cstdint>

#include "base/host_records.h"

int32_t closeSerial(DriverRequest* request);   // CMD_SERIAL_CLOSE
int32_t openSerial(DriverRequest* request);    // CMD_SERIAL_OPEN
int32_t reopenSerial(DriverRequest* request);  // CMD_SERIAL_REOPEN

// Opens the port named by the work area's serialPortName with its
// serialSettings and serialFlags: the new handle, or 0 when it cannot be
// opened (an unterminated name included). Does not look at serialHandle.
uint32_t openStoredPort(WorkArea* work);
