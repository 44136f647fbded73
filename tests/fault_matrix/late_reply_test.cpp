// A known weakness, kept as a disabled case until the driver can tell one
// reply from another: a station whose replies come later than the reply
// time-out, but not so late that every attempt fails, gets its later
// replies taken for the replies to the next requests, whatever element they
// asked for. Nothing in a reply is compared with the request (positions 5
// to 12, which campsim fills with the request's memory type and element,
// only enter the checksum), and what waits on the link is thrown away only
// before the first attempt of a command, not when a late reply comes in
// during a later attempt.
//
// With every reply 150 ms late and a 100 ms time-out: the read of V100
// times out once and takes its first reply (right); the reply to its second
// request is still on the way when the read of V200 starts, times out once
// and takes that reply for its own: DRV_OK with the value of V100.
//
// Run it with --gtest_also_run_disabled_tests. A host that reconnects after
// every failure does not escape it: none of these calls fails.

#include <gtest/gtest.h>

#include "campsim/campsim.h"
#include "support/driver_harness.h"
#include "support/loopback.h"
#include "support/message_capture.h"
#include "support/time_scale.h"

namespace {

constexpr int SUITE = 71;
constexpr int GROUP = 120;  // the matrix uses 1 to 96
constexpr int STATION = 3;

TEST(LateReply, DISABLED_IsNotTakenForTheReplyToAnotherElement) {
  const int scale = timeScale();
  const std::string address = loopbackAddress(SUITE, GROUP, STATION);
  TempDirectory dir;
  campsim::Simulator sim;
  ASSERT_TRUE(sim.addStation(STATION, address));
  campsim::Behaviour late;
  late.fault = campsim::Fault::Delay;
  late.delayMs = 150 * scale;
  sim.setBehaviour(STATION, late);
  sim.setWord(STATION, 'V', 100, 0x1111);
  sim.setWord(STATION, 'V', 200, 0x2222);
  ASSERT_TRUE(sim.start()) << sim.lastError();
  dir.writeStationFile("03=" + address + "\n");
  DriverInstance driver;
  MessageCapture capture;
  ASSERT_EQ(driver.open(10 * scale), DRV_OK);

  uint16_t first = 0;
  TransferParams a = makeTransfer(STATION, 'V', 100, 255, 1, &first);
  ASSERT_EQ(driver.call(CMD_READ_WORDS, &a), DRV_OK);
  EXPECT_EQ(first, 0x1111);

  uint16_t second = 0;
  TransferParams b = makeTransfer(STATION, 'V', 200, 255, 1, &second);
  const int32_t result = driver.call(CMD_READ_WORDS, &b);
  // Sound would be either the value of V200 or a failure; today it is
  // DRV_OK with 0x1111.
  if (result == DRV_OK) {
    EXPECT_EQ(second, 0x2222);
  }
}

}  // namespace
