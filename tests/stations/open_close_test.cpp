// CMD_OPEN and CMD_CLOSE through OrxMain: the active flag, the reply
// time-out, the station file, the links made at open, and which links a
// close or a repeated open takes down. Stations are campsim stations on
// loopback addresses of a group of the case's own; an unreachable station is
// an address of the group where nothing listens.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "camp/link.h"
#include "campsim/campsim.h"
#include "platform/net.h"
#include "support/driver_harness.h"
#include "support/loopback.h"
#include "support/message_capture.h"

namespace {

CapturedMessage cannotConnect(int station, const std::string& ipv4) {
  return {32, "OrxTIP: Can't connect to PLC " + std::to_string(station) + " ipaddr = " + ipv4};
}

TEST(Open, ConnectsEveryStationInOrderAndReportsEach) {
  TempDirectory dir;
  const LoopbackGroup group = loopbackGroup();
  const std::string a3 = group.address(3), a5 = group.address(5), a7 = group.address(7);
  campsim::Simulator sim;
  ASSERT_TRUE(sim.addStation(3, a3));
  ASSERT_TRUE(sim.addStation(7, a7));
  ASSERT_TRUE(sim.start()) << sim.lastError();
  // File order is not connection order: stations are taken 1 to 98.
  dir.writeStationFile(stationLine(7, a7) + stationLine(5, a5) + stationLine(3, a3));
  DriverInstance instance(0xEE);
  MessageCapture capture;

  const Stopwatch watch;
  EXPECT_EQ(instance.open(10), DRV_OK);
  // A fixed 50 ms wait per configured station, however fast the peer.
  EXPECT_GE(watch.elapsedMs(), 3 * 50 - 5);

  EXPECT_EQ(capture.messages(),
            (std::vector<CapturedMessage>{connectedMessage(3, a3), cannotConnect(5, a5), connectedMessage(7, a7)}));
  EXPECT_NE(instance.socketOf(3), 0);
  EXPECT_EQ(instance.socketOf(5), 0);
  EXPECT_NE(instance.socketOf(7), 0);
  for (int station : {0, 1, 2, 4, 6, 8, 90, 91, 98}) EXPECT_EQ(instance.socketOf(station), 0) << station;
  EXPECT_EQ(instance.work()->active, 1);
  EXPECT_EQ(instance.work()->replyTimeoutMs, 100);
  EXPECT_TRUE(eventually([&] { return sim.connectionsOpen(3) == 1 && sim.connectionsOpen(7) == 1; }));
}

TEST(Open, AllStationsUnreachableStillOpens) {
  TempDirectory dir;
  const LoopbackGroup group = loopbackGroup();
  dir.writeStationFile(stationLine(1, group.address(1)) + stationLine(2, group.address(2)));
  DriverInstance instance(0x11);
  MessageCapture capture;
  EXPECT_EQ(instance.open(10), DRV_OK);
  EXPECT_EQ(capture.messages(),
            (std::vector<CapturedMessage>{cannotConnect(1, group.address(1)), cannotConnect(2, group.address(2))}));
  for (int station = 0; station < STATION_SLOTS; ++station) EXPECT_EQ(instance.socketOf(station), 0) << station;
}

TEST(Open, FirstAndLastStationSlots) {
  TempDirectory dir;
  const LoopbackGroup group = loopbackGroup();
  const std::string a1 = group.address(1), a90 = group.address(90);
  campsim::Simulator sim;
  ASSERT_TRUE(sim.addStation(1, a1));
  ASSERT_TRUE(sim.addStation(90, a90));
  ASSERT_TRUE(sim.start()) << sim.lastError();
  dir.writeStationFile(stationLine(90, a90) + stationLine(1, a1));
  DriverInstance instance(0xFF);
  MessageCapture capture;
  EXPECT_EQ(instance.open(50), DRV_OK);
  EXPECT_EQ(capture.messages(), (std::vector<CapturedMessage>{connectedMessage(1, a1), connectedMessage(90, a90)}));
  EXPECT_EQ(instance.addressOf(1), a1);
  EXPECT_EQ(instance.addressOf(90), a90);
  EXPECT_NE(instance.socketOf(1), 0);
  EXPECT_NE(instance.socketOf(90), 0);
  for (int station : {0, 91, 92, 97, 98}) {
    EXPECT_EQ(instance.socketOf(station), 0) << station;
    EXPECT_EQ(instance.addressOf(station), "") << station;
  }
}

TEST(Open, InactiveFlagWritesOnlyActive) {
  TempDirectory dir;
  const LoopbackGroup group = loopbackGroup();
  const std::string a2 = group.address(2);
  campsim::Simulator sim;
  ASSERT_TRUE(sim.addStation(2, a2));
  ASSERT_TRUE(sim.start()) << sim.lastError();
  dir.writeStationFile(stationLine(2, a2));
  DriverInstance instance(0x9C);
  std::vector<unsigned char> before(sizeof(WorkArea));
  std::memcpy(before.data(), instance.work(), sizeof(WorkArea));
  MessageCapture capture;

  EXPECT_EQ(instance.open(10, 0), DRV_OK);

  EXPECT_EQ(instance.work()->active, 0);
  std::vector<unsigned char> after(sizeof(WorkArea));
  std::memcpy(after.data(), instance.work(), sizeof(WorkArea));
  std::memset(before.data() + offsetof(WorkArea, active), 0, 4);
  EXPECT_TRUE(before == after) << "a byte other than active changed";
  EXPECT_TRUE(capture.messages().empty());
  sleepMs(60);
  EXPECT_EQ(sim.connectionsAccepted(2), 0);
}

// The reply time-out needs no station: it is set before the station file is
// looked for.
struct TimeoutCase {
  int32_t replyTimeout;
  int32_t expectedMs;
};

class OpenTimeout : public testing::TestWithParam<TimeoutCase> {};

TEST_P(OpenTimeout, UnitsOfTenWithTwoSecondsBelowAHundred) {
  TempDirectory dir;  // no station file
  DriverInstance instance(0x00);
  MessageCapture capture;
  EXPECT_EQ(instance.open(GetParam().replyTimeout), DRV_FAIL);
  EXPECT_EQ(instance.work()->replyTimeoutMs, GetParam().expectedMs);
  EXPECT_EQ(instance.work()->active, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OpenTimeout,
    testing::Values(TimeoutCase{0, 2000}, TimeoutCase{9, 2000}, TimeoutCase{-1, 2000}, TimeoutCase{10, 100},
                    TimeoutCase{50, 500}, TimeoutCase{125, 1250}, TimeoutCase{INT32_MIN, 2000},
                    // 429496730 x 10 wraps to 4 in 32 bits: below 100
                    TimeoutCase{429496730, 2000}, TimeoutCase{214748364, 2147483640}),
    [](const testing::TestParamInfo<TimeoutCase>& param) {
      const int32_t units = param.param.replyTimeout;
      return (units < 0 ? "minus" + std::to_string(-static_cast<int64_t>(units)) : std::to_string(units)) + "units";
    });

TEST(Open, MissingStationFileFailsWithEmptyTables) {
  TempDirectory dir;
  DriverInstance instance(0x31);
  MessageCapture capture;
  EXPECT_EQ(instance.open(10), DRV_FAIL);
  EXPECT_EQ(capture.messages(), (std::vector<CapturedMessage>{{32, "OrxTIP: File OrxTIP.int not found !"}}));
  for (int station = 0; station < STATION_SLOTS; ++station) {
    EXPECT_EQ(instance.socketOf(station), 0);
    for (int i = 0; i < STATION_ADDRESS_CAPACITY; ++i) EXPECT_EQ(instance.work()->stationAddress[station][i], 0);
  }
}

TEST(Open, EmptyStationFileFailsSilently) {
  TempDirectory dir;
  dir.writeStationFile("");
  DriverInstance instance(0x31);
  MessageCapture capture;
  EXPECT_EQ(instance.open(10), DRV_FAIL);
  EXPECT_TRUE(capture.messages().empty());
}

// A repeated open closes the links the earlier one made before it empties
// the table: the module sees its old connection go.
TEST(Open, RepeatedOpenClosesEarlierLinks) {
  TempDirectory dir;
  const LoopbackGroup group = loopbackGroup();
  const std::string a4 = group.address(4);
  campsim::Simulator sim;
  ASSERT_TRUE(sim.addStation(4, a4));
  ASSERT_TRUE(sim.start()) << sim.lastError();
  dir.writeStationFile(stationLine(4, a4));
  DriverInstance instance(0x00);
  const int32_t recordBefore = linkCount(nullptr);
  for (int round = 1; round <= 5; ++round) {
    ASSERT_EQ(instance.open(10), DRV_OK);
    EXPECT_NE(instance.socketOf(4), 0);
    EXPECT_EQ(linkCount(instance.work()), 1);
    EXPECT_TRUE(eventually([&] { return sim.connectionsAccepted(4) == round && sim.connectionsOpen(4) == 1; }))
        << "round " << round << ": open " << sim.connectionsOpen(4);
  }
  EXPECT_EQ(instance.close(), DRV_OK);
  EXPECT_EQ(linkCount(nullptr), recordBefore);
  EXPECT_TRUE(eventually([&] { return sim.connectionsOpen(4) == 0; }));
}

// A host that zeroes a work area and opens it again at the same address,
// without closing it first: the links the driver still records for it are
// closed, not forgotten open for the life of the process.
TEST(Open, ZeroedWorkAreaOpenedAgainClosesItsOldLinks) {
  TempDirectory dir;
  const LoopbackGroup group = loopbackGroup();
  const std::string a1 = group.address(1), a2 = group.address(2);
  campsim::Simulator sim;
  ASSERT_TRUE(sim.addStation(1, a1));
  ASSERT_TRUE(sim.addStation(2, a2));
  ASSERT_TRUE(sim.start()) << sim.lastError();
  dir.writeStationFile(stationLine(1, a1) + stationLine(2, a2));
  DriverInstance instance(0x00);
  const int32_t recordBefore = linkCount(nullptr);
  ASSERT_EQ(instance.open(10), DRV_OK);
  ASSERT_TRUE(eventually([&] { return sim.connectionsOpen(1) == 1 && sim.connectionsOpen(2) == 1; }));
  std::memset(instance.work(), 0, sizeof(WorkArea));
  ASSERT_EQ(instance.open(10), DRV_OK);
  EXPECT_EQ(linkCount(instance.work()), 2);
  EXPECT_TRUE(eventually([&] { return sim.connectionsOpen(1) == 1 && sim.connectionsOpen(2) == 1; }))
      << sim.connectionsOpen(1) + sim.connectionsOpen(2) << " connections open, 2 expected";
  EXPECT_EQ(instance.close(), DRV_OK);
  EXPECT_EQ(linkCount(nullptr), recordBefore);
  EXPECT_TRUE(eventually([&] { return sim.connectionsOpen(1) == 0 && sim.connectionsOpen(2) == 0; }));
}

TEST(Close, ClosesEveryLinkAndEmptiesTheSlots) {
  TempDirectory dir;
  const LoopbackGroup group = loopbackGroup();
  const std::string a1 = group.address(1), a2 = group.address(2);
  campsim::Simulator sim;
  ASSERT_TRUE(sim.addStation(1, a1));
  ASSERT_TRUE(sim.addStation(2, a2));
  ASSERT_TRUE(sim.start()) << sim.lastError();
  dir.writeStationFile(stationLine(1, a1) + stationLine(2, a2));
  DriverInstance instance(0x00);
  ASSERT_EQ(instance.open(20), DRV_OK);
  ASSERT_TRUE(eventually([&] { return sim.connectionsOpen(1) == 1 && sim.connectionsOpen(2) == 1; }));
  WorkArea before = *instance.work();
  MessageCapture capture;

  EXPECT_EQ(instance.close(), DRV_OK);

  EXPECT_TRUE(eventually([&] { return sim.connectionsOpen(1) == 0 && sim.connectionsOpen(2) == 0; }));
  for (int station = 0; station < STATION_SLOTS; ++station) EXPECT_EQ(instance.socketOf(station), 0);
  EXPECT_EQ(instance.work()->replyTimeoutMs, before.replyTimeoutMs);
  EXPECT_EQ(instance.work()->active, before.active);
  EXPECT_EQ(std::memcmp(instance.work()->stationAddress, before.stationAddress, sizeof before.stationAddress), 0);
  EXPECT_TRUE(capture.messages().empty());
  EXPECT_EQ(linkCount(instance.work()), 0);
  EXPECT_EQ(instance.close(), DRV_OK);  // a second close has nothing left to close
}

// A work area that was never opened holds what the host's memory held; a
// slot that happens to hold one of the host's own sockets must survive
// CMD_CLOSE, and so must a socket the driver made once the host has written
// another number over its slot.
TEST(Close, LeavesSocketsTheDriverDidNotStoreThere) {
  ASSERT_EQ(netStartup(), 0);
  const NetSocket hostSocket = netSocket();
  ASSERT_GT(hostSocket, 0);
  {
    DriverInstance neverOpened(0x00);
    for (int station = 0; station < STATION_SLOTS; ++station) neverOpened.work()->stationSocket[station] = hostSocket;
    EXPECT_EQ(neverOpened.close(), DRV_OK);
    for (int station = 0; station < STATION_SLOTS; ++station) EXPECT_EQ(neverOpened.socketOf(station), 0);
  }
  EXPECT_EQ(netSetNonBlocking(hostSocket, false), 0) << "the host's socket was closed";

  // Another instance's slot, or another slot of the same instance, holding
  // a socket the driver made for elsewhere: not closed either. The socket
  // the driver recorded is closed even where the host wrote over its slot.
  const NetSocket driverSocket = netSocket();
  ASSERT_GT(driverSocket, 0);
  DriverInstance owner(0x00), other(0x00);
  ASSERT_TRUE(linkAdd(owner.work(), 5, driverSocket));
  other.work()->stationSocket[5] = driverSocket;
  owner.work()->stationSocket[6] = driverSocket;
  owner.work()->stationSocket[5] = hostSocket;  // the host wrote over the slot
  EXPECT_EQ(other.close(), DRV_OK);
  EXPECT_EQ(netSetNonBlocking(driverSocket, false), 0) << "a socket not in its own slot was closed";
  EXPECT_EQ(owner.close(), DRV_OK);
  EXPECT_EQ(netSetNonBlocking(hostSocket, false), 0) << "the host's socket in the slot was closed";
  EXPECT_NE(netSetNonBlocking(driverSocket, false), 0) << "the driver's own socket was left open";
  EXPECT_EQ(linkCount(owner.work()), 0);
  netClose(hostSocket);
}

}  // namespace
