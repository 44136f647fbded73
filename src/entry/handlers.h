// The command handlers, one per filled slot of the CommandTable. Each takes
// the host's request and returns DRV_OK, DRV_ERROR or DRV_FAIL. They are
// reached only through the table and never exported.
#pragma once

#include "entry/driver_api.h"

using CommandHandler = int32_t (*)(DriverRequest* request);

int32_t openDriver(DriverRequest* request);         // CMD_OPEN           core/open_close.cpp
int32_t reconnectStation(DriverRequest* request);   // CMD_RECONNECT      stations/station_links.cpp
int32_t parseAddress(DriverRequest* request);       // CMD_CHECK_ADDRESS  address/address_parser.cpp
int32_t checkBlockAddress(DriverRequest* request);  // CMD_CHECK_BLOCK    address/address_parser.cpp
int32_t readBit(DriverRequest* request);            // CMD_READ_BIT       camp/reads.cpp
int32_t readWords(DriverRequest* request);          // CMD_READ_WORDS     camp/reads.cpp
int32_t writeBit(DriverRequest* request);           // CMD_WRITE_BIT      camp/writes.cpp
int32_t writeWords(DriverRequest* request);         // CMD_WRITE_WORDS    camp/writes.cpp
int32_t closeDriver(DriverRequest* request);        // CMD_CLOSE          core/open_close.cpp
int32_t closeSerial(DriverRequest* request);        // CMD_SERIAL_CLOSE   serial/serial_commands.cpp
int32_t openSerial(DriverRequest* request);         // CMD_SERIAL_OPEN    serial/serial_commands.cpp
int32_t describeDriver(DriverRequest* request);     // CMD_DESCRIBE       core/describe.cpp
int32_t reopenSerial(DriverRequest* request);       // CMD_SERIAL_REOPEN  serial/serial_commands.cpp
