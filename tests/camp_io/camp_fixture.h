// What the read, write and exchange tests share: campsim serving station 3
// on a loopback address of suite 31, a station file naming it (and station
// 5, where nothing listens), and an instance opened with a short reply
// time-out. Every test case uses a group of its own (the table below), so
// that ctest may run them side by side.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "campsim/campsim.h"
#include "support/driver_harness.h"
#include "support/loopback.h"
#include "support/message_capture.h"

namespace camp_io {

constexpr int SUITE = 31;

// Groups of suite 31, one per test case (a table's cases count one each).
enum Group {
  READ_SOUND = 1,
  READ_ZERO_WORDS = 2,
  READ_BAD_CHECKSUM = 3,
  READ_ERROR_REPLY = 4,
  READ_NO_REPLY = 5,
  READ_FEWER_GROUPS = 6,
  READ_BIT_FAILED = 7,
  WRITE_SOUND = 8,
  WRITE_WRONG_ECHO = 9,
  WRITE_BAD_CHECKSUM = 10,
  WRITE_ERROR_REPLY = 11,
  WRITE_BIT_WHOLE_WORD = 12,
  WRITE_BIT_READ_ERROR = 13,
  WRITE_BIT_READ_SILENT = 14,
  WRITE_SEVERAL_WORDS = 15,
  SPLIT_TWO = 16,
  SPLIT_THREE = 17,
  STALL = 18,
  CLOSE_ON_REQUEST = 19,
  CLOSE_MID_REPLY = 20,
  STALE_LATE_REPLY = 21,
  UNLINKED = 22,
  REFUSED_STATION = 23,
  REFUSED_ELEMENT = 24,
  REFUSED_COUNT = 25,
  NO_HEAP = 26,
  SCRIPTED_SHORT_REPLY = 27,
  SCRIPTED_NO_CHECKSUM_DIGITS = 28,
  SCRIPTED_ERROR_BAD_CHECKSUM = 29,
  SCRIPTED_READ_ERROR_DRAINS = 30,
  SCRIPTED_WRITE_ERROR_KEEPS = 31,
  SCRIPTED_WRITE_NO_ECHO = 32,
  SCRIPTED_HEADER_IN_PIECES = 33,
  SCRIPTED_HEADER_STALLS = 34,
  SCRIPTED_ODD_GROUP_COUNT = 35,  // 35 to 37
  UNLINKED_WRITE = 39,
  READ_EXTENDED_V = 40,
  FRAMES_TABLE = 50,     // 50 to 69: one per case of the frame table
  BIT_READ_TABLE = 70,   // 70 to 79
  BIT_WRITE_TABLE = 80,  // 80 to 89
};

constexpr int STATION = 3;
constexpr int UNLINKED_STATION = 5;
constexpr int TIMEOUT_MS = 100;  // replyTimeout 10

// A sound frame: the text given (header and data groups), its checksum and "]".
inline std::string withChecksum(const std::string& body) {
  char sum[8];
  std::snprintf(sum, sizeof sum, "%.4X", campsim::frameChecksum(body));
  return body + sum + "]";
}

inline std::vector<CapturedMessage> repeatedMessages(const std::vector<CapturedMessage>& once, int times) {
  std::vector<CapturedMessage> all;
  for (int i = 0; i < times; ++i) all.insert(all.end(), once.begin(), once.end());
  return all;
}

const CapturedMessage NO_RESPONSE{32, "OrxTIP: No response from PLC (Select Failed)"};
const CapturedMessage FAIL_TO_SEND{8, "OrxTIP: Fail to send"};
const CapturedMessage ILLEGAL_BCC{32, "OrxTIP: Got Illegal BCC"};

inline CapturedMessage failToRecv(int rc) { return {32, "OrxTIP: Fail to recv, rc=" + std::to_string(rc)}; }

class CampStation : public testing::Test {
 protected:
  std::string stationAddress(int group) const { return loopbackAddress(SUITE, group, STATION); }

  // campsim serves station 3 with the behaviour given; the instance opens
  // with a 100 ms reply time-out. Messages of the open are not kept.
  void up(int group, const campsim::Behaviour& behaviour = {}) {
    ASSERT_TRUE(sim.addStation(STATION, stationAddress(group)));
    sim.setBehaviour(STATION, behaviour);
    ASSERT_TRUE(sim.start()) << sim.lastError();
    openOn(group);
    ASSERT_NE(driver.socketOf(STATION), 0);
  }

  // Writes the station file for station 3 (and the unreachable 5) and opens.
  void openOn(int group) {
    dir.writeStationFile("03=" + stationAddress(group) + "\n05=" + loopbackAddress(SUITE, group, UNLINKED_STATION) +
                         "\n");
    ASSERT_EQ(driver.open(10), DRV_OK);
    ASSERT_EQ(driver.socketOf(UNLINKED_STATION), 0);
    capture.clear();
  }

  void setFault(const campsim::Behaviour& behaviour) { sim.setBehaviour(STATION, behaviour); }

  int32_t readWords(char letter, int32_t element, int32_t count, uint16_t* words, int32_t station = STATION) {
    TransferParams params = makeTransfer(station, letter, element, 0x77, count, words);
    return driver.call(CMD_READ_WORDS, &params);
  }

  int32_t writeWord(char letter, int32_t element, uint16_t value, int32_t station = STATION) {
    ValueCell cell{0x5A5A, value};
    TransferParams params = makeTransfer(station, letter, element, 0x77, 1, &cell);
    return driver.call(CMD_WRITE_WORDS, &params);
  }

  std::vector<std::string> requests() const { return sim.requestsReceived(STATION); }

  TempDirectory dir;
  campsim::Simulator sim;
  DriverInstance driver{0xA7};
  MessageCapture capture;
};

}  // namespace camp_io
