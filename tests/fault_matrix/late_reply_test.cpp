// Stations that answer late or drop requests, with echo or without, against
// a host that polls back to back: reads
// of distinct elements with word writes and bit writes among them. Whatever
// the delay, a value reported with DRV_OK is the value of the element asked
// for, nothing is written that the host did not ask for, and every call ends
// within the bound the driver states; a station that is slow but steady
// keeps answering most reads.
//
// Modules answer in order, one request at a time (campsim does so too): a
// reply that comes after the driver has given up is followed by the replies
// to the retries it sent meanwhile. What the host may see of a write that
// failed is the element's old value or the new one: the module may carry
// the request out after the driver stopped waiting.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "campsim/campsim.h"
#include "support/driver_harness.h"
#include "support/loopback.h"
#include "support/message_capture.h"
#include "support/time_scale.h"

namespace {

constexpr int SUITE = 71;
constexpr int GROUP = 200;  // the matrix uses 1 to 199; 200 on: one group per case
constexpr int STATION = 3;
constexpr int TIMEOUT_UNITS = 10;  // 100 ms
constexpr int MARGIN_MS = 500;
// The stated bound of one call: six attempts of two reply time-outs at most
// (a reply that started may take one more to end), after at most seven spent
// waiting for replies still owed to an earlier call.
constexpr int BOUND_TIMEOUTS = 19;

constexpr int32_t CONSTANT_A = 100;  // read only: 0x1111
constexpr int32_t CONSTANT_B = 200;  // read only: 0x2222
constexpr int32_t WRITTEN = 300;     // word writes
constexpr int32_t BITS = 400;        // bit writes

struct LateCase {
  int index;             // the case's group: GROUP + index
  const char* name;
  int delayMs;           // campsim's delay, at the reply time-out of 100 ms
  int onlyRequest;       // 0: the delay applies to every request; N: only to the Nth
  double probability;    // of the delay applying to a request
  int operations;        // calls made
  double minimumReadOk;  // share of reads that must succeed
  int delayMaxMs = 0;    // above delayMs: each delay drawn from delayMs to delayMaxMs
  bool echoless = false;  // replies carry nothing of their request
  campsim::Fault fault = campsim::Fault::Delay;  // NoReply: requests dropped, with probability
};

std::ostream& operator<<(std::ostream& out, const LateCase& c) { return out << c.name; }

// What the station's memory may hold at each element the test writes.
using Possible = std::map<int32_t, std::set<uint16_t>>;

class LateReplies : public testing::TestWithParam<LateCase> {
 protected:
  // One call, its time noted. A read's words are judged after it returns.
  int32_t call(int32_t command, int32_t element, int32_t bit, void* data) {
    TransferParams params = makeTransfer(STATION, 'V', element, bit, 1, data);
    const Stopwatch watch;
    const int32_t result = driver.call(command, &params);
    const long long took = watch.elapsedMs();
    if (took > slowestMs) slowestMs = took;
    return result;
  }

