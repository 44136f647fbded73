// The host's records: the blocks it passes to OrxMain, the result codes every
// command answers with and the sizes the records are built from. Every layer
// of the driver reads these records; the command codes and OrxMain itself
// belong to the dispatch (entry/driver_api.h, the header the host's side
// includes).
//
// Every record has a fixed layout. In the Windows build (the product, 32-bit)
// pointers are 32 bits wide and every offset below is the host's and is
// checked at compile time. The native build keeps the same fields in the same
// order with native (64-bit) pointers, so records that hold a pointer have
// larger offsets there; records without pointers (WorkArea, SerialSettings,
// SerialParams, OpenParams, ReconnectParams, ValueCell) have the same layout in
// both builds.
#pragma once

#include <cstddef>
#include <cstdint>

// Result codes, the same for every command.
enum : int32_t {
  DRV_OK = 0,     // carried out; for the address checks, the address is accepted
  DRV_ERROR = 1,  // refused by the driver or by the PLC
  DRV_FAIL = 2,   // not carried out: no reply, no station file, no socket, no port
};

constexpr int32_t WORK_AREA_SIZE = 5016;      // reported by CMD_DESCRIBE
constexpr int FRAME_CAPACITY = 1500;          // requestFrame and replyBuffer
constexpr int STATION_SLOTS = 99;             // station tables, indexed by station number
constexpr int STATION_ADDRESS_CAPACITY = 16;  // 15 characters of dotted IPv4 and a NUL
constexpr int FIRST_STATION = 1;
constexpr int LAST_STATION = 90;
constexpr int32_t BIT_WHOLE_WORD = 255;   // bitNumber that names no bit
constexpr int32_t MAX_BLOCK_WORDS = 250;  // longest block the address check admits

// Serial line settings, 8 bytes, stop bits before parity.
struct SerialSettings {
  uint16_t baudRate;  // bits per second, zero-extended into the DCB
  uint16_t byteSize;  // data bits; low byte used
  uint16_t stopBits;  // 0 one, 1 one and a half, 2 two; low byte used
  uint16_t parity;    // 0 none, 1 odd, 2 even, 3 mark, 4 space; low byte used
};

// All state of one driver instance, in a block of WORK_AREA_SIZE bytes that
// the host allocates. No pointers, so the layout is the same in both builds.
struct WorkArea {
  int32_t replyTimeoutMs;                                        // reply wait in ms; >= 100 after an active CMD_OPEN
  int32_t active;                                                // nonzero once opened
  uint32_t serialHandle;                                         // held serial port, 0 when none
  char serialPortName[12];                                       // at most 11 characters and a NUL
  SerialSettings serialSettings;                                 // line settings of the serial port
  uint16_t serialFlags;                                          // DTR/RTS selection; never written by the driver
  char requestFrame[FRAME_CAPACITY];                             // CAMP request of the current attempt
  char replyBuffer[FRAME_CAPACITY];                              // CAMP reply of the current attempt
  char stationAddress[STATION_SLOTS][STATION_ADDRESS_CAPACITY];  // dotted IPv4 per station
  int32_t stationSocket[STATION_SLOTS];                          // connected socket per station, 0 for no link
};

// The host's record passed by pointer to OrxMain; the driver only reads it.
struct DriverRequest {
  WorkArea* workArea;  // the instance; unused by CMD_DESCRIBE and the address checks
  int32_t command;     // command code (entry/driver_api.h): the CommandTable slot
  uint8_t unused[8];   // never read
  void* params;        // the command's parameter block
};

// CMD_DESCRIBE: the driver fills six fields and leaves the rest alone.
struct DescribeParams {
  int32_t kind;             // 70
  const char* displayName;  // "T.I. - 545 family"
  const char* bannerText;   // the 391-character banner
  int32_t workAreaSize;     // WORK_AREA_SIZE
  int32_t one;              // 1
  uint32_t untouched[2];    // never written
  int32_t three;            // 3
};

// CMD_OPEN.
struct OpenParams {
  uint8_t unused[12];    // never read
  int32_t activeFlag;    // 0: stay inactive; otherwise open
  int32_t replyTimeout;  // reply time-out in units of 10 ms
};

// CMD_RECONNECT.
struct ReconnectParams {
  int32_t station;  // station whose link is rebuilt, 1 to 90
};

// CMD_CHECK_ADDRESS and CMD_CHECK_BLOCK. Every field 32 bits in the host's build.
struct AddressParams {
  const char* addressText;  // NUL-terminated tag address; never changed
  uint32_t unused;          // never read or written
  int32_t tagKind;          // 6 marks a bit tag
  int32_t blockLength;      // length of a block tag, CMD_CHECK_BLOCK only
  int32_t station;          // out: 1 to 90
  int32_t memoryType;       // out: character code of the upper-case letter
  int32_t elementAddress;   // out: 1 to 99999
  int32_t bitNumber;        // out: 0 to 15, or 255
  int32_t elementWidth;     // out: 16
};

