// The exchange against a campsim station that misbehaves: replies in
// pieces, replies that start and stop, peers that hang up, replies that come
// after the driver gave up; and the exact requests on the wire for each
// memory type.

#include "camp_fixture.h"

#include <algorithm>
#include <cstring>

namespace camp_io {
namespace {

using campsim::Behaviour;
using campsim::Fault;

constexpr long long BOUND_MS = 6 * TIMEOUT_MS + 500;  // six reply time-outs and room for a slow host

void fillMemory(campsim::Simulator& sim, char letter, int32_t from, int count, uint16_t base) {
  for (int i = 0; i < count; ++i) sim.setWord(STATION, letter, from + i, static_cast<uint16_t>(base + i));
}

// The rest of the reply in two pieces is joined without a gap.
TEST_F(CampStation, ReplyInTwoPiecesIsJoined) {
  Behaviour split;
  split.fault = Fault::Split;
  split.pieces = 2;
  split.pauseMs = 30;
  up(split);
  fillMemory(sim, 'V', 100, 10, 0x2000);
  uint16_t words[10] = {};
  EXPECT_EQ(readWords('V', 100, 10, words), DRV_OK);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(words[i], 0x2000 + i);
  // A one-word reply in two pieces of 12: the header itself comes in two.
  uint16_t word = 0;
  EXPECT_EQ(readWords('V', 105, 1, &word), DRV_OK);
  EXPECT_EQ(word, 0x2005);
  EXPECT_TRUE(capture.messages().empty());
}

// However the reply is cut, it is joined whole: three pieces, and a header
// that itself comes in two.
TEST_F(CampStation, ReplyInThreePiecesIsJoined) {
  Behaviour split;
  split.fault = Fault::Split;
  split.pieces = 3;
  split.pauseMs = 30;
  up(split);
  fillMemory(sim, 'V', 100, 10, 0x3000);
  uint16_t words[11] = {};
  words[10] = 0xCCCC;
  EXPECT_EQ(readWords('V', 100, 10, words), DRV_OK);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(words[i], 0x3000 + i);
  EXPECT_EQ(words[10], 0xCCCC);
  EXPECT_TRUE(capture.messages().empty());
}

// A reply that starts and then stops does not hold the thread: the rest
// must come within one more reply time-out, and the message says how much
// came.
TEST_F(CampStation, StalledReplyIsBounded) {
  Behaviour stall;
  stall.fault = Fault::StallMidReply;
  stall.stallAfterBytes = 8;
  up(stall);
  uint16_t word = 0xCCCC;
  const Stopwatch watch;
  EXPECT_EQ(readWords('V', 100, 1, &word), DRV_FAIL);
  EXPECT_LT(watch.elapsedMs(), BOUND_MS);
  // campsim's stalled connection takes the later requests in silently.
  std::vector<CapturedMessage> expected{{32, "OrxTIP: Reply incomplete, 8 of 24 characters"}};
  for (int i = 0; i < 5; ++i) expected.push_back(NO_RESPONSE);
  EXPECT_EQ(capture.messages(), expected);
  EXPECT_EQ(word, 0xCCCC);
}

// A peer that hangs up: each call ends within the bound, the first
// failure reports the receive of 0 characters.
void expectHangUpFailure(const std::vector<CapturedMessage>& messages) {
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.front(), failToRecv(0));
  for (const CapturedMessage& message : messages) {
    EXPECT_TRUE(message == failToRecv(0) || message == failToRecv(-1) || message == FAIL_TO_SEND ||
                message == NO_RESPONSE)
        << message.text;
  }
}

TEST_F(CampStation, PeerClosingOnRequest) {
  Behaviour close;
  close.fault = Fault::CloseOnRequest;
  up(close);
  uint16_t word = 0xCCCC;
  const Stopwatch watch;
  EXPECT_EQ(readWords('V', 100, 1, &word), DRV_FAIL);
  EXPECT_LT(watch.elapsedMs(), BOUND_MS);
  expectHangUpFailure(capture.messages());
  capture.clear();
  const Stopwatch again;
  EXPECT_EQ(writeWord('V', 100, 1), DRV_FAIL);
  EXPECT_LT(again.elapsedMs(), BOUND_MS);
  EXPECT_EQ(word, 0xCCCC);
}

TEST_F(CampStation, PeerClosingMidReply) {
  Behaviour close;
  close.fault = Fault::CloseMidReply;
  close.closeAfterBytes = 10;
  up(close);
  uint16_t word = 0xCCCC;
  const Stopwatch watch;
  EXPECT_EQ(readWords('V', 100, 1, &word), DRV_FAIL);
  EXPECT_LT(watch.elapsedMs(), BOUND_MS);
  expectHangUpFailure(capture.messages());
  EXPECT_EQ(word, 0xCCCC);
}

// A station that answers after the driver has given up: its late replies
// are waiting on the link when the next command comes, and must not be
// taken for that command's reply.
TEST_F(CampStation, LateRepliesAreNotTakenForTheNextOne) {
  Behaviour late;
  late.fault = Fault::Delay;
  late.delayMs = 1000;  // past all six attempts of 100 ms
  late.onlyRequest = 1;
  up(late);
  fillMemory(sim, 'V', 100, 4, 0xA000);
  fillMemory(sim, 'V', 500, 4, 0xB000);
  uint16_t words[4] = {};
  EXPECT_EQ(readWords('V', 100, 4, words), DRV_FAIL);
  // Six replies to element 100 arrive once the delay is over.
  EXPECT_TRUE(eventually([&] {
    int sent = 0;
    for (const campsim::LogEntry& entry : sim.log()) sent += entry.received ? 0 : 1;
    return sent == 6;
  }));
  sleepMs(50);
  capture.clear();
  EXPECT_EQ(readWords('V', 500, 4, words), DRV_OK);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(words[i], 0xB000 + i) << i;
  // Thrown away as they are read, and said so.
  EXPECT_EQ(capture.messages(),
            (std::vector<CapturedMessage>{
                {32, "OrxTIP: Reply to an earlier request thrown away, echo 01000064"},
                {32, "OrxTIP: Thrown away: 6 replies to earlier requests, 0 replies to no request"}}));
}

struct FrameCase {
  int32_t command;  // CMD_READ_WORDS or CMD_WRITE_WORDS
  char letter;
  int32_t element;
  int32_t countOrValue;  // words to read, or the word to write
  std::string frame;     // the request on the wire
};

class RequestFrame : public CampStation, public testing::WithParamInterface<FrameCase> {};

TEST_P(RequestFrame, OnTheWireAndCarriedOut) {
  const FrameCase& c = GetParam();
  up();
  if (c.command == CMD_READ_WORDS) {
    fillMemory(sim, c.letter, c.element, c.countOrValue, 0x4400);
    std::vector<uint16_t> words(static_cast<size_t>(c.countOrValue) + 1, 0xCCCC);
    EXPECT_EQ(readWords(c.letter, c.element, c.countOrValue, words.data()), DRV_OK);
    for (int i = 0; i < c.countOrValue; ++i) EXPECT_EQ(words[static_cast<size_t>(i)], 0x4400 + i);
    EXPECT_EQ(words.back(), 0xCCCC);
  } else {
    EXPECT_EQ(writeWord(c.letter, c.element, static_cast<uint16_t>(c.countOrValue)), DRV_OK);
    EXPECT_EQ(sim.word(STATION, c.letter, c.element), c.countOrValue);
  }
  EXPECT_EQ(requests(), (std::vector<std::string>{c.frame}));
  EXPECT_TRUE(capture.messages().empty());
}

INSTANTIATE_TEST_SUITE_P(Table, RequestFrame,
                         testing::Values(FrameCase{CMD_READ_WORDS, 'V', 100, 10, "[04000100006401000A0381]"},
                                         FrameCase{CMD_READ_WORDS, 'V', 70000, 1, "[0400010111700100010371]"},
                                         FrameCase{CMD_WRITE_WORDS, 'V', 100, 0x1234, "[060101000064011234037D]"},
                                         FrameCase{CMD_READ_WORDS, 'V', 65535, 1, withChecksum("[04000100FFFF010001")},
                                         FrameCase{CMD_READ_WORDS, 'V', 65536, 1, withChecksum("[040001010000010001")},
                                         FrameCase{CMD_READ_WORDS, 'V', 99999, 2, withChecksum("[04000101869F010002")},
                                         FrameCase{CMD_READ_WORDS, '1', 1, 1, withChecksum("[040009000001010001")},
                                         FrameCase{CMD_READ_WORDS, '2', 2, 1, withChecksum("[04000A000002010001")},
                                         FrameCase{CMD_READ_WORDS, '3', 3, 1, withChecksum("[04000E000003010001")},
                                         FrameCase{CMD_READ_WORDS, '4', 4, 1, withChecksum("[04000F000004010001")},
                                         FrameCase{CMD_READ_WORDS, 'C', 0xFFFF, 1, withChecksum("[04000800FFFF010001")},
                                         FrameCase{CMD_WRITE_WORDS, 'X', 12, 0xBEEF,
                                                   withChecksum("[06010600000C01BEEF")},
                                         FrameCase{CMD_WRITE_WORDS, 'Y', 65535, 0, withChecksum("[06010700FFFF010000")},
                                         FrameCase{CMD_READ_WORDS, 'X', 1, 250,
                                                   withChecksum("[040006000001010"
                                                                "0FA")}));

}  // namespace
}  // namespace camp_io
