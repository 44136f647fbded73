// The loopback hand-out (support/loopback.h): every group is new to the
// process, its block is held against every other socket of the machine, and
// an address someone else listens on is named as taken before a test trips
// over it.

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "camp/camp_port.h"
#include "campsim/sim_socket.h"
#include "support/loopback.h"

namespace {

std::vector<std::string> reported;
void keep(const std::string& problem) { reported.push_back(problem); }

// Problems go to `reported` while the object lives, then back to the
// failing of tests.
class LoopbackHandOut : public ::testing::Test {
 protected:
  void SetUp() override {
    reported.clear();
    setLoopbackReport(&keep);
  }
  void TearDown() override { setLoopbackReport(nullptr); }
};

campsim::SimSocket listenOn(const std::string& ipv4, std::string& why) {
  uint32_t address = 0;
  if (!campsim::parseIpv4(ipv4, address)) return campsim::SIM_NO_SOCKET;
  return campsim::simListen(address, CAMP_TCP_PORT, why);
}

// The four numbers of a dotted address.
std::vector<int> octets(const std::string& ipv4) {
  std::vector<int> parts;
  std::istringstream in(ipv4);
  std::string part;
  while (std::getline(in, part, '.')) parts.push_back(std::stoi(part));
  return parts;
}

// More groups than one block holds: each new, the blocks the process's own.
TEST_F(LoopbackHandOut, EveryGroupIsNewAndItsBlockIsHeldAgainstOtherSockets) {
  std::set<std::string> groups;  // "block.group"
  std::set<int> blocks;
  for (int i = 0; i < 300; ++i) {
    const LoopbackGroup group = loopbackGroup();
    const std::vector<int> a = octets(group.address(90));
    ASSERT_EQ(a.size(), 4u);
    EXPECT_EQ(a[0], 127);
    EXPECT_GE(a[2], 1);
    EXPECT_LE(a[2], 254);
    EXPECT_EQ(a[3], 90);
    EXPECT_TRUE(groups.insert(std::to_string(a[1]) + "." + std::to_string(a[2])).second)
        << "group " << a[1] << "." << a[2] << " handed out twice";
    EXPECT_EQ(group.address(90), group.address(90)) << "a kept group keeps its addresses";
    blocks.insert(a[1]);
  }
  EXPECT_GE(blocks.size(), 2u) << "300 groups fill one block and begin another";
  for (const int block : blocks) {
    for (const int never : {0, 21, 31, 41, 51, 61, 71, 72, 77, 81, 255}) EXPECT_NE(block, never);
    // The claim: a listener on the block's first address, which no other
    // socket of the machine can place while this run lives.
    std::string why;
    campsim::SimSocket second = listenOn("127." + std::to_string(block) + ".0.1", why);
    EXPECT_EQ(second, campsim::SIM_NO_SOCKET) << "block " << block << " taken twice";
    campsim::simClose(second);
  }
  EXPECT_TRUE(reported.empty()) << reported.front();
}

TEST_F(LoopbackHandOut, AnAddressAnotherProgramListensOnIsNamedWhenHandedOut) {
  const LoopbackGroup group = loopbackGroup();
  const std::string first = group.address(1);
  const std::string address = first.substr(0, first.size() - 1) + "9";
  std::string why;
  campsim::SimSocket squatter = listenOn(address, why);
  ASSERT_NE(squatter, campsim::SIM_NO_SOCKET) << why;
  EXPECT_EQ(group.address(9), address);
  const std::string taken = "address " + address + ":" + std::to_string(CAMP_TCP_PORT) + " is taken by another program";
  EXPECT_EQ(reported, std::vector<std::string>{taken});
  EXPECT_EQ(loopbackTaken(address), taken);

  // Said once: a test that hands the address out again has been told.
  reported.clear();
  group.address(9);
  EXPECT_TRUE(reported.empty());
  campsim::simClose(squatter);
  EXPECT_EQ(loopbackTaken(address), "");
}

TEST_F(LoopbackHandOut, HostsOutsideTheGroupAreRefused) {
  const LoopbackGroup group = loopbackGroup();
  for (const int host : {0, 255, -1}) {
    reported.clear();
    group.address(host);
    EXPECT_EQ(reported.size(), 1u) << host;
  }
}

}  // namespace