// The host's one-value record.
struct ValueCell {
  uint16_t head;   // the host's; never touched
  uint16_t value;  // the value read or to be written
};

// The four read and write commands.
struct TransferParams {
  uint8_t unused0[8];      // never read or written
  int32_t station;         // 1 to 90
  int32_t memoryType;      // character code of the letter
  int32_t elementAddress;  // element within the memory type
  int32_t bitNumber;       // 0 to 15, or 255 for the whole word
  uint8_t unused1[8];      // never read or written
  int32_t wordCount;       // words to transfer; the bit commands set 1
  uint8_t unused2[4];      // never read or written
  void* data;              // CMD_READ_WORDS: uint16_t words; otherwise a ValueCell
};

// CMD_SERIAL_REOPEN.
struct SerialParams {
  char portName[16];        // NUL-terminated device name
  SerialSettings settings;  // baudRate 0: keep the stored settings
};

// Layout checks. Records without pointers hold in both builds.
static_assert(sizeof(SerialSettings) == 8, "SerialSettings is 8 bytes");
static_assert(offsetof(WorkArea, replyTimeoutMs) == 0, "WorkArea layout");
static_assert(offsetof(WorkArea, active) == 4, "WorkArea layout");
static_assert(offsetof(WorkArea, serialHandle) == 8, "WorkArea layout");
static_assert(offsetof(WorkArea, serialPortName) == 12, "WorkArea layout");
static_assert(offsetof(WorkArea, serialSettings) == 24, "WorkArea layout");
static_assert(offsetof(WorkArea, serialFlags) == 32, "WorkArea layout");
static_assert(offsetof(WorkArea, requestFrame) == 34, "WorkArea layout");
static_assert(offsetof(WorkArea, replyBuffer) == 1534, "WorkArea layout");
static_assert(offsetof(WorkArea, stationAddress) == 3034, "WorkArea layout");
static_assert(offsetof(WorkArea, stationSocket) == 4620, "WorkArea layout");
static_assert(sizeof(WorkArea) == WORK_AREA_SIZE, "WorkArea fills the reported size");
static_assert(offsetof(OpenParams, activeFlag) == 12, "OpenParams layout");
static_assert(offsetof(OpenParams, replyTimeout) == 16, "OpenParams layout");
static_assert(offsetof(ValueCell, value) == 2, "ValueCell layout");
static_assert(offsetof(SerialParams, settings) == 0x10, "SerialParams layout");
static_assert(sizeof(SerialParams) == 0x18, "SerialParams layout");

// The host's offsets for records with pointers, in the 32-bit build.
static_assert(sizeof(void*) != 4 || offsetof(DriverRequest, command) == 4, "DriverRequest layout");
static_assert(sizeof(void*) != 4 || offsetof(DriverRequest, params) == 16, "DriverRequest layout");
static_assert(sizeof(void*) != 4 || offsetof(DescribeParams, displayName) == 4, "DescribeParams layout");
static_assert(sizeof(void*) != 4 || offsetof(DescribeParams, bannerText) == 8, "DescribeParams layout");
static_assert(sizeof(void*) != 4 || offsetof(DescribeParams, workAreaSize) == 12, "DescribeParams layout");
static_assert(sizeof(void*) != 4 || offsetof(DescribeParams, one) == 16, "DescribeParams layout");
static_assert(sizeof(void*) != 4 || offsetof(DescribeParams, untouched) == 20, "DescribeParams layout");
static_assert(sizeof(void*) != 4 || offsetof(DescribeParams, three) == 28, "DescribeParams layout");
static_assert(sizeof(void*) != 4 || offsetof(AddressParams, tagKind) == 8, "AddressParams layout");
static_assert(sizeof(void*) != 4 || offsetof(AddressParams, blockLength) == 12, "AddressParams layout");
static_assert(sizeof(void*) != 4 || offsetof(AddressParams, station) == 16, "AddressParams layout");
static_assert(sizeof(void*) != 4 || offsetof(AddressParams, memoryType) == 20, "AddressParams layout");
static_assert(sizeof(void*) != 4 || offsetof(AddressParams, elementAddress) == 24, "AddressParams layout");
static_assert(sizeof(void*) != 4 || offsetof(AddressParams, bitNumber) == 28, "AddressParams layout");
static_assert(sizeof(void*) != 4 || offsetof(AddressParams, elementWidth) == 32, "AddressParams layout");
static_assert(offsetof(TransferParams, station) == 0x08, "TransferParams layout");
static_assert(offsetof(TransferParams, memoryType) == 0x0C, "TransferParams layout");
static_assert(offsetof(TransferParams, elementAddress) == 0x10, "TransferParams layout");
static_assert(offsetof(TransferParams, bitNumber) == 0x14, "TransferParams layout");
static_assert(offsetof(TransferParams, wordCount) == 0x20, "TransferParams layout");
static_assert(sizeof(void*) != 4 || offsetof(TransferParams, data) == 0x28, "TransferParams layout");
