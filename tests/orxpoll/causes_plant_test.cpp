// The causes of replies thrown away, against the driver itself: campsim
// answers late, one request after the other as a module does, and a poll
// shows what each round came to, in JSON. A reply a time-out and a half
// late is thrown away by the next read, which still gets its own; replies
// five time-outs late fail each later read as stale; one request held for
// seconds leaves the link owing 24 replies, out of step, and the cause says
// what makes it anew. Each case a campsim on a group of its own.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "plant.h"

namespace {

struct LateCase {
  const char* name;
  int delayMs;
  int onlyRequest;
  int timeoutMs;
  int rounds;
  // The cause of each round ("" for DRV_OK); "*" for any cause but the
  // last one's (the rounds before it are left to the driver's pace).
  std::vector<std::string> causes;
  std::vector<std::string> detail;         // pieces of the last round's detail
  std::vector<std::string> earlierThrown;  // the last round's thrownAway.earlierRequests, "" for none
};

const LateCase LATE_CASES[] = {
    {"one and a half time-outs late", 450, 0, 300, 2, {"", ""}, {}, {"1"}},
    {"five time-outs late",
     1000,
     0,
     200,
     2,
     {"", "stale_reply"},
     {"the module answered, but not this request: 1 reply to earlier requests thrown away",
      "the module answers later than the time-out", "--timeout"},
     {"1"}},
    {"one request held for seconds",
     8000,
     1,
     100,
     8,
     {"*", "out_of_step"},
     {"the link is out of step (24 requests owed a reply)", "CMD_RECONNECT", "orxpoll reconnect 01"},
     {""}},
};

TEST_F(OrxpollPlant, LateRepliesGiveTheirCausesThroughTheDriver) {
  for (const LateCase& each : LATE_CASES) {
    SCOPED_TRACE(each.name);
    campsim::Simulator sim;
    group_ = loopbackGroup();
    ASSERT_TRUE(sim.addStation(1, address(1)));
    campsim::Behaviour late;
    late.fault = campsim::Fault::Delay;
    late.delayMs = each.delayMs;
    late.onlyRequest = each.onlyRequest;
    sim.setBehaviour(1, late);
    ASSERT_TRUE(sim.start()) << sim.lastError();
    const ToolRun poll = run(plus({"poll", "01V00100", "--json", "--interval", "0", "--count",
                                   std::to_string(each.rounds), "--timeout", std::to_string(each.timeoutMs)},
                                  stations(1)));
    std::vector<nlohmann::json> rounds;
    for (const std::string& line : linesOf(poll.out)) {
      const nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
      ASSERT_FALSE(parsed.is_discarded()) << line;
      if (parsed.value("cmd", "") == "poll") rounds.push_back(parsed);
    }
    ASSERT_EQ(rounds.size(), static_cast<size_t>(each.rounds)) << poll.out << poll.err;
    const std::string lastCause = each.causes.back();
    // Where the rounds before the last are left to the driver's pace, the
    // last cause must come within them, after rounds of other causes.
    size_t last = rounds.size() - 1;
    if (each.causes.front() == "*") {
      last = 0;
      while (last < rounds.size() && rounds[last].value("cause", "") != lastCause) ++last;
      ASSERT_LT(last, rounds.size()) << poll.out;
      ASSERT_GE(last, 3u) << "out of step after four calls' attempts at the least: " << poll.out;
      for (size_t i = 0; i < last; ++i) EXPECT_EQ(rounds[i].value("cause", ""), "no_reply") << rounds[i].dump();
    } else {
      for (size_t i = 0; i < rounds.size(); ++i)
        EXPECT_EQ(rounds[i].value("cause", ""), each.causes[i]) << rounds[i].dump();
    }
    const nlohmann::json& final = rounds[last];
    for (const std::string& piece : each.detail)
      EXPECT_TRUE(contains(final.value("detail", ""), piece)) << final.dump();
    const std::string thrown =
        final.contains("thrownAway") ? std::to_string(final["thrownAway"].value("earlierRequests", -1)) : "";
    EXPECT_EQ(thrown, each.earlierThrown.front()) << final.dump();
    // The statistics name the cause as the rounds did.
    if (!lastCause.empty()) {
      EXPECT_TRUE(contains(poll.out, "\"" + lastCause + "\":")) << poll.out;
    }
    sim.stop();
  }
}

}  // namespace
