// OrxMain and the CommandTable: the host's one way into the driver.

#include "entry/driver_api.h"
#include "entry/handlers.h"

namespace {

// Indexed by command code. Slots 0, 8 and 9 have no command.
constexpr CommandHandler CommandTable[COMMAND_SLOTS] = {
    nullptr,            //  0 (none)
    openDriver,         //  1 CMD_OPEN
    reconnectStation,   //  2 CMD_RECONNECT
    parseAddress,       //  3 CMD_CHECK_ADDRESS
    checkBlockAddress,  //  4 CMD_CHECK_BLOCK
    readBit,            //  5 CMD_READ_BIT
    readWords,          //  6 CMD_READ_WORDS
    writeBit,           //  7 CMD_WRITE_BIT
    nullptr,            //  8 (none)
    nullptr,            //  9 (none)
    writeWords,         // 10 CMD_WRITE_WORDS
    closeDriver,        // 11 CMD_CLOSE
    closeSerial,        // 12 CMD_SERIAL_CLOSE
    openSerial,         // 13 CMD_SERIAL_OPEN
    describeDriver,     // 14 CMD_DESCRIBE
    reopenSerial,       // 15 CMD_SERIAL_REOPEN
};

}  // namespace

// A code without a handler, or outside the table, is refused: a host that
// sends one gets DRV_ERROR and no handler runs.
extern "C" int32_t ORX_STDCALL OrxMain(DriverRequest* request) {
  const int32_t command = request->command;
  if (command < 0 || command >= COMMAND_SLOTS || CommandTable[command] == nullptr) return DRV_ERROR;
  return CommandTable[command](request);
}
