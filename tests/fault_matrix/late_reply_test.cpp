// Stations that answer late, drop requests, talk unasked, echo the wrong
// element or send stale copies, with echo or without, against a host that
// polls back to back: reads of distinct elements with word writes and bit
// writes among them. Whatever the fault, a value reported with DRV_OK is the
// value of the element asked for, nothing is written that the host did not
// ask for, and every call ends within the bound the driver states
// (CAMP_CALL_BOUND_TIMEOUTS, twice that for a bit write); a station that is
// slow but steady keeps answering most reads.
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

#include "camp/exchange.h"
#include "campsim/campsim.h"
#include "support/driver_harness.h"
#include "support/loopback.h"
#include "support/message_capture.h"
#include "support/time_scale.h"

namespace {

constexpr int STATION = 3;
constexpr int TIMEOUT_UNITS = 10;  // 100 ms
constexpr int MARGIN_MS = 500;
constexpr int BOUND_TIMEOUTS = CAMP_CALL_BOUND_TIMEOUTS;  // a bit write: twice

constexpr int32_t CONSTANT_A = 100;  // read only: 0x1111
constexpr int32_t CONSTANT_B = 200;  // read only: 0x2222
constexpr int32_t WRITTEN = 300;     // word writes
constexpr int32_t BITS = 400;        // bit writes

struct LateCase {
  const char* name;
  int delayMs;           // campsim's delay, at the reply time-out of 100 ms
  int onlyRequest;       // 0: the delay applies to every request; N: only to the Nth
  double probability;    // of the delay applying to a request
  int operations;        // calls made
  double minimumReadOk;  // share of reads that must succeed
  int delayMaxMs = 0;    // above delayMs: each delay drawn from delayMs to delayMaxMs
  bool echoless = false;  // replies carry nothing of their request
  campsim::Fault fault = campsim::Fault::Delay;  // NoReply: requests dropped, with probability
  int chatterMs = 0;      // a frame answering nothing, sent unasked this often
  int faultCount = 0;     // StaleReplies: copies; MisEcho: element shift
  int pauseMs = 0;        // between calls, as a host that polls at an interval
};

std::ostream& operator<<(std::ostream& out, const LateCase& c) { return out << c.name; }

// What the station's memory may hold at each element the test writes.
using Possible = std::map<int32_t, std::set<uint16_t>>;

class LateReplies : public testing::TestWithParam<LateCase> {
 protected:
  // One call, its time noted by kind. A read's words are judged after it returns.
  int32_t call(int32_t command, int32_t element, int32_t bit, void* data) {
    TransferParams params = makeTransfer(STATION, 'V', element, bit, 1, data);
    const Stopwatch watch;
    const int32_t result = driver.call(command, &params);
    long long& slowest = command == CMD_WRITE_BIT ? slowestBitMs : slowestMs;
    slowest = std::max(slowest, watch.elapsedMs());
    return result;
  }

