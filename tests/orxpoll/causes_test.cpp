// The cause of a call told from the sequence of the driver's messages
// during it: a reply that answered another request (late, or answering no
// request sent), with the count; no reply at all; a reply cut short; a link
// out of step. A table of message sequences and the cause each must give.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver_messages.h"
#include "entry/driver_api.h"

namespace {

const std::string NONE = "OrxTIP: No response from PLC (Select Failed)";
const std::string STRAY = "OrxTIP: Reply to no request thrown away, echo 010000C8";
const std::string LATE = "OrxTIP: Reply to an earlier request thrown away, echo 01000064";

std::vector<std::string> times(int count, const std::string& text) { return std::vector<std::string>(count, text); }

std::vector<std::string> then(std::vector<std::string> first, const std::vector<std::string>& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

struct SequenceCase {
  const char* name;
  int32_t result;
  std::vector<std::string> messages;
  Cause cause;
  const char* detail;  // a piece of the detail
  int late, stray;     // replies thrown away, as counted
  bool countsKnown;
  int retries;
};

const SequenceCase SEQUENCE_CASES[] = {
    {"silent module", DRV_FAIL, times(6, NONE), Cause::NoReply, "no reply within the time-out (6 attempts", 0, 0, true,
     6},
    // One note per command, no tally (a host library that lost it).
    {"wrong echo, noted once", DRV_FAIL, then({STRAY}, times(6, NONE)), Cause::ForeignReply,
     "the module answered, but not this request: one or more replies to no request sent", 0, 1, false, 6},
    {"wrong echo, tallied", DRV_FAIL,
     then(then({STRAY}, times(6, NONE)),
          {"OrxTIP: Thrown away: 0 replies to earlier requests, 6 replies to no request"}),
     Cause::ForeignReply,
     "6 replies to no request sent (another element's echo, another's frame or one sent unasked; "
     "echo 010000C8) thrown away (6 attempts",
     0, 6, true, 6},
    {"late replies, tallied", DRV_FAIL,
     then(then({LATE}, times(6, NONE)),
          {"OrxTIP: Thrown away: 3 replies to earlier requests, 0 replies to no request"}),
     Cause::StaleReply, "the module answered, but not this request: 3 replies to earlier requests thrown away", 3, 0,
     true, 6},
    {"one late reply", DRV_FAIL,
     then(then({LATE}, times(6, NONE)),
          {"OrxTIP: Thrown away: 1 replies to earlier requests, 0 replies to no request"}),
     Cause::StaleReply, "1 reply to earlier requests thrown away", 1, 0, true, 6},
    // As the driver reports a call after one whose reply came late: its
    // own request waits behind the module's backlog, sent once.
    {"late reply, then the time is up",
     DRV_FAIL,
     {LATE, NONE, "OrxTIP: Thrown away: 1 replies to earlier requests, 0 replies to no request"},
     Cause::StaleReply,
     "1 reply to earlier requests thrown away (1 attempt without a reply); the module answers later than the time-out",
     1,
     0,
     true,
     1},
    // A host library that lost the tally: the note alone says "one or more".
    {"late reply noted once", DRV_FAIL, then({LATE}, times(6, NONE)), Cause::StaleReply,
     "one or more replies to earlier requests", 1, 0, false, 6},
    {"both kinds, tallied", DRV_FAIL,
     then(then({LATE, STRAY}, times(6, NONE)),
          {"OrxTIP: Thrown away: 2 replies to earlier requests, 4 replies to no request"}),
     Cause::ForeignReply, "4 replies to no request sent", 2, 4, true, 6},
    // A reply thrown away, then one cut short: the cut decides.
    {"stray then cut short",
     DRV_FAIL,
     {STRAY, "OrxTIP: Reply incomplete, 8 of 24 characters", NONE},
     Cause::ReplyIncomplete,
     "incomplete reply: 8 of 24 characters",
     0,
     1,
     false,
     2},
    {"cut short", DRV_FAIL, then({"OrxTIP: Reply incomplete, 10 of 24 characters"}, times(5, NONE)),
     Cause::ReplyIncomplete, "10 of 24 characters", 0, 0, true, 6},
    {"out of step",
     DRV_FAIL,
     {STRAY, "OrxTIP: Link to PLC 03 out of step: 24 requests owed a reply; CMD_RECONNECT makes it anew"},
     Cause::OutOfStep,
     "the link is out of step (24 requests owed a reply): the driver sends nothing more on it until replies come",
     0,
     1,
     false,
     0},
    // Answered after all: the cause is none, the counts stay.
    {"stale replies before the answer",
     DRV_OK,
     {LATE, "OrxTIP: Thrown away: 2 replies to earlier requests, 0 replies to no request"},
     Cause::None,
     "",
     2,
     0,
     true,
     0},
    {"module error after a stray reply",
     DRV_ERROR,
     {STRAY, "OrxTIP: Got Err code 0042, adr=01V00100"},
     Cause::ModuleError,
     "module error 0042",
     0,
     1,
     false,
     0},
};

TEST(OrxpollCauses, SequencesOfMessagesGiveTheirCause) {
  for (const SequenceCase& each : SEQUENCE_CASES) {
    std::vector<DriverMessage> messages;
    for (const std::string& text : each.messages) messages.push_back({32, text});
    const CallOutcome outcome = outcomeOf(each.result, messages);
    EXPECT_EQ(outcome.cause, each.cause) << each.name;
    EXPECT_NE(outcome.detail.find(each.detail), std::string::npos) << each.name << ": " << outcome.detail;
    EXPECT_EQ(outcome.lateReplies, each.late) << each.name;
    EXPECT_EQ(outcome.strayReplies, each.stray) << each.name;
    EXPECT_EQ(outcome.countsKnown, each.countsKnown) << each.name;
    EXPECT_EQ(outcome.retries, each.retries) << each.name;
  }
}

TEST(OrxpollCauses, EveryCauseHasADocumentedName) {
  const std::pair<Cause, const char*> names[] = {{Cause::NoReply, "no_reply"},
                                                 {Cause::StaleReply, "stale_reply"},
                                                 {Cause::ForeignReply, "foreign_reply"},
                                                 {Cause::OutOfStep, "out_of_step"},
                                                 {Cause::ReplyIncomplete, "reply_incomplete"}};
  for (const auto& [cause, name] : names) EXPECT_STREQ(causeName(cause), name);
}

}  // namespace
