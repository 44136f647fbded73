// The host's records for each command, and the one call through OrxMain.

#include "driver_host.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

bool hostLoadDriver(DriverHost* host, const std::string& path, std::string* reason) {
  host->orxMain = shimLoadDriver(path, reason);
  return host->orxMain != nullptr;
}

int32_t hostCall(DriverHost& host, int32_t command, void* params) {
  DriverRequest request;
  std::memset(&request, 0, sizeof request);
  request.workArea = host.work;
  request.command = command;
  request.params = params;
  return host.orxMain(&request);
}

int32_t hostDescribe(DriverHost& host, DescribeParams* description) {
  std::memset(description, 0, sizeof *description);
  return hostCall(host, CMD_DESCRIBE, description);
}

bool hostAllocateWorkArea(DriverHost* host, int32_t size) {
  // A host allocates exactly what the driver asked for; a size that cannot
  // hold the record the driver keeps there would be the driver's fault.
  if (size <= 0 || size > (1 << 24)) return false;
  host->workStorage.assign((static_cast<size_t>(size) + 7) / 8, 0);
  host->work = reinterpret_cast<WorkArea*>(host->workStorage.data());
  return true;
}

int32_t hostCheckTag(DriverHost& host, const std::string& text, const TagCheck& check, AddressParams* fields) {
  std::memset(fields, 0, sizeof *fields);
  fields->addressText = text.c_str();
  fields->tagKind = check.bitTag ? 6 : 0;  // 6 is the host's kind number of a bit tag
  fields->blockLength = check.blockLength;
  return hostCall(host, check.block ? CMD_CHECK_BLOCK : CMD_CHECK_ADDRESS, fields);
}

int32_t hostOpen(DriverHost& host, const std::string& stationFileText, int32_t replyTimeout,
                         std::string* problem) {
  std::string folder;
  if (!shimMakePrivateFolder(&folder)) {
    *problem = "cannot make a private temporary folder for the station file";
    return HOST_PROBLEM;
  }
  const fs::path file = fs::path(folder) / "orxTIP.int";
  int32_t result = HOST_PROBLEM;
  std::error_code failure;
  const fs::path back = fs::current_path(failure);
  // Binary mode: the driver sees the bytes as written, line feeds alone.
  if (std::FILE* out = std::fopen(file.string().c_str(), "wb")) {
    const bool written = std::fwrite(stationFileText.data(), 1, stationFileText.size(), out) == stationFileText.size();
    if (std::fclose(out) == 0 && written && !failure) {
      fs::current_path(folder, failure);
      if (!failure) {
        OpenParams open;
        std::memset(&open, 0, sizeof open);
        open.activeFlag = 1;
        open.replyTimeout = replyTimeout;
        result = hostCall(host, CMD_OPEN, &open);
        fs::current_path(back, failure);
        if (failure) {
          *problem = "cannot return to " + back.string() + ": " + failure.message();
          result = HOST_PROBLEM;
        }
      } else {
        *problem = "cannot enter " + folder + ": " + failure.message();
      }
    } else {
      *problem = "cannot write " + file.string();
    }
  } else {
    *problem = "cannot create " + file.string();
  }
  // The driver read the file inside CMD_OPEN and keeps nothing of it open.
  fs::remove(file, failure);
  fs::remove(folder, failure);
  return result;
}

TransferParams transferFor(const AddressParams& tag, int32_t wordCount, void* data) {
  TransferParams transfer;
  std::memset(&transfer, 0, sizeof transfer);
  transfer.station = tag.station;
  transfer.memoryType = tag.memoryType;
  transfer.elementAddress = tag.elementAddress;
  transfer.bitNumber = tag.bitNumber;
  transfer.wordCount = wordCount;
  transfer.data = data;
  return transfer;
}

int32_t hostRead(DriverHost& host, const AddressParams& tag, bool bitTag, int32_t count, std::vector<uint16_t>* values) {
  if (bitTag) {
    ValueCell cell{0, 0};
    TransferParams transfer = transferFor(tag, 1, &cell);
    const int32_t result = hostCall(host, CMD_READ_BIT, &transfer);
    values->assign(1, cell.value);
    return result;
  }
  values->assign(static_cast<size_t>(count), 0);
  TransferParams transfer = transferFor(tag, count, values->data());
  return hostCall(host, CMD_READ_WORDS, &transfer);
}

int32_t hostWrite(DriverHost& host, const AddressParams& tag, bool bitTag, const std::vector<uint16_t>& values) {
  // The ValueCell's head word, then the value, then the further words.
  std::vector<uint16_t> cell(values.size() + 1, 0);
  std::copy(values.begin(), values.end(), cell.begin() + 1);
  TransferParams transfer = transferFor(tag, static_cast<int32_t>(values.size()), cell.data());
  return hostCall(host, bitTag ? CMD_WRITE_BIT : CMD_WRITE_WORDS, &transfer);
}

int32_t hostReconnect(DriverHost& host, int32_t station) {
  ReconnectParams reconnect{station};
  return hostCall(host, CMD_RECONNECT, &reconnect);
}

int32_t hostClose(DriverHost& host) { return hostCall(host, CMD_CLOSE, nullptr); }