  TempDirectory dir;
  campsim::Simulator sim;
  DriverInstance driver;
  MessageCapture capture;
  long long slowestMs = 0;     // of the single transactions
  long long slowestBitMs = 0;  // of the bit writes: a read and a write
};

TEST_P(LateReplies, NoWrongValueNoStrayWriteBoundedTime) {
  const LateCase& c = GetParam();
  const int scale = timeScale();
  const int timeoutMs = 10 * TIMEOUT_UNITS * scale;
  const std::string address = loopbackGroup().address(STATION);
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
  late.chatterMs = c.chatterMs * scale;
  if (c.fault == campsim::Fault::StaleReplies) late.staleCount = c.faultCount;
  if (c.fault == campsim::Fault::MisEcho) late.misechoDelta = c.faultCount;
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
    if (c.pauseMs > 0) sleepMs(c.pauseMs * scale);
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
  EXPECT_LE(slowestMs, BOUND_TIMEOUTS * timeoutMs + MARGIN_MS * scale);
  EXPECT_LE(slowestBitMs, 2 * BOUND_TIMEOUTS * timeoutMs + MARGIN_MS * scale);
  EXPECT_GE(readsOk, static_cast<int>(c.minimumReadOk * reads)) << readsOk << " of " << reads << " reads succeeded";
  std::printf("[ figures  ] %s: %d of %d reads succeeded, slowest call %lld ms, slowest bit write %lld ms\n", c.name,
              readsOk, reads, slowestMs, slowestBitMs);
}

INSTANTIATE_TEST_SUITE_P(
    Sweep, LateReplies,
    testing::Values(LateCase{"HalfTheTimeout", 50, 0, 1.0, 24, 0.9},
                    LateCase{"JustUnderTheTimeout", 99, 0, 1.0, 24, 0.5},
                    LateCase{"JustOverTheTimeout", 110, 0, 1.0, 24, 0.5},
                    LateCase{"OneAndAHalfTimeouts", 150, 0, 1.0, 24, 0.5},
                    LateCase{"TwoAndAHalfTimeouts", 250, 0, 1.0, 18, 0.3},
                    LateCase{"SixTimeouts", 600, 0, 1.0, 8, 0.0},
                    LateCase{"OneLateReply", 220, 5, 1.0, 36, 0.9},
                    LateCase{"OnePercentLate", 220, 0, 0.01, 400, 0.9},
                    LateCase{"FivePercentLate", 220, 0, 0.05, 200, 0.8},
                    LateCase{"JitteredAroundTheTimeout", 50, 0, 1.0, 24, 0.5, 200},
                    LateCase{"JitteredUpToThreeTimeouts", 100, 0, 1.0, 18, 0.3, 300},
                    LateCase{"EcholessJustOverTheTimeout", 110, 0, 1.0, 24, 0.5, 0, true},
                    LateCase{"EcholessJittered", 50, 0, 1.0, 24, 0.5, 200, true},
                    LateCase{"EcholessTwoAndAHalfTimeouts", 250, 0, 1.0, 18, 0.3, 0, true},
                    LateCase{"EcholessSixTimeouts", 600, 0, 1.0, 8, 0.0, 0, true},
                    LateCase{"EcholessFivePercentLate", 220, 0, 0.05, 200, 0.8, 0, true},
                    LateCase{"FivePercentDropped", 0, 0, 0.05, 200, 0.8, 0, false, campsim::Fault::NoReply},
                    LateCase{"EcholessFivePercentDropped", 0, 0, 0.05, 200, 0.8, 0, true,
                             campsim::Fault::NoReply},
                    // A module away for thirty time-outs while TCP holds the
                    // requests, then answering all of them in order, polled
                    // every time-out: once the ledger is full the calls fail
                    // at once, and the link is in step again when the
                    // module's replies have come.
                    LateCase{"AwayThirtyTimeouts", 3000, 12, 1.0, 60, 0.5, 0, false, campsim::Fault::Delay, 0, 0,
                             100},
                    LateCase{"EcholessAwayThirtyTimeouts", 3000, 12, 1.0, 60, 0.5, 0, true, campsim::Fault::Delay,
                             0, 0, 100},
                    // Dropping requests and talking between replies.
                    LateCase{"FortyPercentDroppedWithChatter", 0, 0, 0.4, 60, 0.5, 0, false,
                             campsim::Fault::NoReply, 500},
                    LateCase{"EcholessTenPercentDroppedWithChatter", 0, 0, 0.1, 60, 0.5, 0, true,
                             campsim::Fault::NoReply, 500},
                    // Stale copies of replies to the next element, and replies
                    // echoing another element, now and then.
                    LateCase{"StaleFloods", 0, 0, 0.2, 120, 0.9, 0, false, campsim::Fault::StaleReplies, 0, 40},
                    LateCase{"WrongEchoNowAndThen", 0, 0, 0.2, 120, 0.6, 0, false, campsim::Fault::MisEcho, 0,
                             100}),
    [](const testing::TestParamInfo<LateCase>& tested) { return std::string(tested.param.name); });

}  // namespace

