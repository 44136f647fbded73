// A reply is taken only when it answers its own request. Each case is a
// reply, sound as a frame and with the right checksum, that once gave
// DRV_OK with words that were not the answer: late replies to earlier
// requests, replies to another element or operation, fewer data groups than
// asked, groups that are not four hexadecimal digits, stale replies queued
// on the link; and sound replies that were refused because of how TCP cut
// them.

#include "scripted_fixture.h"

#include <cstring>

namespace camp_io {
namespace {

using Answer = ScriptedPeer::Answer;
using Log = std::vector<CapturedMessage>;

Answer now(const std::string& bytes) { return {{0, bytes}}; }
Answer after(int pauseMs, const std::string& bytes) { return {{pauseMs, bytes}}; }

// Sound replies: "[" type status "0" echo n groups checksum "]".
std::string reply(const std::string& type, const std::string& echo, const std::string& groups) {
  char n[3];
  std::snprintf(n, sizeof n, "%.2X", static_cast<unsigned>(groups.size() / 4));
  return withChecksum("[" + type + "00" + echo + n + groups);
}
const std::string V100 = "01000064";
const std::string V200 = "010000C8";
const std::string NO_ECHO = "00000000";

CapturedMessage earlier(const std::string& echo) {
  return {32, "OrxTIP: Reply to an earlier request thrown away, echo " + echo};
}
CapturedMessage thrownAway(int earlierCount, int strayCount) {
  return {32, "OrxTIP: Thrown away: " + std::to_string(earlierCount) + " replies to earlier requests, " +
                  std::to_string(strayCount) + " replies to no request"};
}
CapturedMessage stray(const std::string& echo) { return {32, "OrxTIP: Reply to no request thrown away, echo " + echo}; }

std::string refusal(const std::string& reason) {
  return "OrxTIP: Reply does not answer the request, adr=03V00100: " + reason;
}

class Matching : public ScriptedStation {
 protected:
  int32_t read(int32_t element, int32_t count, uint16_t* words) { return readWords(count, words, element); }
};

// A write reply (type 07) echoing the element is not a read's answer.
TEST_F(Matching, WriteReplyToAReadIsRefused) {
  up();
  peer->script({now(reply("07", V100, "0001"))});
  uint16_t word = 0xCCCC;
  EXPECT_EQ(read(100, 1, &word), DRV_ERROR);
  EXPECT_EQ(word, 0xCCCC);
  EXPECT_EQ(capture.messages(), (Log{{32, refusal("write reply to a read")}}));
}

// A reply echoing V200 to a read of V100 answers nothing asked: it is thrown
// away, and the read takes its own reply from the next attempt.
TEST_F(Matching, ReplyEchoingAnotherElementIsNotTaken) {
  up();
  peer->script({now(reply("05", V200, "BEE1")), now(reply("05", V100, "0010"))});
  uint16_t word = 0xCCCC;
  EXPECT_EQ(read(100, 1, &word), DRV_OK);
  EXPECT_EQ(word, 0x0010);
  EXPECT_EQ(capture.messages(), (Log{stray(V200), NO_RESPONSE, thrownAway(0, 1)}));
}

// Fewer data groups than words asked: the checksum digits were once stored
// as a word. Now nothing is stored.
TEST_F(Matching, FewerGroupsThanAskedAreRefused) {
  for (int groups : {1, 0}) {
    SCOPED_TRACE(groups);
    peer.reset();
    driver.close();
    up();
    peer->script({now(reply("05", V100, std::string("1234").substr(0, 4 * groups)))});
    uint16_t words[11];
    for (uint16_t& word : words) word = 0xCCCC;
    EXPECT_EQ(read(100, 10, words), DRV_ERROR);
    for (uint16_t word : words) EXPECT_EQ(word, 0xCCCC);
    EXPECT_EQ(capture.messages(), (Log{{32, refusal(std::to_string(groups) + " data groups for 10 words")}}));
  }
}

// A group that is not four hexadecimal digits (the C library's conversion
// took a sign, blanks or "0x", and left a word stale when nothing converted).
struct BadGroupCase {
  std::string group;
};

class BadGroup : public Matching, public testing::WithParamInterface<BadGroupCase> {};

TEST_P(BadGroup, IsRefusedAndStoresNothing) {
  const BadGroupCase& c = GetParam();
  up();
  peer->script({now(reply("05", V100, "1111" + c.group + "3333"))});
  uint16_t words[4] = {0xCCCC, 0xCCCC, 0xCCCC, 0xCCCC};
  EXPECT_EQ(read(100, 3, words), DRV_ERROR);
  for (uint16_t word : words) EXPECT_EQ(word, 0xCCCC);
  EXPECT_EQ(capture.messages(), (Log{{32, refusal("data group 2 is not four hexadecimal digits")}}));
}

INSTANTIATE_TEST_SUITE_P(Table, BadGroup,
                         testing::Values(BadGroupCase{"12GG"}, BadGroupCase{"  12"}, BadGroupCase{"-001"},
                                         BadGroupCase{"0x12"}, BadGroupCase{"+123"}, BadGroupCase{"12 4"}));

// Two sound replies in one TCP segment: the first is the answer, the second
// (unasked) is never taken for the next read's.
TEST_F(Matching, TwoRepliesInOneSegmentAreTakenApart) {
  up();
  peer->script({now(reply("05", V100, "0010") + reply("05", V100, "BEE1")), now(reply("05", V100, "0011"))});
  uint16_t word = 0xCCCC;
  EXPECT_EQ(read(100, 1, &word), DRV_OK);
  EXPECT_EQ(word, 0x0010);
  EXPECT_EQ(read(100, 1, &word), DRV_OK);
  EXPECT_EQ(word, 0x0011);
  EXPECT_EQ(capture.messages(), (Log{stray(V100), thrownAway(0, 1)}));  // unasked: nothing was owed when it came
}

// A reply in as many pieces as it has characters is joined whole.
TEST_F(Matching, ReplyInManyPiecesIsJoined) {
  up();
  const std::string whole = reply("05", V100,
                                  "1111"
                                  "2222"
                                  "3333");
  Answer pieces;
  for (char c : whole) pieces.push_back({2, std::string(1, c)});
  peer->script({pieces});
  uint16_t words[3] = {};
  EXPECT_EQ(read(100, 3, words), DRV_OK);
  EXPECT_EQ(words[0], 0x1111);
  EXPECT_EQ(words[2], 0x3333);
  EXPECT_TRUE(capture.messages().empty());
}

// 401 stale replies to another element queued behind an answer (12,832
// characters, far more than any discard limit): none is taken for the next
// read's answer.
TEST_F(Matching, StaleRepliesQueuedAreNeverTaken) {
  up();
  std::string stale;
  for (int i = 0; i < 401; ++i)
    stale += reply("05", V200,
                   "BEE1"
                   "BEE2");
  peer->script({now(reply("05", V100,
                          "0010"
                          "0020") +
                    stale),
                now(reply("05", V100,
                          "0011"
                          "0021"))});
  uint16_t words[2] = {};
  EXPECT_EQ(read(100, 2, words), DRV_OK);
  EXPECT_EQ(words[0], 0x0010);
  EXPECT_EQ(read(100, 2, words), DRV_OK);
  EXPECT_EQ(words[0], 0x0011);
  EXPECT_EQ(words[1], 0x0021);
  EXPECT_EQ(capture.messages(), (Log{stray(V200), thrownAway(0, 401)}));  // once per command, then the count
}

// A module that gives no echo ("00000000"): replies are matched by order. The
// read of V100 times out once and takes its first reply; the reply to its
// retry, which comes right after, is not the answer to the read of V200.
TEST_F(Matching, ModuleWithoutEchoIsServedByOrder) {
  up();
  peer->script(
      {after(150, reply("05", NO_ECHO, "0100")), now(reply("05", NO_ECHO, "0100")), now(reply("05", NO_ECHO, "0200"))});
  uint16_t word = 0xCCCC;
  EXPECT_EQ(read(100, 1, &word), DRV_OK);
  EXPECT_EQ(word, 0x0100);
  sleepMs(30);  // the retry's reply has come before the next read
  EXPECT_EQ(read(200, 1, &word), DRV_OK);
  EXPECT_EQ(word, 0x0200);
  EXPECT_EQ(capture.messages(), (Log{NO_RESPONSE, earlier(NO_ECHO), thrownAway(1, 0)}));
}

// The same module, but the retry's reply is still owed when the next read
// goes out: a reply of one word would not tell the two apart, so the read
// asks for two words (a count nothing owed asked for), takes the reply that
// carries two, and hands the host the one it asked for.
TEST_F(Matching, ReadThatCouldBeTakenForAnOwedOneAsksForMoreWords) {
  up();
  peer->script({after(150, reply("05", NO_ECHO, "0100")), after(50, reply("05", NO_ECHO, "0100")),
                now(reply("05", NO_ECHO,
                          "0200"
                          "0201"))});
  uint16_t word = 0xCCCC;
  EXPECT_EQ(read(100, 1, &word), DRV_OK);
  EXPECT_EQ(read(200, 1, &word), DRV_OK);
  EXPECT_EQ(word, 0x0200);
  ASSERT_EQ(peer->requests().size(), 3u);
  EXPECT_EQ(peer->requests()[2].substr(15, 4), "0002");
  EXPECT_EQ(capture.messages(), (Log{NO_RESPONSE, earlier(NO_ECHO), thrownAway(1, 0)}));
}

// An unasked reply that a module without echo sends between two calls is
// looked at before the next request goes out and thrown away (and said so),
// not taken for its answer.
TEST_F(Matching, UnaskedReplyWithoutEchoIsThrownAwayBeforeSending) {
  up();
  peer->script(
      {{{0, reply("05", NO_ECHO, "0100")}, {30, reply("05", NO_ECHO, "BEE1")}}, now(reply("05", NO_ECHO, "0200"))});
  uint16_t word = 0xCCCC;
  EXPECT_EQ(read(100, 1, &word), DRV_OK);
  EXPECT_EQ(word, 0x0100);
  sleepMs(80);  // the unasked reply has arrived
  EXPECT_EQ(read(200, 1, &word), DRV_OK);
  EXPECT_EQ(word, 0x0200);
  EXPECT_EQ(capture.messages(), (Log{stray(NO_ECHO), thrownAway(0, 1)}));
}

// A bit write after a read whose replies came late: the bit is set in the
// element's own word (once the PLC ended with V200's word, bit 0 set).
TEST_F(CampStation, BitWriteAfterLateRepliesSetsTheBitInItsOwnWord) {
  campsim::Behaviour late;
  late.fault = campsim::Fault::Delay;
  late.delayMs = 1000;  // the read of V200 gives up long before
  late.onlyRequest = 1;
  up(late);
  sim.setWord(STATION, 'V', 100, 0x0010);
  sim.setWord(STATION, 'V', 200, 0xBEE0);
  uint16_t word = 0xCCCC;
  EXPECT_EQ(readWords('V', 200, 1, &word), DRV_FAIL);
  ValueCell cell{0, 1};
  TransferParams params = makeTransfer(STATION, 'V', 100, 0, 1, &cell);
  EXPECT_EQ(driver.call(CMD_WRITE_BIT, &params), DRV_OK);
  EXPECT_EQ(sim.word(STATION, 'V', 100), 0x0011);
  EXPECT_EQ(sim.word(STATION, 'V', 200), 0xBEE0);
}

// A module that echoes its reads and not its writes: what reads show of
// the echo says nothing of writes, so each write takes its echo-less reply
// as its answer, at its first attempt, while reads still match by echo.
TEST_F(CampStation, ModuleEchoingReadsButNotWritesServesBoth) {
  campsim::Behaviour echoingReadsOnly;
  echoingReadsOnly.echolessWrites = true;
  up(echoingReadsOnly);
  sim.setWord(STATION, 'V', 100, 0x0010);
  uint16_t word = 0xCCCC;
  ASSERT_EQ(readWords('V', 100, 1, &word), DRV_OK);  // the link has seen reads echo
  EXPECT_EQ(word, 0x0010);
  int writes = 0;
  auto writeAndReadBack = [&](int32_t element, uint16_t value) {
    SCOPED_TRACE(element);
    EXPECT_EQ(writeWord('V', element, value), DRV_OK);
    ++writes;
    EXPECT_EQ(sim.word(STATION, 'V', element), value);
    uint16_t back = 0xCCCC;
    EXPECT_EQ(readWords('V', element, 1, &back), DRV_OK);
    EXPECT_EQ(back, value);
  };
  writeAndReadBack(100, 0x1111);
  writeAndReadBack(101, 0x2222);
  EXPECT_EQ(writeWord('V', 102, 0x3333), DRV_OK);  // two writes with no read between
  EXPECT_EQ(writeWord('V', 100, 0x4444), DRV_OK);
  writes += 2;
  EXPECT_EQ(sim.word(STATION, 'V', 102), 0x3333);
  writeAndReadBack(100, 0x5555);
  // Every request went out once: no attempt was made again.
  std::vector<std::string> writeRequests;
  for (const std::string& request : requests()) {
    if (request.compare(0, 5, "[0601") == 0) writeRequests.push_back(request);
  }
  EXPECT_EQ(writeRequests.size(), static_cast<size_t>(writes));
  EXPECT_EQ(requests().size(), static_cast<size_t>(1 + writes + 3));
  EXPECT_TRUE(capture.messages().empty());
}

// A slot holding a socket the driver did not make for this work area and
// station (a work area never opened, or one the host wrote into) is refused:
// nothing is sent on it.
TEST_F(Matching, SocketTheDriverDidNotMakeIsRefused) {
  up();
  const NetSocket own = driver.socketOf(STATION);
  DriverInstance other{0x00};
  other.work()->replyTimeoutMs = 100;
  other.work()->stationSocket[STATION] = own;  // the first instance's link, in a work area never opened
  uint16_t word = 0xCCCC;
  TransferParams params = makeTransfer(STATION, 'V', 100, BIT_WHOLE_WORD, 1, &word);
  EXPECT_EQ(other.call(CMD_READ_WORDS, &params), DRV_FAIL);
  EXPECT_EQ(capture.messages(), (Log{{32, "OrxTIP: Refused, adr=03V00100: no link of this driver to the station"}}));
  sleepMs(30);
  EXPECT_TRUE(peer->requests().empty());
  EXPECT_EQ(word, 0xCCCC);
}

}  // namespace
}  // namespace camp_io
