// Station addresses are read in decimal as written, at open and on
// reconnect: a leading zero does not make a field octal, and text that is
// no dotted address reaches nothing, not even where inet_addr's reading of
// it would lead. Stations are campsim stations on loopback addresses, a
// group of its own for each case.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "campsim/campsim.h"
#include "support/driver_harness.h"
#include "support/loopback.h"
#include "support/message_capture.h"

namespace {

// The four numbers of a loopback address handed out to this test.
struct Quad {
  unsigned a, b, c, d;
};

Quad quadOf(const std::string& ipv4) {
  Quad q{};
  EXPECT_EQ(std::sscanf(ipv4.c_str(), "%u.%u.%u.%u", &q.a, &q.b, &q.c, &q.d), 4) << ipv4;
  return q;
}

CapturedMessage cannotConnect(int station, const std::string& text) {
  return {32, "OrxTIP: Can't connect to PLC " + std::to_string(station) + " ipaddr = " + text};
}

TEST(DecimalAddress, LeadingZerosReachTheDecimalAddress) {
  const std::string listening = loopbackGroup().address(10);  // 127.B.G.10
  const Quad q = quadOf(listening);
  // The last two fields with three digits: 127.B.0GG.010. Read as octal the
  // host would be 8, where nothing listens.
  char written[16];
  std::snprintf(written, sizeof written, "%u.%u.%03u.%03u", q.a, q.b, q.c, q.d);
  campsim::Simulator sim;
  ASSERT_TRUE(sim.addStation(5, listening));
  ASSERT_TRUE(sim.start()) << sim.lastError();
  TempDirectory dir;
  dir.writeStationFile(stationLine(5, written));
  DriverInstance instance(0x00);
  MessageCapture capture;

  EXPECT_EQ(instance.open(10), DRV_OK);
  EXPECT_EQ(capture.messages(), std::vector<CapturedMessage>{connectedMessage(5, written)});
  EXPECT_NE(instance.socketOf(5), 0);
  EXPECT_TRUE(eventually([&] { return sim.connectionsAccepted(5) == 1; }));

  capture.clear();
  EXPECT_EQ(instance.reconnect(5), DRV_OK);
  EXPECT_EQ(capture.messages(), std::vector<CapturedMessage>{connectedMessage(5, written)});
  EXPECT_TRUE(eventually([&] { return sim.connectionsAccepted(5) == 2 && sim.connectionsOpen(5) == 1; }));
}

// Each text is one that inet_addr reads as a loopback address where a
// station listens; the driver refuses the text and connects nowhere.
TEST(DecimalAddress, TextThatIsNoDottedAddressConnectsNowhere) {
  const LoopbackGroup group = loopbackGroup();
  std::vector<Quad> listening;
  for (int host = 1; host <= 4; ++host) listening.push_back(quadOf(group.address(host)));
  const auto number = [](unsigned value) { return std::to_string(value); };
  const std::vector<std::string> texts = {
      "0x7f." + number(listening[0].b) + "." + number(listening[0].c) + ".1",    // hexadecimal field
      "127." + number(listening[1].b) + "." + number(listening[1].c * 256 + 2),  // three fields
      "127." + number(listening[2].b * 65536 + listening[2].c * 256 + 3),        // two fields
      number(127u << 24 | listening[3].b << 16 | listening[3].c << 8 | 4u),      // one number
  };
  campsim::Simulator sim;
  for (int host = 1; host <= 4; ++host) ASSERT_TRUE(sim.addStation(host, group.address(host)));
  ASSERT_TRUE(sim.start()) << sim.lastError();
  TempDirectory dir;
  std::string file;
  for (int station = 1; station <= 4; ++station) file += stationLine(station, texts[station - 1]);
  dir.writeStationFile(file);
  DriverInstance instance(0x00);
  MessageCapture capture;

  EXPECT_EQ(instance.open(10), DRV_OK);
  std::vector<CapturedMessage> expected;
  for (int station = 1; station <= 4; ++station) expected.push_back(cannotConnect(station, texts[station - 1]));
  EXPECT_EQ(capture.messages(), expected);

  capture.clear();
  EXPECT_EQ(instance.reconnect(1), DRV_ERROR);
  const CapturedMessage refused{32, cannotConnect(1, texts[0]).text + " rc = -1"};
  EXPECT_EQ(capture.messages(), std::vector<CapturedMessage>{refused});

  sleepMs(50);
  for (int station = 1; station <= 4; ++station) {
    EXPECT_EQ(instance.socketOf(station), 0) << texts[station - 1];
    EXPECT_EQ(sim.connectionsAccepted(station), 0) << texts[station - 1];
  }
}

}  // namespace
