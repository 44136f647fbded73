// The loopback hand-out (support/loopback.h): a run's blocks are its own,
// held against every other socket of the machine, and an address someone
// else listens on is named as taken before a test trips over it.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "camp/camp_port.h"
#include "campsim/sim_socket.h"
#include "support/loopback.h"

namespace {

// Suites of this program only: no other program asks for them.
constexpr int SUITE = 91;
constexpr int OTHER_SUITE = 92;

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

std::string prefixOf(int block) { return "127." + std::to_string(block) + "."; }

TEST_F(LoopbackHandOut, EachSuiteHasABlockOfItsOwnThatNobodyElseCanClaim) {
  const int block = loopbackBlock(SUITE);
  const int other = loopbackBlock(OTHER_SUITE);
  EXPECT_NE(block, other);
  EXPECT_EQ(loopbackBlock(SUITE), block) << "the same block for the run's life";
  for (const int reserved : {0, 77, 255}) {
    EXPECT_NE(block, reserved);
    EXPECT_NE(other, reserved);
  }
  EXPECT_EQ(loopbackAddress(SUITE, 3, 90), prefixOf(block) + "3.90");

  // The claim: a listener on the block's first address, which no other
  // socket of the machine can place while this run lives.
  for (const int claimed : {block, other}) {
    std::string why;
    campsim::SimSocket second = listenOn(prefixOf(claimed) + "0.1", why);
    EXPECT_EQ(second, campsim::SIM_NO_SOCKET) << "block " << claimed << " taken twice";
    campsim::simClose(second);
  }
  EXPECT_TRUE(reported.empty()) << reported.front();
}

TEST_F(LoopbackHandOut, AnAddressAnotherProgramListensOnIsNamedWhenHandedOut) {
  const std::string address = prefixOf(loopbackBlock(SUITE)) + "9.9";
  std::string why;
  campsim::SimSocket squatter = listenOn(address, why);
  ASSERT_NE(squatter, campsim::SIM_NO_SOCKET) << why;
  EXPECT_EQ(loopbackAddress(SUITE, 9, 9), address);
  const std::string taken = "address " + address + ":" + std::to_string(CAMP_TCP_PORT) + " is taken by another program";
  EXPECT_EQ(reported, std::vector<std::string>{taken});
  EXPECT_EQ(loopbackTaken(address), taken);

  // Said once: a test that hands the address out again has been told.
  reported.clear();
  loopbackAddress(SUITE, 9, 9);
  EXPECT_TRUE(reported.empty());
  campsim::simClose(squatter);
  EXPECT_EQ(loopbackTaken(address), "");
}

TEST_F(LoopbackHandOut, GroupsAndHostsOutsideTheBlockAreRefused) {
  for (const auto& [group, host] : std::vector<std::pair<int, int>>{{0, 1}, {255, 1}, {1, 0}, {1, 255}, {-1, 7}}) {
    reported.clear();
    loopbackAddress(SUITE, group, host);
    EXPECT_EQ(reported.size(), 1u) << group << "." << host;
  }
}

}  // namespace
