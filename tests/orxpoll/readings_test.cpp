// What orxpoll reads out of the driver must agree with the driver: its
// reading of a station file with the driver's own reader, its copy of the
// driver's refusals before sending with what the driver refuses through
// OrxMain, and the causes it tells from the driver's messages with the
// texts the driver writes.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "driver_messages.h"
#include "entry/driver_api.h"
#include "station_lines.h"
#include "stations/station_file.h"
#include "support/message_capture.h"
#include "tool_runner.h"
#include "transfer_rule.h"

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------- station files

// What a station file gives: whether any line names a station (the open's
// verdict) and the addresses stored, by station (an empty one left out: the
// driver's slot cannot tell it from none).
struct Reading {
  bool anyStation = false;
  std::map<int, std::string> addresses;
  bool operator==(const Reading& other) const { return anyStation == other.anyStation && addresses == other.addresses; }
};

std::ostream& operator<<(std::ostream& out, const Reading& reading) {
  out << (reading.anyStation ? "stations:" : "no station:");
  for (const auto& [station, address] : reading.addresses) out << " " << station << "=" << address;
  return out;
}

// The driver's reading of text as orxTIP.int in a folder of its own.
Reading driverReading(const std::string& text) {
  ScratchFolder folder;
  folder.write("orxTIP.int", text);
  const fs::path back = fs::current_path();
  fs::current_path(folder.path());
  std::vector<unsigned char> storage(sizeof(WorkArea), 0);
  WorkArea* work = reinterpret_cast<WorkArea*>(storage.data());
  Reading reading;
  {
    MessageCapture quiet;  // the refused lines' messages are not this test's matter
    reading.anyStation = readStationFile(work);
  }
  fs::current_path(back);
  for (int station = 1; station <= 90; ++station)
    if (work->stationAddress[station][0] != '\0') reading.addresses[station] = work->stationAddress[station];
  return reading;
}

// orxpoll's: the last valid line of each station.
Reading orxpollReading(const std::string& text) {
  Reading reading;
  for (const StationLine& line : readStationLines(text)) {
    if (!line.valid) continue;
    reading.anyStation = true;
    if (line.address.empty())
      reading.addresses.erase(line.station);
    else
      reading.addresses[line.station] = line.address;
  }
  return reading;
}

TEST(OrxpollReadings, StationLinesReadAsTheDriverReadsThem) {
  // Every address reads as a 127.x one, whatever the rule the line shows.
  const std::vector<std::string> files = {
      "01=127.168.1.10\n12=127.0.0.7\n",
      "01=127.168.1.10\r\n02 = 127.0.0.2\r\n",
      // A space is no separator: it does not count, and the address starts
      // one character later. "1=" reads as station 23.
      "01 1127.168.1.10\n1=1127.168.1.10\n0A=127.168.1.10\n",
      "00=127.1.1.1\n91=127.1.1.1\n90=127.9.9.9\n\n   \n# comment\n",
      "05=\n07=127.168.100.200.5\n08=127.0.0.8 PLC north\n",
      "03=127.1.1.1\n03=127.3.3.3\n03=\n",
      "01=127.0.1",               // a last line of 10 characters without a line feed counts
      "02=127.2.2.2\n1=127.0.1",  // 9 characters: dropped
      "1=127.0.1",
      "04=\xb0"
      "127.0.0.4\xe9\n",  // bytes from 0x80 vanish
      "06=127.000.000.006\n",
      "\n\n# only refused lines\n",
      "",
  };
  for (const std::string& text : files) EXPECT_EQ(orxpollReading(text), driverReading(text)) << "file:\n" << text;
}

TEST(OrxpollReadings, OnlyTheNeededStationsReadAlike) {
  const std::string text = "01=127.1.1.1\n# north\n02=127.2.2.2\n1=1127.9.9.9\n03=127.3.3.3\n02=127.2.2.22\n";
  const std::string wanted = stationLinesFor(readStationLines(text), {2, 23});
  Reading expected = orxpollReading(text);
  expected.addresses.erase(1);
  expected.addresses.erase(3);
  EXPECT_EQ(orxpollReading(wanted), expected);
  EXPECT_EQ(driverReading(wanted), expected);
  EXPECT_EQ(wanted, "02=127.2.2.2\n1=1127.9.9.9\n02=127.2.2.22\n");
}

