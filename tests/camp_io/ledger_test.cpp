// The ledger's rules told as stories: the requests a link sends and the
// frames it receives, in order, and what the ledger makes of each frame
// (whose reply it is) and how many requests are still owed after it.
// Requests are built by the driver's own builders, replies by campsim's.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "base/host_records.h"
#include "camp/frame_geometry.h"
#include "camp/frames.h"
#include "camp/ledger.h"
#include "campsim/sim_frames.h"

void PrintTo(LedgerVerdict verdict, std::ostream* out) {
  static const char* const NAMES[] = {"FRAME_ANSWER", "FRAME_EARLIER", "FRAME_NO_REQUEST", "FRAME_MISFIT"};
  *out << NAMES[verdict];
}

namespace camp_io {
namespace {

// --- Frames ---------------------------------------------------------------------

std::string readRequest(int32_t element, int32_t groups) {
  static WorkArea work;
  buildReadFrame(&work, 'V', element, groups);
  return work.requestFrame;
}

std::string writeRequest(int32_t element) {
  static WorkArea work;
  const uint16_t word = 0x1234;
  buildWriteFrameWords(&work, 'V', element, &word, 1);
  return work.requestFrame;
}

// What a request of V element carries at positions 5 to 12.
std::string echo(int32_t element) { return readRequest(element, 1).substr(CAMP_ECHO_POSITION, CAMP_ECHO_LENGTH); }

const std::string NO_ECHO = "00000000";

// Sound replies of a module that echoes and names its operation.
std::string readReply(const std::string& echoText, int32_t groups) {
  std::vector<std::string> words;
  for (int32_t i = 0; i < groups; ++i) words.push_back(campsim::hex4(0x0100u + static_cast<unsigned>(i)));
  return campsim::buildReply(campsim::SIM_TYPE_READ_REPLY, '0', echoText, words);
}
std::string readReply(int32_t element, int32_t groups = 1) { return readReply(echo(element), groups); }
std::string writeReply(int32_t element) {
  return campsim::buildReply(campsim::SIM_TYPE_WRITE_REPLY, '0', echo(element), {"0001"});
}
std::string errorReply(const char* type, int32_t element) {
  return campsim::buildErrorReply(type, echo(element), "0042");
}
// The same reply from a module that gives neither type nor echo.
std::string bare(const std::string& reply) { return campsim::echolessReply(reply); }

// A table case's test name: its own.
struct ByName {
  template <class Case>
  std::string operator()(const testing::TestParamInfo<Case>& tested) const {
    return tested.param.name;
  }
};

// --- Stories --------------------------------------------------------------------

struct Event {
  bool sent;         // a request went out; else a frame came
  std::string text;  // the request, or the frame
  bool isRead;       // a request: a read
  int32_t groups;    // a request: the data groups a sound reply carries
  uint32_t command;  // the command that sent the request, or that takes the frame
  uint32_t receive;  // a request: receives made before it went out; a frame: the one that began it
  uint32_t ms;       // when
  LedgerVerdict verdict;
  int32_t owedAfter;  // a frame: requests still owed after it
};

Event read(uint32_t command, int32_t element, int32_t groups, uint32_t afterReceive, uint32_t ms) {
  return {true, readRequest(element, groups), true, groups, command, afterReceive, ms, FRAME_ANSWER, 0};
}
Event write(uint32_t command, int32_t element, uint32_t afterReceive, uint32_t ms) {
  return {true, writeRequest(element), false, 0, command, afterReceive, ms, FRAME_ANSWER, 0};
}
Event frame(uint32_t command, const std::string& text, uint32_t began, uint32_t ms, LedgerVerdict verdict,
            int32_t owedAfter) {
  return {false, text, false, 0, command, began, ms, verdict, owedAfter};
}

void play(Ledger& ledger, const std::vector<Event>& events) {
  for (size_t i = 0; i < events.size(); ++i) {
    const Event& e = events[i];
    SCOPED_TRACE("event " + std::to_string(i + 1) + ": " + e.text);
    if (e.sent) {
      ASSERT_TRUE(ledgerNoteSent(ledger, e.text.c_str(), e.isRead, e.groups, e.command, e.receive, e.ms));
      continue;
    }
    ASSERT_GE(e.text.size(), static_cast<size_t>(CAMP_HEADER_LENGTH));
    EXPECT_EQ(ledgerTakeFrame(ledger, {e.text.c_str(), e.receive}, e.command, e.ms), e.verdict);
    EXPECT_EQ(ledger.count, e.owedAfter);
  }
}

struct Story {
  const char* name;
  std::vector<Event> events;
};

// Elements: V100, V200, V300. Receives count from 1; a request sent after
// n receives is answered only by a frame that began in receive n + 1 or later.
const Story STORIES[] = {
    {"CleanRead", {read(1, 100, 1, 0, 0), frame(1, readReply(100), 1, 20, FRAME_ANSWER, 0)}},
    {"CleanWrite", {write(1, 100, 0, 0), frame(1, writeReply(100), 1, 20, FRAME_ANSWER, 0)}},
    // Command 1 gave up on V100; its reply comes during command 2.
    {"EarlierCommandsReplyIsThrownAway",
     {read(1, 100, 1, 0, 0), read(2, 200, 1, 0, 600), frame(2, readReply(100), 1, 610, FRAME_EARLIER, 1),
      frame(2, readReply(200), 2, 620, FRAME_ANSWER, 0)}},
    // Modules answer in order: a reply to a later request means the older
    // ones were dropped, and their replies, should they come, are nobody's.
    {"LaterReplyPassesOverTheOlderOnes",
     {read(1, 100, 1, 0, 0), read(1, 100, 1, 0, 100), write(2, 300, 0, 600),
      frame(2, writeReply(300), 1, 650, FRAME_ANSWER, 0), frame(2, readReply(100), 2, 660, FRAME_NO_REQUEST, 0)}},
    {"EarlierReplyPassesOverWhatWasBeforeIt",
     {read(1, 100, 1, 0, 0), read(2, 200, 1, 0, 600), write(3, 300, 0, 1200),
      frame(3, readReply(200), 1, 1210, FRAME_EARLIER, 1), frame(3, readReply(100), 2, 1220, FRAME_NO_REQUEST, 1),
      frame(3, writeReply(300), 3, 1230, FRAME_ANSWER, 0)}},
    // A reply that fits the first attempt and its retry is the first's; the
    // retry's reply is then command 2's to throw away, not its answer.
    {"OldestCandidateWins",
     {read(1, 100, 1, 0, 0), read(1, 100, 1, 0, 100), frame(1, readReply(100), 1, 150, FRAME_ANSWER, 1),
      read(2, 100, 1, 1, 300), frame(2, readReply(100), 2, 320, FRAME_EARLIER, 1),
      frame(2, readReply(100), 3, 340, FRAME_ANSWER, 0)}},
    // A frame whose first character came before the request went out is
    // never its answer, however well it fits.
    {"FrameBegunBeforeTheRequestAnswersNothing",
     {read(1, 100, 1, 5, 0), frame(1, readReply(100), 4, 10, FRAME_NO_REQUEST, 1),
      frame(1, readReply(100), 5, 20, FRAME_NO_REQUEST, 1), frame(1, readReply(100), 6, 30, FRAME_ANSWER, 0)}},
    {"EcholessFrameBegunBeforeTheRequestAnswersNothing",
     {read(1, 100, 1, 2, 0), frame(1, bare(readReply(100)), 2, 10, FRAME_NO_REQUEST, 1),
      frame(1, bare(readReply(100)), 3, 20, FRAME_ANSWER, 0)}},
    {"FrameBegunBeforeALaterRequestIsNotItsAnswer",
     {read(1, 100, 1, 0, 0), read(2, 200, 1, 3, 700), frame(2, readReply(100), 2, 710, FRAME_EARLIER, 1),
      frame(2, readReply(200), 3, 720, FRAME_NO_REQUEST, 1), frame(2, readReply(200), 4, 730, FRAME_ANSWER, 0)}},
    // "00000000" answers a request while its operation's echo is unknown or
    // absent, never once the module has echoed that operation.
    {"EcholessRepliesAnswerWhileNoEchoIsShown",
     {read(1, 100, 1, 0, 0), frame(1, bare(readReply(100)), 1, 20, FRAME_ANSWER, 0), read(2, 200, 1, 1, 100),
      frame(2, bare(readReply(200)), 2, 120, FRAME_ANSWER, 0), write(3, 100, 2, 200),
      frame(3, bare(writeReply(100)), 3, 220, FRAME_ANSWER, 0)}},
    {"EcholessReadReplyAnswersNothingOnceReadsEcho",
     {read(1, 100, 1, 0, 0), frame(1, readReply(100), 1, 20, FRAME_ANSWER, 0), read(2, 100, 1, 1, 100),
      frame(2, bare(readReply(100)), 2, 120, FRAME_NO_REQUEST, 1),
      frame(2, readReply(NO_ECHO, 1), 3, 130, FRAME_NO_REQUEST, 1), frame(2, readReply(100), 4, 140, FRAME_ANSWER, 0)}},
    // Reads that echo say nothing of writes, and the other way round: a
    // module that echoes its reads and not its writes.
    {"EcholessWritesBesideEchoingReads",
     {read(1, 100, 1, 0, 0), frame(1, readReply(100), 1, 20, FRAME_ANSWER, 0), write(2, 100, 1, 100),
      frame(2, bare(writeReply(100)), 2, 120, FRAME_ANSWER, 0), write(3, 200, 2, 200),
      frame(3, bare(writeReply(200)), 3, 220, FRAME_ANSWER, 0), read(4, 100, 1, 3, 300),
      frame(4, bare(readReply(100)), 4, 320, FRAME_NO_REQUEST, 1), frame(4, readReply(100), 5, 330, FRAME_ANSWER, 0)}},
    {"EcholessWriteReplyAnswersNothingOnceWritesEcho",
     {write(1, 100, 0, 0), frame(1, writeReply(100), 1, 20, FRAME_ANSWER, 0), write(2, 100, 1, 100),
      frame(2, bare(writeReply(100)), 2, 120, FRAME_NO_REQUEST, 1), frame(2, writeReply(100), 3, 130, FRAME_ANSWER, 0),
      read(3, 100, 1, 3, 200), frame(3, bare(readReply(100)), 4, 220, FRAME_ANSWER, 0)}},
    // A sound read reply answers only a read of as many groups; one that
    // names this command's request with other groups or the other
    // operation's type is refused, and nothing is forgotten.
    {"SoundReplyWithOtherGroupsIsAMisfit",
     {read(1, 100, 2, 0, 0), frame(1, readReply(100, 1), 1, 20, FRAME_MISFIT, 1),
      frame(1, readReply(100, 3), 2, 30, FRAME_MISFIT, 1), frame(1, readReply(100, 2), 3, 40, FRAME_ANSWER, 0)}},
    {"SoundReplyOfTheOtherOperationIsAMisfit",
     {read(1, 100, 1, 0, 0), frame(1, writeReply(100), 1, 20, FRAME_MISFIT, 1),
      frame(1, readReply(100), 2, 30, FRAME_ANSWER, 0), write(2, 100, 2, 100),
      frame(2, readReply(100), 3, 120, FRAME_MISFIT, 1), frame(2, writeReply(100), 4, 130, FRAME_ANSWER, 0)}},
    {"MisfitOfAnEarlierCommandsRequestAnswersNothing",
     {read(1, 100, 2, 0, 0), read(2, 200, 1, 0, 600), frame(2, readReply(100, 1), 1, 610, FRAME_NO_REQUEST, 2),
      frame(2, writeReply(200), 2, 620, FRAME_MISFIT, 2), frame(2, readReply(200), 3, 630, FRAME_ANSWER, 0)}},
    // An error reply carries groups of its own and answers whatever its type.
    {"ErrorReplyAnswersWhateverItsGroupsAndType",
     {read(1, 100, 2, 0, 0), frame(1, errorReply(campsim::SIM_TYPE_READ_REPLY, 100), 1, 20, FRAME_ANSWER, 0),
      write(2, 100, 1, 100), frame(2, errorReply(campsim::SIM_TYPE_READ_REPLY, 100), 2, 120, FRAME_ANSWER, 0)}},
    // Without echo, only the count of data groups tells two reads apart.
    {"DistinctCountTellsEcholessRepliesApart",
     {read(1, 100, 1, 0, 0), read(2, 200, 2, 0, 600), frame(2, bare(readReply(100, 1)), 1, 610, FRAME_EARLIER, 1),
      frame(2, bare(readReply(200, 2)), 2, 620, FRAME_ANSWER, 0)}},
    {"DistinctCountPassesOverADroppedRead",
     {read(1, 100, 1, 0, 0), read(2, 200, 2, 0, 600), frame(2, bare(readReply(200, 2)), 1, 610, FRAME_ANSWER, 0)}},
    {"SameCountEcholessReplyGoesToTheOldest",
     {read(1, 100, 1, 0, 0), read(2, 200, 1, 0, 600), frame(2, bare(readReply(200)), 1, 610, FRAME_EARLIER, 1),
      frame(2, bare(readReply(200)), 2, 620, FRAME_ANSWER, 0)}},
    // A write reply that names no operation looks like a read reply of one group.
    {"UntypedWriteReplyPassesForAOneGroupRead",
     {read(1, 100, 1, 0, 0), write(2, 200, 0, 600), frame(2, bare(writeReply(200)), 1, 610, FRAME_EARLIER, 1),
      frame(2, bare(writeReply(200)), 2, 620, FRAME_ANSWER, 0)}},
    // A request stays owed however long ago it went out (the clock wraps
    // in between): only a reply to it or to a later one ends that.
    {"TimeAloneForgetsNothing",
     {read(1, 100, 1, 0, 4294000000u), frame(1, readReply(200), 1, 3600000, FRAME_NO_REQUEST, 1),
      write(2, 300, 1, 3600000), frame(2, readReply(200), 2, 2000000000, FRAME_NO_REQUEST, 2),
      frame(2, readReply(100), 3, 4000000000u, FRAME_EARLIER, 1), frame(2, writeReply(300), 4, 5, FRAME_ANSWER, 0)}},
};

void PrintTo(const Story& story, std::ostream* out) { *out << story.name; }

class LedgerStory : public testing::TestWithParam<Story> {};

TEST_P(LedgerStory, GivesEachFrameItsVerdict) {
  Ledger ledger{};
  play(ledger, GetParam().events);
}

INSTANTIATE_TEST_SUITE_P(Table, LedgerStory, testing::ValuesIn(STORIES), ByName());

// A full ledger takes no more requests; a reply that passes over some of
// them makes room again.
TEST(Ledger, FullLedgerTakesNoMoreUntilAReplyPassesOverEntries) {
  Ledger ledger{};
  for (int32_t i = 0; i < LEDGER_CAPACITY; ++i) {
    ASSERT_TRUE(ledgerNoteSent(ledger, readRequest(100 + i, 1).c_str(), true, 1, 1 + i, 0, 100 * i));
  }
  EXPECT_TRUE(ledgerFull(ledger));
  const uint32_t command = LEDGER_CAPACITY + 1;
  EXPECT_FALSE(ledgerNoteSent(ledger, readRequest(500, 1).c_str(), true, 1, command, 0, 5000));
  EXPECT_EQ(ledger.count, LEDGER_CAPACITY);
  // The request not noted is owed nothing.
  const std::string reply500 = readReply(500);
  EXPECT_EQ(ledgerTakeFrame(ledger, {reply500.c_str(), 1}, command, 5010), FRAME_NO_REQUEST);
  EXPECT_TRUE(ledgerFull(ledger));
  // The tenth's reply passes over the nine before it.
  const std::string reply109 = readReply(109);
  EXPECT_EQ(ledgerTakeFrame(ledger, {reply109.c_str(), 2}, command, 5020), FRAME_EARLIER);
  EXPECT_EQ(ledger.count, LEDGER_CAPACITY - 10);
  EXPECT_FALSE(ledgerFull(ledger));
  ASSERT_TRUE(ledgerNoteSent(ledger, readRequest(500, 1).c_str(), true, 1, command, 2, 5030));
  EXPECT_EQ(ledgerTakeFrame(ledger, {reply500.c_str(), 3}, command, 5040), FRAME_ANSWER);
  EXPECT_EQ(ledger.count, 0);
}

// --- Telling a read's reply apart ---------------------------------------------------

struct Owed {
  bool isRead;
  int32_t element;
  int32_t groups;
};

struct ConfusableCase {
  const char* name;
  std::vector<Owed> owed;
  LedgerEcho readEcho;
  LedgerEcho writeEcho;
  bool typed;
  bool isRead;  // the new request: a read of groups words of element with room for room
  int32_t element;
  int32_t groups;
  int32_t room;
  bool confusable;
  int32_t distinct;  // reads: what ledgerDistinctGroups gives
};

constexpr LedgerEcho GIVEN = ECHO_GIVEN;
constexpr LedgerEcho NONE = ECHO_NONE;
constexpr LedgerEcho UNKNOWN = ECHO_UNKNOWN;

const ConfusableCase CONFUSABLE_CASES[] = {
    {"NothingOwed", {}, UNKNOWN, UNKNOWN, false, true, 100, 1, 255, false, 1},
    {"EchoingSameElementSameCount", {{true, 100, 1}}, GIVEN, GIVEN, true, true, 100, 1, 255, true, 2},
    {"EchoingSameElementOtherCount", {{true, 100, 2}}, GIVEN, GIVEN, true, true, 100, 1, 255, false, 1},
    {"EchoingOtherElement", {{true, 200, 1}}, GIVEN, GIVEN, true, true, 100, 1, 255, false, 1},
    {"EchoNotKnownOtherElement", {{true, 200, 1}}, UNKNOWN, UNKNOWN, false, true, 100, 1, 255, true, 2},
    {"EcholessCountsOneToThreeOwed",
     {{true, 100, 1}, {true, 200, 2}, {true, 300, 3}},
     NONE,
     NONE,
     false,
     true,
     400,
     1,
     255,
     true,
     4},
    {"EcholessFirstFreeCount", {{true, 100, 1}, {true, 200, 3}}, NONE, NONE, false, true, 400, 1, 255, true, 2},
    {"RoomForNoFreeCount", {{true, 100, 1}, {true, 100, 2}}, GIVEN, GIVEN, true, true, 100, 1, 2, true, 1},
    {"RoomForJustTheFreeCount", {{true, 100, 1}, {true, 100, 2}}, GIVEN, GIVEN, true, true, 100, 1, 3, true, 3},
    {"RoomPastTheLargestCount", {{true, 100, 254}}, GIVEN, GIVEN, true, true, 100, 254, 100000, true, 255},
    {"NoCountPastTheLargest",
     {{true, 100, 254}, {true, 100, 255}},
     GIVEN,
     GIVEN,
     true,
     true,
     100,
     254,
     100000,
     true,
     254},
    // No count tells a read's reply from an owed write's where replies name no operation.
    {"UntypedOwedWriteOfTheElement", {{false, 100, 0}}, GIVEN, GIVEN, false, true, 100, 1, 255, true, 1},
    {"TypedOwedWriteOfTheElement", {{false, 100, 0}}, GIVEN, GIVEN, true, true, 100, 1, 255, false, 1},
    {"ReadOwedWriteOnEcholessWrites", {{false, 100, 0}}, GIVEN, NONE, false, true, 200, 1, 255, false, 1},
    {"WriteOnEcholessWritesOwedEchoingRead", {{true, 100, 1}}, GIVEN, NONE, false, false, 100, 0, 0, false, 0},
    {"WriteOnEcholessModuleOwedWrite", {{false, 100, 0}}, NONE, NONE, false, false, 200, 0, 0, true, 0},
};

void PrintTo(const ConfusableCase& c, std::ostream* out) { *out << c.name; }

class Confusable : public testing::TestWithParam<ConfusableCase> {};

TEST_P(Confusable, SaysWhetherAReplyCouldBeAnOwedOnes) {
  const ConfusableCase& c = GetParam();
  Ledger ledger{};
  uint32_t command = 0;
  for (const Owed& owed : c.owed) {
    const std::string request = owed.isRead ? readRequest(owed.element, owed.groups) : writeRequest(owed.element);
    ASSERT_TRUE(ledgerNoteSent(ledger, request.c_str(), owed.isRead, owed.groups, ++command, 0, 0));
  }
  ledger.readEcho = c.readEcho;
  ledger.writeEcho = c.writeEcho;
  ledger.typed = c.typed;
  const std::string asked = echo(c.element);
  EXPECT_EQ(ledgerConfusable(ledger, asked.c_str(), c.isRead, c.groups), c.confusable);
  if (c.isRead) {
    EXPECT_EQ(ledgerDistinctGroups(ledger, asked.c_str(), c.groups, c.room), c.distinct);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Confusable, testing::ValuesIn(CONFUSABLE_CASES), ByName());

// --- Pacing the attempts ------------------------------------------------------------

struct Served {
  uint32_t sentMs;
  uint32_t repliedMs;
};

struct PaceCase {
  const char* name;
  std::vector<Served> requests;  // answered in order, one reply each
  uint32_t timeoutMs;
  uint32_t quietMs;
};

const PaceCase PACE_CASES[] = {
    {"NoReplyYet", {}, 100, 100},
    {"FastModule", {{0, 30}}, 100, 100},
    {"SlowModule", {{0, 200}}, 100, 250},
    {"HalfOfALongerTimeout", {{0, 900}}, 1000, 1400},
    {"OneOutlierOfThree", {{0, 80}, {100, 190}, {200, 1200}}, 100, 140},
    {"OneOutlierOfFive", {{0, 100}, {200, 300}, {400, 5400}, {5500, 5600}, {5700, 5800}}, 100, 150},
    // Of four, the higher of the two in the middle.
    {"EvenCountTakesTheUpperMiddle", {{0, 100}, {200, 400}, {500, 800}, {900, 5900}}, 100, 350},
    // Only the five most recent count: five slow replies, then three fast.
    {"OnlyTheRecentFive",
     {{0, 5000},
      {6000, 11000},
      {12000, 17000},
      {18000, 23000},
      {24000, 29000},
      {30000, 30100},
      {31000, 31100},
      {32000, 32100}},
     100,
     150},
    // A request sent while the module still worked on the one before it is
    // timed from that one's reply.
    {"QueuedRequestTimedFromThePreviousReply", {{0, 200}, {10, 400}}, 100, 250},
    {"AcrossTheClocksWrap", {{4294967196u, 100}}, 100, 250},
};

void PrintTo(const PaceCase& c, std::ostream* out) { *out << c.name; }

class Pace : public testing::TestWithParam<PaceCase> {};

TEST_P(Pace, ResendWaitsForTheModulesRecentPace) {
  const PaceCase& c = GetParam();
  Ledger ledger{};
  const std::string request = readRequest(100, 1);
  const std::string reply = readReply(100);
  for (const Served& served : c.requests) {
    ASSERT_TRUE(ledgerNoteSent(ledger, request.c_str(), true, 1, 1, 0, served.sentMs));
  }
  uint32_t receive = 0;
  for (const Served& served : c.requests) {
    ASSERT_EQ(ledgerTakeFrame(ledger, {reply.c_str(), ++receive}, 1, served.repliedMs), FRAME_ANSWER);
  }
  EXPECT_EQ(ledgerResendQuietMs(ledger, c.timeoutMs), c.quietMs);
}

INSTANTIATE_TEST_SUITE_P(Table, Pace, testing::ValuesIn(PACE_CASES), ByName());

}  // namespace
}  // namespace camp_io
