// What the read, write and exchange tests share: campsim serving station 3
// on a loopback address of the case's own group, a station file naming it
// (and station 5 of the group, where nothing listens), and an instance
// opened with a short reply time-out.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "campsim/campsim.h"
#include "support/campsim_stations.h"
#include "support/message_capture.h"

namespace camp_io {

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
  // campsim serves station 3 with the behaviour given; the station file
  // names it and the unreachable 5, and the instance opens with a 100 ms
  // reply time-out. Messages of the open are not kept.
  void up(const campsim::Behaviour& behaviour = {}) {
    stations.add(STATION, behaviour);
    stations.addUnserved(UNLINKED_STATION);
    std::string why;
    ASSERT_TRUE(stations.up(10, why)) << why;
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

  CampsimStations stations;
  campsim::Simulator& sim = stations.sim();
  DriverInstance& driver = stations.driver();
  MessageCapture capture;
};

}  // namespace camp_io