// ---------------------------------------------------------------- refusals

struct RefusalCase {
  int32_t command;
  TransferFields fields;
};

const RefusalCase REFUSAL_CASES[] = {
    {CMD_READ_WORDS, {1, 'X', 65535, 255, 1}},  {CMD_READ_WORDS, {1, 'X', 65536, 255, 1}},
    {CMD_READ_WORDS, {1, 'C', 70000, 255, 1}},  {CMD_READ_WORDS, {90, 'Y', 99999, 255, 1}},
    {CMD_READ_WORDS, {1, 'V', 131071, 255, 1}}, {CMD_READ_WORDS, {1, 'V', 131072, 255, 1}},
    {CMD_READ_WORDS, {1, '4', -1, 255, 1}},     {CMD_READ_WORDS, {0, 'V', 1, 255, 1}},
    {CMD_READ_WORDS, {91, 'V', 1, 255, 1}},     {CMD_READ_WORDS, {1, 'W', 1, 255, 1}},
    {CMD_READ_WORDS, {1, 'v', 1, 255, 1}},      {CMD_READ_WORDS, {1, 'V', 1, 255, 0}},
    {CMD_READ_WORDS, {1, 'V', 1, 255, 255}},    {CMD_READ_WORDS, {1, 'V', 1, 255, 256}},
    {CMD_READ_WORDS, {1, 'V', 1, 255, -1}},     {CMD_WRITE_WORDS, {1, 'V', 1, 255, 0}},
    {CMD_WRITE_WORDS, {1, 'V', 1, 255, 255}},   {CMD_WRITE_WORDS, {1, 'V', 1, 255, 256}},
    {CMD_WRITE_WORDS, {1, 'Y', 65536, 255, 1}}, {CMD_READ_BIT, {1, 'V', 1, 15, 1}},
    {CMD_READ_BIT, {1, 'V', 1, 16, 1}},         {CMD_READ_BIT, {1, 'V', 1, -1, 1}},
    {CMD_WRITE_BIT, {1, '1', 1, 16, 1}},        {CMD_WRITE_BIT, {1, 'X', 65536, 3, 1}},
};

// The refusal the driver reports for one call on an instance with no link
// anywhere: a transfer it does not refuse fails for want of a link instead.
std::string driverRefusal(const RefusalCase& each, int32_t* result) {
  std::vector<unsigned char> storage(sizeof(WorkArea), 0);
  std::vector<uint16_t> words(300, 0);
  TransferParams transfer;
  std::memset(&transfer, 0, sizeof transfer);
  transfer.station = each.fields.station;
  transfer.memoryType = each.fields.memoryType;
  transfer.elementAddress = each.fields.element;
  transfer.bitNumber = each.fields.bitNumber;
  transfer.wordCount = each.fields.wordCount;
  transfer.data = words.data();
  DriverRequest request;
  std::memset(&request, 0, sizeof request);
  request.workArea = reinterpret_cast<WorkArea*>(storage.data());
  request.command = each.command;
  request.params = &transfer;
  MessageCapture capture;
  *result = OrxMain(&request);
  for (const std::string& text : capture.texts())
    if (classifyMessage(text).kind == MessageKind::Refused) return classifyMessage(text).detail;
  return "";
}

TEST(OrxpollReadings, RefusalsBeforeSendingAgreeWithTheDriver) {
  int refused = 0;
  for (const RefusalCase& each : REFUSAL_CASES) {
    const bool write = each.command == CMD_WRITE_WORDS || each.command == CMD_WRITE_BIT;
    TransferFields fields = each.fields;
    if (each.command == CMD_READ_BIT || each.command == CMD_WRITE_BIT) fields.wordCount = 1;  // the bit commands set 1
    const std::string ours = transferRefusal(fields, write ? TransferKind::Write : TransferKind::Read);
    int32_t result = -1;
    const std::string driver = driverRefusal(each, &result);
    EXPECT_EQ(ours, driver) << "command " << each.command << " station " << each.fields.station << " type "
                            << static_cast<char>(each.fields.memoryType) << " element " << each.fields.element
                            << " bit " << each.fields.bitNumber << " count " << each.fields.wordCount;
    if (!driver.empty()) {
      EXPECT_EQ(result, DRV_ERROR);
    }
    refused += !driver.empty();
  }
  EXPECT_GE(refused, 14);  // the table reaches every reason
}

