// Reply shapes no sound module sends and campsim does not produce, sent
// byte for byte by a scripted peer: NULs inside a reply, no checksum digits,
// an error reply with a bad checksum, padding after a reply, a write reply
// without an echoed count, a header in pieces or cut short, odd data-group
// counts.

#include "camp_fixture.h"

#include <cstring>

#include "scripted_fixture.h"

namespace camp_io {
namespace {

using Answer = ScriptedPeer::Answer;

Answer now(const std::string& bytes) { return {{0, bytes}}; }

// An error reply: status "1", three groups, the third the module's code.
std::string errorReply(const std::string& code) {
  return withChecksum(
      "[05100100006403"
      "0000"
      "0000" +
      code);
}

// Characters that are not a frame (NULs where the header belongs) are not a
// reply: the attempt waits on, and the next reply is judged. No hexadecimal
// digit where the checksum belongs: a bad checksum.
TEST_F(ScriptedStation, ReplyWithoutChecksumIsRefused) {
  up();
  peer->script({now(std::string("[0") + std::string(18, '\0')), now("[05000100006401"
                                                                    "0005"
                                                                    "ZZZZ]")});
  uint16_t word = 0xCCCC;
  EXPECT_EQ(readWords(1, &word), DRV_ERROR);
  EXPECT_EQ(capture.messages(), (std::vector<CapturedMessage>{NO_RESPONSE, ILLEGAL_BCC}));
  EXPECT_EQ(word, 0xCCCC);
}

// The checksum is compared before the status character.
TEST_F(ScriptedStation, ErrorReplyWithBadChecksumIsABadChecksum) {
  up();
  std::string reply = errorReply("0003");
  reply[reply.size() - 2] = reply[reply.size() - 2] == '0' ? '1' : '0';
  peer->script({now(reply)});
  uint16_t word = 0xCCCC;
  EXPECT_EQ(readWords(1, &word), DRV_ERROR);
  EXPECT_EQ(capture.messages(), (std::vector<CapturedMessage>{ILLEGAL_BCC}));
}

// After an error reply the read throws away what else the module sent; the
// write leaves it, and the next command does not take it for its reply.
const std::string PADDING = std::string(5, '\0') + "after-the-reply-padding";

TEST_F(ScriptedStation, ReadDrainsAfterAnErrorReply) {
  up();
  peer->script({now(errorReply("00E1") + PADDING)});
  uint16_t word = 0xCCCC;
  EXPECT_EQ(readWords(1, &word), DRV_ERROR);
  EXPECT_EQ(capture.messages(), (std::vector<CapturedMessage>{{32, "OrxTIP: Got Err code 00E1, adr=03V00100"}}));
  EXPECT_EQ(pending(50), "");
}

TEST_F(ScriptedStation, WriteLeavesWhatFollowsAnErrorReply) {
  up();
  peer->script({now(errorReply("00E2") + PADDING), now(withChecksum("[07000100006401"
                                                                    "0001"))});
  EXPECT_EQ(writeWord(5), DRV_ERROR);
  EXPECT_EQ(capture.messages(), (std::vector<CapturedMessage>{{32, "OrxTIP: Write error code 00E2, adr=03V00100"}}));
  // The next write gets its own reply, not the padding.
  capture.clear();
  EXPECT_EQ(writeWord(6), DRV_OK);
  EXPECT_TRUE(capture.messages().empty());
  EXPECT_EQ(peer->requests().size(), 2u);
  EXPECT_EQ(pending(20), "");
}

// A status-0 write reply without an echoed count confirms nothing.
TEST_F(ScriptedStation, WriteReplyWithoutEchoIsNotCompleted) {
  up();
  peer->script(
      {now(withChecksum("[07000100006401"
                        "ZZZZ"))});
  EXPECT_EQ(writeWord(5), DRV_ERROR);
  EXPECT_EQ(capture.messages(), (std::vector<CapturedMessage>{{32, "OrxTIP: Write not completed, 0,(1)"}}));
}

// A header in pieces is completed before n is read.
TEST_F(ScriptedStation, HeaderInPiecesIsCompleted) {
  up();
  const std::string reply = withChecksum(
      "[05000100006402"
      "1111"
      "2222");
  peer->script(
      {{{0, reply.substr(0, 3)}, {20, reply.substr(3, 10)}, {20, reply.substr(13, 6)}, {20, reply.substr(19)}}});
  uint16_t words[3] = {0, 0, 0xCCCC};
  EXPECT_EQ(readWords(2, words), DRV_OK);
  EXPECT_EQ(words[0], 0x1111);
  EXPECT_EQ(words[1], 0x2222);
  EXPECT_EQ(words[2], 0xCCCC);
  EXPECT_TRUE(capture.messages().empty());
}

// A header that stops short does not hold the thread: each attempt ends
// one reply time-out after the reply started, and says how much came.
TEST_F(ScriptedStation, HeaderThatStopsShortIsBounded) {
  up();
  std::vector<Answer> answers(6, now("[0500010"));
  peer->script(answers);
  uint16_t word = 0xCCCC;
  const Stopwatch watch;
  EXPECT_EQ(readWords(1, &word), DRV_FAIL);
  EXPECT_LT(watch.elapsedMs(), 6 * TIMEOUT_MS + 500);
  EXPECT_EQ(capture.messages(), repeatedMessages({{32, "OrxTIP: Reply incomplete, 8 of 24 characters"}}, 6));
  EXPECT_EQ(word, 0xCCCC);
}

// A sound frame with fewer data groups than words asked does not answer the
// read: nothing is stored (the checksum digits were once taken for a word).
TEST_F(ScriptedStation, ReplyWithFewerGroupsThanAsked) {
  up();
  peer->script(
      {now(withChecksum("[05000100006401"
                        "0707"))});
  uint16_t words[5] = {0xCCCC, 0xCCCC, 0xCCCC, 0xCCCC, 0xCCCC};
  EXPECT_EQ(readWords(4, words), DRV_ERROR);
  for (uint16_t word : words) EXPECT_EQ(word, 0xCCCC);
  EXPECT_EQ(capture.messages(),
            (std::vector<CapturedMessage>{
                {32, "OrxTIP: Reply does not answer the request, adr=03V00100: 1 data groups for 4 words"}}));
}

// A group count that is not two hexadecimal digits makes no frame: nothing
// is taken, and the attempts run out. 255 groups announced and never sent
// end in the bounded wait. Nothing is stored in either case.
struct OddCountCase {
  std::string count;        // positions 13 and 14
  CapturedMessage message;  // at each of the six attempts
};

class OddGroupCount : public ScriptedStation, public testing::WithParamInterface<OddCountCase> {};

TEST_P(OddGroupCount, StaysInsideTheBuffer) {
  const OddCountCase& c = GetParam();
  up();
  const std::string header = "[050001000064" + c.count;
  peer->script(std::vector<Answer>(6, now(header + "1234")));
  uint16_t words[3] = {0xCCCC, 0xCCCC, 0xCCCC};
  const Stopwatch watch;
  EXPECT_EQ(readWords(2, words), DRV_FAIL);
  EXPECT_LT(watch.elapsedMs(), 6 * TIMEOUT_MS + 500);
  for (uint16_t word : words) EXPECT_EQ(word, 0xCCCC);
  EXPECT_EQ(capture.messages(), repeatedMessages({c.message}, 6));
}

INSTANTIATE_TEST_SUITE_P(Table, OddGroupCount,
                         testing::Values(OddCountCase{"-1", NO_RESPONSE}, OddCountCase{"ZZ", NO_RESPONSE},
                                         OddCountCase{"FF", {32, "OrxTIP: Reply incomplete, 19 of 1040 characters"}}));

}  // namespace
}  // namespace camp_io
