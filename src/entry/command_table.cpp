// OrxMain and the CommandTable: the host's one way into the driver.

#include "entry/driver_api.h"

#include "address/address_parser.h"
#include "camp/transfers.h"
#include "core/commands.h"
#include "serial/serial_commands.h"

namespace {

// A command's handler: takes the host's request, returns DRV_OK, DRV_ERROR
// or DRV_FAIL. Reached only through the table, never exported.
using CommandHandler = int32_t (*)(DriverRequest* request);

// Indexed by command code. Slots 0, 8 and 9 have no command.
constexpr CommandHandler CommandTable[COMMAND_SLOTS] = {
    nullptr,            //  0 (none)
    openDriver,         //  1 CMD_OPEN           core/open_close.cpp
    reconnectStation,   //  2 CMD_RECONNECT      core/open_close.cpp
    parseAddress,       //  3 CMD_CHECK_ADDRESS  address/address_parser.cpp
    checkBlockAddress,  //  4 CMD_CHECK_BLOCK    address/address_parser.cpp
    readBit,            //  5 CMD_READ_BIT       camp/reads.cpp
    readWords,          //  6 CMD_READ_WORDS     camp/reads.cpp
    writeBit,           //  7 CMD_WRITE_BIT      camp/writes.cpp
    nullptr,            //  8 (none)
    nullptr,            //  9 (none)
    writeWords,         // 10 CMD_WRITE_WORDS    camp/writes.cpp
    closeDriver,        // 11 CMD_CLOSE          core/open_close.cpp
    closeSerial,        // 12 CMD_SERIAL_CLOSE   serial/serial_commands.cpp
    openSerial,         // 13 CMD_SERIAL_OPEN    serial/serial_commands.cpp
    describeDriver,     // 14 CMD_DESCRIBE       core/describe.cpp
    reopenSerial,       // 15 CMD_SERIAL_REOPEN  serial/serial_commands.cpp
};

}  // namespace

// A code without a handler, or outside the table, is refused: a host that
// sends one gets DRV_ERROR and no handler runs.
extern "C" int32_t ORX_STDCALL OrxMain(DriverRequest* request) {
  const int32_t command = request->command;
  if (command < 0 || command >= COMMAND_SLOTS || CommandTable[command] == nullptr) return DRV_ERROR;
  return CommandTable[command](request);
}