// ---------------------------------------------------------------- causes

struct CauseCase {
  int32_t result;
  std::vector<std::string> messages;  // as the driver writes them, in order
  Cause cause;
  const char* detail;  // a piece of the detail
  int retries;
  const char* moduleError;
};

const CauseCase CAUSE_CASES[] = {
    {DRV_ERROR, {"OrxTIP: Got Illegal BCC"}, Cause::Checksum, "checksum", 0, ""},
    {DRV_ERROR,
     {"OrxTIP: No response from PLC (Select Failed)", "OrxTIP: Got Illegal BCC"},
     Cause::Checksum,
     "checksum",
     1,
     ""},
    {DRV_ERROR, {"OrxTIP: Got Err code 0042, adr=02V00010"}, Cause::ModuleError, "module error 0042", 0, "0042"},
    {DRV_ERROR, {"OrxTIP: Write error code 00A1, adr=02C00010"}, Cause::ModuleError, "module error 00A1", 0, "00A1"},
    {DRV_ERROR, {"OrxTIP: Write not completed, 2,(3)"}, Cause::WriteNotCompleted, "confirmed 2 of 3 words", 0, ""},
    {DRV_ERROR,
     {"OrxTIP: Reply does not answer the request, adr=01V00100: 2 data groups for 1 words"},
     Cause::ReplyMismatch,
     "reply does not answer the request: 2 data groups for 1 words",
     0,
     ""},
    {DRV_FAIL,
     {"OrxTIP: Reply incomplete, 8 of 24 characters", "OrxTIP: No response from PLC (Select Failed)"},
     Cause::ReplyIncomplete,
     "incomplete reply: 8 of 24 characters",
     2,
     ""},
    {DRV_FAIL, std::vector<std::string>(6, "OrxTIP: No response from PLC (Select Failed)"), Cause::NoReply,
     "no reply within the time-out (6 attempts", 6, ""},
    // A station without a link: no request goes out, so no attempt is a retry.
    {DRV_FAIL,
     {"OrxTIP: Fail to send", "OrxTIP: No response from PLC (Select Failed)"},
     Cause::NoReply,
     "could not be sent, the station has no link (1 attempt, not one request sent)",
     0,
     ""},
    {DRV_FAIL,
     {"OrxTIP: Fail to recv, rc=0", "OrxTIP: Fail to send", "OrxTIP: Fail to recv, rc=0"},
     Cause::NoReply,
     "the module closed the connection; the station needs a reconnect (1 attempt without a reply, 1 more whose "
     "request could not be sent)",
     1,
     ""},
    {DRV_FAIL, {"OrxTIP: Fail to recv, rc=-1"}, Cause::NoReply, "the connection failed", 1, ""},
    {DRV_ERROR,
     {"OrxTIP: Refused, adr=01X70000: element beyond what a request can name"},
     Cause::Refused,
     "refused before sending: element beyond what a request can name",
     0,
     ""},
    {DRV_FAIL,
     {"OrxTIP: Refused, adr=03V00001: no link of this driver to the station"},
     Cause::Refused,
     "no link of this driver to the station",
     0,
     ""},
    {DRV_ERROR, {}, Cause::Unknown, "reported nothing", 0, ""},
    {DRV_OK, {"OrxTIP: No response from PLC (Select Failed)"}, Cause::None, "", 1, ""},
};

TEST(OrxpollReadings, CausesFromTheDriversTexts) {
  for (const CauseCase& each : CAUSE_CASES) {
    std::vector<DriverMessage> messages;
    for (const std::string& text : each.messages) messages.push_back({32, text});
    const CallOutcome outcome = outcomeOf(each.result, messages);
    const std::string first = each.messages.empty() ? "(none)" : each.messages.back();
    EXPECT_EQ(outcome.cause, each.cause) << first;
    EXPECT_NE(outcome.detail.find(each.detail), std::string::npos) << first << ": " << outcome.detail;
    EXPECT_EQ(outcome.retries, each.retries) << first;
    EXPECT_EQ(outcome.moduleError, each.moduleError) << first;
  }
}

}  // namespace
