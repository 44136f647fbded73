// The host's records for each command, the one call through OrxMain, and
// the capture of each read's and write's last attempt.

#include "driver_host.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "camp/camp_port.h"
#include "platform/net_address.h"

namespace fs = std::filesystem;

bool hostLoadDriver(DriverHost* host, const std::string& path, std::string* reason, LoadProblem* problem) {
  return shimLoadDriver(path, &host->library, reason, problem);
}

int32_t hostCall(DriverHost& host, int32_t command, void* params) {
  DriverRequest request;
  std::memset(&request, 0, sizeof request);
  request.workArea = host.work;
  request.command = command;
  request.params = params;
  return host.library.orxMain(&request);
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

int32_t hostOpen(DriverHost& host, const std::string& stationFileText, int32_t replyTimeout, std::string* problem) {
  std::string folder;
  if (!shimMakePrivateFolder(&folder)) {
    *problem = "cannot make a private temporary folder for the station file";
    return HOST_PROBLEM;
  }
  const fs::path file = fs::path(folder) / "orxTIP.int";
  int32_t result = HOST_PROBLEM;
  std::error_code failure;
  const fs::path back = fs::current_path(failure);
  shimArmCleanup(file.string(), folder, back.string());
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
  shimDisarmCleanup();
  return result;
}

namespace {

constexpr uint32_t LOOPBACK_LOCAL = 0x7F000001;  // 127.0.0.1
constexpr uint32_t OTHER_LOCAL = 0xC0000201;     // 192.0.2.1, TEST-NET-1 (RFC 5737)

// The text of a work-area field up to its NUL, never past the field.
std::string fieldText(const char* field, size_t capacity) {
  const void* end = std::memchr(field, '\0', capacity);
  return std::string(field, end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - field) : capacity);
}

bool captureEnds(const DriverHost& host, int32_t station, PcapEndpoint* local, PcapEndpoint* remote) {
  if (station < FIRST_STATION || station > LAST_STATION) return false;
  const std::string address = fieldText(host.work->stationAddress[station], STATION_ADDRESS_CAPACITY);
  // Read as the driver reads it to connect, so the capture shows its peer.
  if (!scanDottedDecimal(address.c_str(), &remote->address)) return false;
  remote->port = CAMP_TCP_PORT;
  local->address = (remote->address >> 24) == 127 ? LOOPBACK_LOCAL : OTHER_LOCAL;
  local->port = static_cast<uint16_t>(CAPTURE_FIRST_LOCAL_PORT + station);
  return true;
}

// Empties both frames before a command, so that a command refused before
// it built a frame leaves nothing of an earlier one to capture.
void prepareCapture(DriverHost& host) {
  if (host.capture == nullptr || host.work == nullptr) return;
  host.work->requestFrame[0] = '\0';
  host.work->replyBuffer[0] = '\0';
}

void captureLastAttempt(DriverHost& host, int32_t station, PcapClock::time_point began) {
  if (host.capture == nullptr || host.work == nullptr) return;
  PcapEndpoint local, remote;
  if (!captureEnds(host, station, &local, &remote)) return;
  const std::string request = fieldText(host.work->requestFrame, FRAME_CAPACITY);
  if (request.empty()) return;
  const std::string reply = fieldText(host.work->replyBuffer, FRAME_CAPACITY);
  if (std::find(host.captured.begin(), host.captured.end(), station) == host.captured.end())
    host.captured.push_back(station);
  host.capture->data(local, remote, true, request.data(), request.size(), began);
  if (!reply.empty()) host.capture->data(local, remote, false, reply.data(), reply.size());
}

}  // namespace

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

int32_t hostRead(DriverHost& host, const AddressParams& tag, bool bitTag, int32_t count,
                 std::vector<uint16_t>* values) {
  prepareCapture(host);
  const PcapClock::time_point began = PcapClock::now();
  int32_t result;
  if (bitTag) {
    ValueCell cell{0, 0};
    TransferParams transfer = transferFor(tag, 1, &cell);
    result = hostCall(host, CMD_READ_BIT, &transfer);
    values->assign(1, cell.value);
  } else {
    values->assign(static_cast<size_t>(count), 0);
    TransferParams transfer = transferFor(tag, count, values->data());
    result = hostCall(host, CMD_READ_WORDS, &transfer);
  }
  captureLastAttempt(host, tag.station, began);
  return result;
}

int32_t hostWrite(DriverHost& host, const AddressParams& tag, bool bitTag, const std::vector<uint16_t>& values) {
  // The ValueCell's head word, then the value, then the further words.
  std::vector<uint16_t> cell(values.size() + 1, 0);
  std::copy(values.begin(), values.end(), cell.begin() + 1);
  TransferParams transfer = transferFor(tag, static_cast<int32_t>(values.size()), cell.data());
  prepareCapture(host);
  const PcapClock::time_point began = PcapClock::now();
  const int32_t result = hostCall(host, bitTag ? CMD_WRITE_BIT : CMD_WRITE_WORDS, &transfer);
  captureLastAttempt(host, tag.station, began);
  return result;
}

// A reconnect ends the station's conversation in a capture: the driver's
// next exchange is on a new link.
void endConversation(DriverHost& host, int32_t station) {
  auto found = std::find(host.captured.begin(), host.captured.end(), station);
  if (host.capture == nullptr || host.work == nullptr || found == host.captured.end()) return;
  PcapEndpoint local, remote;
  if (captureEnds(host, station, &local, &remote)) host.capture->disconnect(local, remote, true);
  host.captured.erase(found);
}

int32_t hostReconnect(DriverHost& host, int32_t station) {
  endConversation(host, station);
  ReconnectParams reconnect{station};
  return hostCall(host, CMD_RECONNECT, &reconnect);
}

int32_t hostClose(DriverHost& host) {
  // Before the close: the station addresses name the conversations.
  while (!host.captured.empty()) endConversation(host, host.captured.back());
  return hostCall(host, CMD_CLOSE, nullptr);
}