namespace {

// A host that writes V300 = k and reads it back, k = 1, 2, ..., while its
// module goes away for thirty time-outs (TCP holds the requests) and then
// works through all of them in order. A write's DRV_OK is the answer to that
// write, never an old reply of the same element, so a read's DRV_OK after
// it shows exactly k; once the module is back, the calls succeed again.
class BackFromAbsence : public testing::TestWithParam<bool> {
 protected:
  TempDirectory dir;
  campsim::Simulator sim;
  DriverInstance driver;
  MessageCapture capture;
};

TEST_P(BackFromAbsence, NoOldValueAndNoEarlyConfirmation) {
  const bool echoless = GetParam();
  const int scale = timeScale();
  const int timeoutMs = 10 * TIMEOUT_UNITS * scale;
  const std::string address = loopbackGroup().address(STATION);
  ASSERT_TRUE(sim.addStation(STATION, address));
  campsim::Behaviour away;
  away.fault = campsim::Fault::Delay;
  away.delayMs = 30 * timeoutMs;
  away.onlyRequest = 3;
  away.echoless = echoless;
  sim.setBehaviour(STATION, away);
  ASSERT_TRUE(sim.start()) << sim.lastError();
  dir.writeStationFile("03=" + address + "\n");
  ASSERT_EQ(driver.open(TIMEOUT_UNITS * scale), DRV_OK);

  int wrong = 0, early = 0, okAtEnd = 0;
  long long slowest = 0;
  // Rounds a time-out apart, on until the module has been back a while.
  const Stopwatch run;
  int rounds = 0;
  while (run.elapsedMs() < 40LL * timeoutMs) {
    ++rounds;
    sleepMs(timeoutMs);
    const int k = rounds;
    ValueCell cell{0, static_cast<uint16_t>(k)};
    TransferParams write = makeTransfer(STATION, 'V', WRITTEN, BIT_WHOLE_WORD, 1, &cell);
    Stopwatch watch;
    const int32_t written = driver.call(CMD_WRITE_WORDS, &write);
    slowest = std::max(slowest, watch.elapsedMs());
    uint16_t word = 0xCCCC;
    TransferParams read = makeTransfer(STATION, 'V', WRITTEN, BIT_WHOLE_WORD, 1, &word);
    watch = Stopwatch();
    const int32_t got = driver.call(CMD_READ_WORDS, &read);
    slowest = std::max(slowest, watch.elapsedMs());
    if (written == DRV_OK && sim.word(STATION, 'V', WRITTEN) != k && sim.word(STATION, 'V', WRITTEN) < k) {
      ++early;
      ADD_FAILURE() << "write of " << k << " confirmed while the module held " << sim.word(STATION, 'V', WRITTEN);
    }
    if (written == DRV_OK && got == DRV_OK && word != k) {
      ++wrong;
      ADD_FAILURE() << "V300 read as " << word << " with DRV_OK after the write of " << k << " was confirmed";
    }
    okAtEnd = run.elapsedMs() > 35LL * timeoutMs && written == DRV_OK && got == DRV_OK ? okAtEnd + 1 : okAtEnd;
  }
  const int lastRounds = 5 * timeoutMs / (timeoutMs + 2);  // rounds in the last five time-outs, about
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(early, 0);
  EXPECT_LE(slowest, BOUND_TIMEOUTS * timeoutMs + MARGIN_MS * scale);
  EXPECT_GE(okAtEnd, lastRounds / 2) << "the calls after the module came back";
  std::printf("[ figures  ] back from absence%s: %d rounds, slowest call %lld ms, %d ok in the last five time-outs\n",
              echoless ? " (echo-less)" : "", rounds, slowest, okAtEnd);
}

INSTANTIATE_TEST_SUITE_P(Modules, BackFromAbsence, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& tested) {
                           return std::string(tested.param ? "Echoless" : "Echoing");
                         });

// One element polled on a module that drops 40 % of its requests and sends a
// frame answering nothing every five time-outs: every drop costs at most
// the next attempt, and the link never wedges.
class DroppingChattyPoll : public testing::TestWithParam<bool> {
 protected:
  TempDirectory dir;
  campsim::Simulator sim;
  DriverInstance driver;
  MessageCapture capture;
};

TEST_P(DroppingChattyPoll, NeverWedges) {
  const bool echoless = GetParam();
  const int scale = timeScale();
  const int timeoutMs = 10 * TIMEOUT_UNITS * scale;
  const std::string address = loopbackGroup().address(STATION);
  ASSERT_TRUE(sim.addStation(STATION, address));
  sim.setWord(STATION, 'V', CONSTANT_A, 0x1111);
  campsim::Behaviour dropping;
  dropping.fault = campsim::Fault::NoReply;
  dropping.probability = 0.4;
  dropping.seed = 7;
  dropping.echoless = echoless;
  dropping.chatterMs = 5 * timeoutMs;
  sim.setBehaviour(STATION, dropping);
  ASSERT_TRUE(sim.start()) << sim.lastError();
  dir.writeStationFile("03=" + address + "\n");
  ASSERT_EQ(driver.open(TIMEOUT_UNITS * scale), DRV_OK);

  int ok = 0, okLastTen = 0, wrong = 0;
  long long slowest = 0;
  const int polls = 40;
  for (int i = 0; i < polls; ++i) {
    uint16_t word = 0xCCCC;
    TransferParams read = makeTransfer(STATION, 'V', CONSTANT_A, BIT_WHOLE_WORD, 1, &word);
    const Stopwatch watch;
    const int32_t got = driver.call(CMD_READ_WORDS, &read);
    slowest = std::max(slowest, watch.elapsedMs());
    if (got != DRV_OK) continue;
    ++ok;
    if (i >= polls - 10) ++okLastTen;
    if (word != 0x1111) ++wrong;
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_LE(slowest, BOUND_TIMEOUTS * timeoutMs + MARGIN_MS * scale);
  EXPECT_GE(ok, polls * 8 / 10) << ok << " of " << polls << " polls succeeded";
  EXPECT_GE(okLastTen, 8) << "the link wedged";
  std::printf("[ figures  ] dropping, chatty poll%s: %d of %d ok, slowest call %lld ms\n",
              echoless ? " (echo-less)" : "", ok, polls, slowest);
}

INSTANTIATE_TEST_SUITE_P(Modules, DroppingChattyPoll, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& tested) {
                           return std::string(tested.param ? "Echoless" : "Echoing");
                         });

}  // namespace
