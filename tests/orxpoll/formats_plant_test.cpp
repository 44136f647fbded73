// Causes and two-word values end to end: orxpoll against campsim's faults
// (a module that echoes another element, one that sends stale replies, a
// silent one, one that stalls or hangs up in its reply), and floats and
// 32-bit integers written, read back and polled in each word order.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plant.h"

namespace {

struct FaultCase {
  campsim::Fault fault;
  const char* cause;    // the JSON cause
  const char* summary;  // a piece of the text's summary line
};

// Station n gets the fault of row n - 1.
const FaultCase FAULT_CASES[] = {
    {campsim::Fault::MisEcho, "foreign_reply",
     "DRV_FAIL: the module answered, but not this request: 6 replies to no request sent"},
    {campsim::Fault::NoReply, "no_reply", "DRV_FAIL: no reply within the time-out (6 attempts without a reply)"},
    {campsim::Fault::StallMidReply, "reply_incomplete", "DRV_FAIL: incomplete reply: 8 of 24 characters"},
    {campsim::Fault::CloseMidReply, "no_reply", "DRV_FAIL: no reply: the module closed the connection"},
};

TEST_F(OrxpollPlant, CausesOfCampsimsFaults) {
  serve({1, 2, 3, 4});
  for (int station = 1; station <= 4; ++station) {
    campsim::Behaviour behaviour;
    behaviour.fault = FAULT_CASES[station - 1].fault;
    sim_.setBehaviour(station, behaviour);
  }
  const std::vector<std::string> at = plus(stations(4), {"--timeout", "100"});
  for (int station = 1; station <= 4; ++station) {
    const FaultCase& each = FAULT_CASES[station - 1];
    const std::string tag = "0" + std::to_string(station) + "V00100";
    const ToolRun text = run(plus({"read", tag}, at));
    EXPECT_EQ(text.status, 2) << tag << "\n" << text.err;
    EXPECT_TRUE(contains(text.err, each.summary)) << tag << "\n" << text.err;
    const ToolRun json = run(plus({"read", tag, "--json"}, at));
    const std::string line = jsonLineWith(json.out, {"\"cmd\":\"read\""});
    EXPECT_TRUE(contains(line, "\"cause\":\"" + std::string(each.cause) + "\"")) << tag << "\n" << line;
  }
  // The statistics count the cause by name.
  const ToolRun poll = run(plus({"poll", "01V00100", "--count", "2", "--interval", "0"}, at));
  EXPECT_TRUE(contains(poll.out, "2 x foreign reply")) << poll.out;
  const ToolRun stats = run(plus({"poll", "01V00100", "--count", "2", "--interval", "0", "--json"}, at));
  EXPECT_TRUE(contains(jsonLineWith(stats.out, {"\"cmd\":\"stats\""}), "\"causes\":{\"foreign_reply\":2}"))
      << stats.out;
}

// Stale replies come after the sound one: the read that follows throws
// them away and still gets its own answer; the poll's statistics count them.
TEST_F(OrxpollPlant, RepliesThrownAwayAreCountedWhenTheReadsSucceed) {
  serve({1});
  campsim::Behaviour stale;
  stale.fault = campsim::Fault::StaleReplies;
  stale.staleCount = 2;
  sim_.setBehaviour(1, stale);
  const ToolRun poll =
      run(plus({"poll", "01V00100", "--count", "3", "--interval", "0", "--timeout", "100"}, stations(1)));
  EXPECT_EQ(poll.status, 0) << poll.err;
  EXPECT_TRUE(contains(poll.err, "[01V00100] OrxTIP: Reply to no request thrown away, echo ")) << poll.err;
  EXPECT_TRUE(contains(poll.out, "replies thrown away in 2 reads")) << poll.out;
}

struct WideCase {
  std::vector<std::string> format;  // --format and the order switches
  const char* value;                // written
  uint16_t first, second;           // the words at 01V00200 and 01V00201
  const char* shown;                // read back
};

const WideCase WIDE_CASES[] = {
    {{"--format", "float"}, "3.14", 0x4048, 0xF5C3, "3.14"},
    {{"--format", "float", "--swap-words"}, "3.14", 0xF5C3, 0x4048, "3.14"},
    {{"--format", "float", "--swap-bytes"}, "-1", 0x80BF, 0x0000, "-1"},
    {{"--format", "int32"}, "-2", 0xFFFF, 0xFFFE, "-2"},
    {{"--format", "uint32", "--swap-words", "--swap-bytes"}, "0x11223344", 0x4433, 0x2211, "287454020"},
};

TEST_F(OrxpollPlant, TwoWordValuesInEachOrder) {
  serve({1});
  for (const WideCase& each : WIDE_CASES) {
    const std::string what = each.format[1] + " " + each.value;
    const ToolRun write = run(plus(plus({"write", "01V00200", each.value}, each.format), stations(1)));
    ASSERT_EQ(write.status, 0) << what << "\n" << write.err;
    EXPECT_EQ(sim_.word(1, 'V', 200), each.first) << what;
    EXPECT_EQ(sim_.word(1, 'V', 201), each.second) << what;
    const ToolRun read = run(plus(plus({"read", "01V00200"}, each.format), stations(1)));
    EXPECT_EQ(read.out, "01V00200 = " + std::string(each.shown) + "\n") << what << "\n" << read.err;
  }
  // Blocks of values: -n counts values, each tag named by its first word.
  sim_.setWord(1, 'V', 300, 0x3F80);  // 1.0
  sim_.setWord(1, 'V', 301, 0x0000);
  sim_.setWord(1, 'V', 302, 0xC000);  // -2.0
  sim_.setWord(1, 'V', 303, 0x0000);
  const ToolRun block = run(plus({"read", "01V00300", "-n", "2", "--format", "float"}, stations(1)));
  EXPECT_EQ(block.out, "01V00300 = 1\n01V00302 = -2\n") << block.err;
  const ToolRun json = run(plus({"read", "01V00300", "-n", "2", "--format", "float", "--json"}, stations(1)));
  EXPECT_TRUE(contains(json.out, "\"values\":[1.0,-2.0],\"words\":[16256,0,49152,0]")) << json.out;
  EXPECT_TRUE(contains(json.out, "\"text\":[\"1\",\"-2\"]")) << json.out;
  const ToolRun poll = run(plus({"poll", "01V00300", "--format", "float", "--count", "1"}, stations(1)));
  EXPECT_TRUE(contains(poll.out, "01V00300     1 ")) << poll.out;
}

TEST(OrxpollWideCheck, ATwoWordValuePast65535IsRefused) {
  ScratchFolder out;
  const ToolRun check = runOrxpoll({"check", "--format", "float", "01V65534", "01X65535"}, out);
  EXPECT_EQ(check.status, 1) << check.out;
  EXPECT_FALSE(contains(check.out, "01V65534     unsendable")) << check.out;
  EXPECT_TRUE(contains(check.out,
                       "01X65535     unsendable  accepted by the check, but no read or write of it can be "
                       "sent: as float, its words run to element 65536, past 65535"))
      << check.out;
  const ToolRun read = runOrxpoll({"read", "01V65535", "--format", "int32", "--station", "01=127.0.0.1"}, out);
  EXPECT_EQ(read.status, 64) << read.err;
  EXPECT_TRUE(contains(read.err, "'01V65535' as int32: its words run to element 65536, past 65535")) << read.err;
  const ToolRun bad = runOrxpoll({"write", "01V00100", "1e39", "--format", "float", "--station", "01=127.0.0.1"}, out);
  EXPECT_EQ(bad.status, 64) << bad.err;
  EXPECT_TRUE(contains(bad.err, "'1e39' is no float value")) << bad.err;
}

}  // namespace
