// A station played byte for byte by a scripted peer, for reply shapes that
// no sound module sends: the peer on a loopback address of a fresh group,
// the station file naming it, and an instance opened with a 100 ms reply
// time-out.
#pragma once

#include <memory>
#include <string>

#include "camp_fixture.h"
#include "platform/net.h"
#include "support/scripted_peer.h"

namespace camp_io {

class ScriptedStation : public testing::Test {
 protected:
  // Each call a group of its own: a case that starts over gets a new peer
  // on a new address.
  void up() {
    const std::string ipv4 = loopbackGroup().address(STATION);
    peer = std::make_unique<ScriptedPeer>(ipv4);
    ASSERT_TRUE(peer->listening());
    dir.writeStationFile("03=" + ipv4 + "\n");
    ASSERT_EQ(driver.open(10), DRV_OK);
    ASSERT_NE(driver.socketOf(STATION), 0);
    capture.clear();
  }

  int32_t readWords(int32_t count, uint16_t* words, int32_t element = 100) {
    TransferParams params = makeTransfer(STATION, 'V', element, BIT_WHOLE_WORD, count, words);
    return driver.call(CMD_READ_WORDS, &params);
  }

  int32_t writeWord(uint16_t value) {
    ValueCell cell{0, value};
    TransferParams params = makeTransfer(STATION, 'V', 100, BIT_WHOLE_WORD, 1, &cell);
    return driver.call(CMD_WRITE_WORDS, &params);
  }

  // What is still waiting on the station's link, after at most waitMs.
  std::string pending(int waitMs) {
    std::string got;
    char buffer[256];
    while (netWaitReadable(driver.socketOf(STATION), waitMs * 1000) > 0) {
      const int32_t n = netRecv(driver.socketOf(STATION), buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
      waitMs = 0;
    }
    return got;
  }

  TempDirectory dir;
  std::unique_ptr<ScriptedPeer> peer;
  DriverInstance driver{0x3C};
  MessageCapture capture;
};

}  // namespace camp_io
