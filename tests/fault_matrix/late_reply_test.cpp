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
#include <string>

#include "camp/exchange.h"
#include "campsim/campsim.h"
#include "support/campsim_stations.h"
#include "support/late_sweep.h"
#include "support/message_capture.h"
#include "support/time_scale.h"

namespace {

constexpr int STATION = 3;
constexpr int TIMEOUT_UNITS = 10;  // 100 ms
constexpr int MARGIN_MS = 500;
constexpr int BOUND_TIMEOUTS = CAMP_CALL_BOUND_TIMEOUTS;  // a bit write: twice

constexpr int32_t CONSTANT_A = 100;  // read only: 0x1111
constexpr int32_t WRITTEN = 300;     // word writes

// A case of the sweep (support/late_sweep.h: the calls, the memory it
// starts from, how every read and what is left in memory are judged).
struct LateCase {
  const char* name;
  int delayMs;                                   // campsim's delay, at the reply time-out of 100 ms
  int onlyRequest;                               // 0: the delay applies to every request; N: only to the Nth
  double probability;                            // of the delay applying to a request
  int operations;                                // calls made
  double minimumReadOk;                          // share of reads that must succeed
  int delayMaxMs = 0;                            // above delayMs: each delay drawn from delayMs to delayMaxMs
  bool echoless = false;                         // replies carry nothing of their request
  campsim::Fault fault = campsim::Fault::Delay;  // NoReply: requests dropped, with probability
  int chatterMs = 0;                             // a frame answering nothing, sent unasked this often
  int faultCount = 0;                            // StaleReplies: copies; MisEcho: element shift
  int pauseMs = 0;                               // between calls, as a host that polls at an interval
};

std::ostream& operator<<(std::ostream& out, const LateCase& c) { return out << c.name; }

sweep::Case sweepOf(const LateCase& c, int scale) {
  sweep::Case run;
  run.name = c.name;
  campsim::Behaviour& late = run.behaviour;
  late.fault = c.fault;
  late.delayMs = c.delayMs;
  late.delayMaxMs = c.delayMaxMs;
  late.echoless = c.echoless;
  late.onlyRequest = c.onlyRequest;
  late.probability = c.probability;
  late.chatterMs = c.chatterMs;
  if (c.fault == campsim::Fault::StaleReplies) late.staleCount = c.faultCount;
  if (c.fault == campsim::Fault::MisEcho) late.misechoDelta = c.faultCount;
  run.calls = c.operations;
  run.pauseMs = c.pauseMs;
  run.timeScale = scale;
  return run;
}

std::string said(const sweep::Figures& figures) {
  std::string text;
  for (const std::string& problem : figures.problems) text += "\n  " + problem;
  return text;
}

class LateReplies : public testing::TestWithParam<LateCase> {};

TEST_P(LateReplies, NoWrongValueNoStrayWriteBoundedTime) {
  const LateCase& c = GetParam();
  const int scale = timeScale();
  const long long timeoutMs = 10LL * TIMEOUT_UNITS * scale;
  const sweep::Figures figures = sweep::run(sweepOf(c, scale));
  ASSERT_EQ(figures.setupFailure, "");
  EXPECT_EQ(figures.calls, c.operations);
  EXPECT_EQ(figures.wrongValues, 0) << said(figures);
  // The two constants, V300 and V400 are all the memory holds, each a value
  // the writes may have left.
  EXPECT_EQ(figures.wordsSearched, 4);
  EXPECT_EQ(figures.strayWrites, 0) << said(figures);
  EXPECT_TRUE(figures.drained) << "the station still busy " << figures.drainMs << " ms after the calls";
  EXPECT_LE(figures.slowestCommandMs, BOUND_TIMEOUTS * timeoutMs + MARGIN_MS * scale);
  EXPECT_LE(figures.slowestBitWriteMs, 2 * BOUND_TIMEOUTS * timeoutMs + MARGIN_MS * scale);
  EXPECT_EQ(figures.slowCalls, 0);
  EXPECT_GE(figures.readsOk, static_cast<long>(c.minimumReadOk * static_cast<double>(figures.reads)))
      << figures.readsOk << " of " << figures.reads << " reads succeeded";
  std::printf("[ figures  ] %s: %ld of %ld reads succeeded, slowest call %lld ms, slowest bit write %lld ms, seed %u\n",
              c.name, figures.readsOk, figures.reads, figures.slowestCommandMs, figures.slowestBitWriteMs,
              figures.seed);
}

INSTANTIATE_TEST_SUITE_P(
    Sweep, LateReplies,
    testing::Values(
        LateCase{"HalfTheTimeout", 50, 0, 1.0, 24, 0.9}, LateCase{"JustUnderTheTimeout", 99, 0, 1.0, 24, 0.5},
        LateCase{"JustOverTheTimeout", 110, 0, 1.0, 24, 0.5}, LateCase{"OneAndAHalfTimeouts", 150, 0, 1.0, 24, 0.5},
        LateCase{"TwoAndAHalfTimeouts", 250, 0, 1.0, 18, 0.3}, LateCase{"SixTimeouts", 600, 0, 1.0, 8, 0.0},
        LateCase{"OneLateReply", 220, 5, 1.0, 36, 0.9}, LateCase{"OnePercentLate", 220, 0, 0.01, 400, 0.9},
        LateCase{"FivePercentLate", 220, 0, 0.05, 200, 0.8},
        LateCase{"JitteredAroundTheTimeout", 50, 0, 1.0, 24, 0.5, 200},
        LateCase{"JitteredUpToThreeTimeouts", 100, 0, 1.0, 18, 0.3, 300},
        LateCase{"EcholessJustOverTheTimeout", 110, 0, 1.0, 24, 0.5, 0, true},
        LateCase{"EcholessJittered", 50, 0, 1.0, 24, 0.5, 200, true},
        LateCase{"EcholessTwoAndAHalfTimeouts", 250, 0, 1.0, 18, 0.3, 0, true},
        LateCase{"EcholessSixTimeouts", 600, 0, 1.0, 8, 0.0, 0, true},
        LateCase{"EcholessFivePercentLate", 220, 0, 0.05, 200, 0.8, 0, true},
        LateCase{"FivePercentDropped", 0, 0, 0.05, 200, 0.8, 0, false, campsim::Fault::NoReply},
        LateCase{"EcholessFivePercentDropped", 0, 0, 0.05, 200, 0.8, 0, true, campsim::Fault::NoReply},
        // A module away for thirty time-outs while TCP holds the
        // requests, then answering all of them in order, polled
        // every time-out: once the ledger is full the calls fail
        // at once, and the link is in step again when the
        // module's replies have come.
        LateCase{"AwayThirtyTimeouts", 3000, 12, 1.0, 60, 0.5, 0, false, campsim::Fault::Delay, 0, 0, 100},
        LateCase{"EcholessAwayThirtyTimeouts", 3000, 12, 1.0, 60, 0.5, 0, true, campsim::Fault::Delay, 0, 0, 100},
        // Dropping requests and talking between replies.
        LateCase{"FortyPercentDroppedWithChatter", 0, 0, 0.4, 60, 0.5, 0, false, campsim::Fault::NoReply, 500},
        LateCase{"EcholessTenPercentDroppedWithChatter", 0, 0, 0.1, 60, 0.5, 0, true, campsim::Fault::NoReply, 500},
        // Stale copies of replies to the next element, and replies
        // echoing another element, now and then.
        LateCase{"StaleFloods", 0, 0, 0.2, 120, 0.9, 0, false, campsim::Fault::StaleReplies, 0, 40},
        LateCase{"WrongEchoNowAndThen", 0, 0, 0.2, 120, 0.6, 0, false, campsim::Fault::MisEcho, 0, 100}),
    [](const testing::TestParamInfo<LateCase>& tested) { return std::string(tested.param.name); });

// A host that writes V300 = k and reads it back, k = 1, 2, ..., while its
// module, which takes a fifth of a time-out over each request, goes away
// for thirty time-outs (TCP holds the requests) and then works through all
// of them in order. A write's DRV_OK is the answer to that
// write, never an old reply of the same element, so a read's DRV_OK after
// it shows exactly k; once the module is back, the calls succeed again.
class BackFromAbsence : public testing::TestWithParam<bool> {
 protected:
  CampsimStations stations;
  MessageCapture capture;
};

TEST_P(BackFromAbsence, NoOldValueAndNoEarlyConfirmation) {
  const bool echoless = GetParam();
  const int scale = timeScale();
  const int timeoutMs = 10 * TIMEOUT_UNITS * scale;
  campsim::Behaviour away;
  away.fault = campsim::Fault::Delay;
  away.delayMs = 30 * timeoutMs;
  away.onlyRequest = 7;
  away.serviceMs = timeoutMs / 5;
  away.echoless = echoless;
  stations.add(STATION, away);
  std::string why;
  ASSERT_TRUE(stations.up(TIMEOUT_UNITS * scale, why)) << why;
  campsim::Simulator& sim = stations.sim();
  DriverInstance& driver = stations.driver();

  int wrong = 0, early = 0, okAtEnd = 0;
  long long slowest = 0;
  // Rounds a time-out apart, on until the module has been back a while.
  const Stopwatch run;
  int rounds = 0;
  while (run.elapsedMs() < 50LL * timeoutMs) {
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
    okAtEnd = run.elapsedMs() > 40LL * timeoutMs && written == DRV_OK && got == DRV_OK ? okAtEnd + 1 : okAtEnd;
  }
  // Rounds in the last ten time-outs, about: each a time-out's pause and two
  // calls that take a fifth of one each.
  const int lastRounds = 10 * 5 / 7;
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(early, 0);
  EXPECT_LE(slowest, BOUND_TIMEOUTS * timeoutMs + MARGIN_MS * scale);
  EXPECT_GE(okAtEnd, lastRounds / 2) << "the calls after the module came back";
  std::printf("[ figures  ] back from absence%s: %d rounds, slowest call %lld ms, %d ok in the last ten time-outs\n",
              echoless ? " (echo-less)" : "", rounds, slowest, okAtEnd);
}

INSTANTIATE_TEST_SUITE_P(Modules, BackFromAbsence, testing::Bool(), [](const testing::TestParamInfo<bool>& tested) {
  return std::string(tested.param ? "Echoless" : "Echoing");
});

// One element polled on a module that drops 40 % of its requests and sends a
// frame answering nothing every five time-outs: every drop costs at most
// the next attempt, and the link never wedges.
class DroppingChattyPoll : public testing::TestWithParam<bool> {
 protected:
  CampsimStations stations;
  MessageCapture capture;
};

TEST_P(DroppingChattyPoll, NeverWedges) {
  const bool echoless = GetParam();
  const int scale = timeScale();
  const int timeoutMs = 10 * TIMEOUT_UNITS * scale;
  campsim::Behaviour dropping;
  dropping.fault = campsim::Fault::NoReply;
  dropping.probability = 0.4;
  dropping.seed = 7;
  dropping.echoless = echoless;
  dropping.chatterMs = 5 * timeoutMs;
  stations.add(STATION, dropping);
  stations.sim().setWord(STATION, 'V', CONSTANT_A, 0x1111);
  std::string why;
  ASSERT_TRUE(stations.up(TIMEOUT_UNITS * scale, why)) << why;
  DriverInstance& driver = stations.driver();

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

INSTANTIATE_TEST_SUITE_P(Modules, DroppingChattyPoll, testing::Bool(), [](const testing::TestParamInfo<bool>& tested) {
  return std::string(tested.param ? "Echoless" : "Echoing");
});

}  // namespace
