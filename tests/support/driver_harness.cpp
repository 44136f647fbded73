/*
 * Sends commands to the driver by one route: open, reconnect and close go through call, which puts
 * the instance's work area and the parameter block into a new request for OrxMain. Unused bytes
 * get non-zero patterns, so a driver that took them for zero would read something else.
 */
#include "support/driver_harness.h"

#include <cstdio>
#include <cstring>

DriverInstance::DriverInstance(uint8_t fill) : work_(new WorkArea) { std::memset(work_.get(), fill, sizeof(WorkArea)); }

// Runs before work_ is freed, so the driver still has its work area; after an explicit close,
// CMD_CLOSE goes out again.
DriverInstance::~DriverInstance() { close(); }

int32_t DriverInstance::call(int32_t command, void* params) {
  DriverRequest request{};
  std::memset(request.unused, 0xA5, sizeof request.unused);
  request.workArea = work_.get();
  request.command = command;
  request.params = params;
  return OrxMain(&request);
}

int32_t DriverInstance::open(int32_t replyTimeout, int32_t activeFlag) {
  OpenParams params{};
  std::memset(params.unused, 0x5A, sizeof params.unused);
  params.activeFlag = activeFlag;
  params.replyTimeout = replyTimeout;
  return call(CMD_OPEN, &params);
}

int32_t DriverInstance::reconnect(int32_t station) {
  ReconnectParams params{station};
  return call(CMD_RECONNECT, &params);
}

std::string DriverInstance::addressOf(int32_t station) const {
  const char* slot = work_->stationAddress[station];
  // The length stops at the capacity, so an address filling the slot without a terminator is not
  // read past its end.
  return std::string(slot, strnlen(slot, STATION_ADDRESS_CAPACITY));
}

TransferParams makeTransfer(int32_t station, char memoryType, int32_t elementAddress, int32_t bitNumber,
                            int32_t wordCount, void* data) {
  TransferParams params;
  // Must precede the assignments, which it would overwrite.
  std::memset(&params, 0xC3, sizeof params);
  params.station = station;
  params.memoryType = static_cast<unsigned char>(memoryType);
  params.elementAddress = elementAddress;
  params.bitNumber = bitNumber;
  params.wordCount = wordCount;
  params.data = data;
  return params;
}

std::string stationLine(int station, const std::string& ipv4) {
  char number[8];
  // Pads to two digits: station 3 gives 03.
  std::snprintf(number, sizeof number, "%.2d", station);
  return std::string(number) + "=" + ipv4 + "\n";
}

CapturedMessage connectedMessage(int station, const std::string& ipv4) {
  char text[128];
  std::snprintf(text, sizeof text, "OrxTIP: Connect to PLC %.2d (%s) success !!!", station, ipv4.c_str());
  return {32, text};
}