  TempDirectory dir;
  campsim::Simulator sim;
  DriverInstance driver;
  MessageCapture capture;
  long long slowestMs = 0;
};

TEST_P(LateReplies, NoWrongValueNoStrayWriteBoundedTime) {
  const LateCase& c = GetParam();
  const int scale = timeScale();
  const int timeoutMs = 10 * TIMEOUT_UNITS * scale;
  const std::string address = loopbackAddress(SUITE, GROUP + c.index, STATION);
  ASSERT_TRUE(sim.addStation(STATION, address));
  sim.setWord(STATION, 'V', CONSTANT_A, 0x1111);
  sim.setWord(STATION, 'V', CONSTANT_B, 0x2222);
  sim.setWord(STATION, 'V', WRITTEN, 0x0000);
  sim.setWord(STATION, 'V', BITS, 0x0010);
  campsim::Behaviour late;
  late.fault = c.fault;
  late.delayMs = c.delayMs * scale;
  late.delayMaxMs = c.delayMaxMs * scale;
  late.echoless = c.echoless;
  late.onlyRequest = c.onlyRequest;
  late.probability = c.probability;
  sim.setBehaviour(STATION, late);
  ASSERT_TRUE(sim.start()) << sim.lastError();
  dir.writeStationFile("03=" + address + "\n");
  ASSERT_EQ(driver.open(TIMEOUT_UNITS * scale), DRV_OK);

  Possible possible{{WRITTEN, {0x0000}}, {BITS, {0x0010}}};
  const std::map<int32_t, uint16_t> constant{{CONSTANT_A, 0x1111}, {CONSTANT_B, 0x2222}};
  int reads = 0, readsOk = 0, wrong = 0;
  auto checkRead = [&](int32_t element, uint16_t value, int32_t result) {
    ++reads;
    if (result != DRV_OK) return;
    ++readsOk;
    const auto fixed = constant.find(element);
    const bool right = fixed != constant.end() ? value == fixed->second : possible[element].count(value) > 0;
    if (!right) {
      ++wrong;
      ADD_FAILURE() << "V" << element << " read as 0x" << std::hex << value << " with DRV_OK";
    }
  };
  for (int i = 0; i < c.operations; ++i) {
    switch (i % 6) {
      case 0:
      case 1:
      case 3:
      case 5: {
        const int32_t elements[6] = {CONSTANT_A, CONSTANT_B, 0, WRITTEN, 0, BITS};
        const int32_t element = elements[i % 6];
        uint16_t word = 0xCCCC;
        const int32_t result = call(CMD_READ_WORDS, element, BIT_WHOLE_WORD, &word);
        checkRead(element, word, result);
        break;
      }
      case 2: {
        const uint16_t value = static_cast<uint16_t>(0x3000 + i);
        ValueCell cell{0, value};
        const int32_t result = call(CMD_WRITE_WORDS, WRITTEN, BIT_WHOLE_WORD, &cell);
        if (result == DRV_OK) possible[WRITTEN] = {value};
        else possible[WRITTEN].insert(value);
        break;
      }
      case 4: {
        const int32_t bit = i % 16;
        const bool set = (i / 6) % 2 == 0;
        ValueCell cell{0, static_cast<uint16_t>(set ? 1 : 0)};
        const int32_t result = call(CMD_WRITE_BIT, BITS, bit, &cell);
        std::set<uint16_t> after;
        for (uint16_t word : possible[BITS]) {
          after.insert(static_cast<uint16_t>(set ? word | (1u << bit) : word & ~(1u << bit)));
        }
        if (result == DRV_OK) {
          possible[BITS] = after;
        } else {
          possible[BITS].insert(after.begin(), after.end());
        }
        break;
      }
    }
  }
  // Let the station work through what it still owes, then look at its memory.
  sleepMs(8 * timeoutMs + std::max(c.delayMs, c.delayMaxMs) * scale);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(sim.word(STATION, 'V', CONSTANT_A), 0x1111);
  EXPECT_EQ(sim.word(STATION, 'V', CONSTANT_B), 0x2222);
  EXPECT_EQ(possible[WRITTEN].count(sim.word(STATION, 'V', WRITTEN)), 1u) << "stray write to V300";
  EXPECT_EQ(possible[BITS].count(sim.word(STATION, 'V', BITS)), 1u) << "stray write to V400";
  EXPECT_LE(slowestMs, BOUND_TIMEOUTS * timeoutMs + MARGIN_MS);
  EXPECT_GE(readsOk, static_cast<int>(c.minimumReadOk * reads)) << readsOk << " of " << reads << " reads succeeded";
  std::printf("[ figures  ] %s: %d of %d reads succeeded, slowest call %lld ms\n", c.name, readsOk, reads,
              slowestMs);
}

INSTANTIATE_TEST_SUITE_P(
    Sweep, LateReplies,
    testing::Values(LateCase{0, "HalfTheTimeout", 50, 0, 1.0, 24, 0.9},
                    LateCase{1, "JustUnderTheTimeout", 99, 0, 1.0, 24, 0.5},
                    LateCase{2, "JustOverTheTimeout", 110, 0, 1.0, 24, 0.5},
                    LateCase{3, "OneAndAHalfTimeouts", 150, 0, 1.0, 24, 0.5},
                    LateCase{4, "TwoAndAHalfTimeouts", 250, 0, 1.0, 18, 0.3},
                    LateCase{5, "SixTimeouts", 600, 0, 1.0, 8, 0.0},
                    LateCase{6, "OneLateReply", 220, 5, 1.0, 36, 0.9},
                    LateCase{7, "OnePercentLate", 220, 0, 0.01, 400, 0.9},
                    LateCase{8, "FivePercentLate", 220, 0, 0.05, 200, 0.8},
                    LateCase{9, "JitteredAroundTheTimeout", 50, 0, 1.0, 24, 0.5, 200},
                    LateCase{10, "JitteredUpToThreeTimeouts", 100, 0, 1.0, 18, 0.3, 300},
                    LateCase{11, "EcholessJustOverTheTimeout", 110, 0, 1.0, 24, 0.5, 0, true},
                    LateCase{12, "EcholessJittered", 50, 0, 1.0, 24, 0.5, 200, true},
                    LateCase{13, "EcholessTwoAndAHalfTimeouts", 250, 0, 1.0, 18, 0.3, 0, true},
                    LateCase{14, "EcholessSixTimeouts", 600, 0, 1.0, 8, 0.0, 0, true},
                    LateCase{15, "EcholessFivePercentLate", 220, 0, 0.05, 200, 0.8, 0, true},
                    LateCase{16, "FivePercentDropped", 0, 0, 0.05, 200, 0.8, 0, false, campsim::Fault::NoReply},
                    LateCase{17, "EcholessFivePercentDropped", 0, 0, 0.05, 200, 0.8, 0, true,
                             campsim::Fault::NoReply}),
    [](const testing::TestParamInfo<LateCase>& tested) { return std::string(tested.param.name); });

}  // namespace
