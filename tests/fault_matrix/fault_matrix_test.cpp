// Every way campsim can misbehave, against every read and write command:
// one case per cell of the table below, each on a loopback group of its own,
// against a station that does nothing but that one thing.
//
// The table is what the driver promises a host whose PLC misbehaves: the
// result, the messages (exact texts and levels), that nothing outside the
// host's buffers is written (canaries around the word buffer or ValueCell;
// the TransferParams as the host left it) and that the call ends within six
// reply time-outs and a margin. The rules each expectation follows from:
//   - only a missing answer (a time-out, a failed receive, a reply that
//     did not end in time) makes another attempt; there are six;
//   - replies are taken off the link one whole frame at a time, however the
//     bytes were cut; a frame that has started may take one more reply
//     time-out to end, and one that does not says how much of it came;
//   - whose reply a frame is, the ledger decides (docs/security.md, "Whose
//     reply a frame is"): a reply to an earlier attempt of the same command
//     answers it, replies owed to earlier commands are thrown away;
//   - a read checks the checksum before the status; a write checks no
//     checksum, only the status and the echoed count;
//   - the bit read masks value even after a failure; the bit write reads
//     the word first and writes nothing when the read fails.
// The reply time-out is 100 ms (replyTimeout 10), times ORX_TIME_SCALE.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "campsim/campsim.h"
#include "support/campsim_stations.h"
#include "support/message_capture.h"
#include "support/time_scale.h"

namespace {

using campsim::Behaviour;
using campsim::Fault;
using Log = std::vector<CapturedMessage>;

constexpr int STATION = 3;
constexpr char LETTER = 'V';
constexpr int32_t ELEMENT = 100;
constexpr int TIMEOUT_UNITS = 10;  // replyTimeout 10: 100 ms
constexpr int TIMEOUT_MS = 10 * TIMEOUT_UNITS;
constexpr int MARGIN_MS = 500;  // room for a slow host on top of six time-outs
constexpr int CANARY_WORDS = 4;
constexpr uint16_t CANARY = 0xDEAD;
constexpr uint16_t UNREAD = 0xCCCC;          // the host's words before a read
constexpr uint16_t HEAD = 0xBEEF;            // a ValueCell's head: never touched
constexpr uint16_t BIT_READ_VALUE = 0x5A5A;  // before a bit read: a failed one leaves (0x5A5A >> 3) & 1
constexpr int32_t BIT = 3;

// The station's memory at V100 on: bit 3 of the first word is 0, so a
// sound bit read (0) and a failed one (1) leave different values.
uint16_t memoryWord(int i) { return static_cast<uint16_t>(0xA5C0 + 0x0101 * i); }
constexpr uint16_t WRITTEN[3] = {0x1234, 0x5678, 0x9ABC};  // what the word writes send

enum Column { READ_ONE, READ_TEN, READ_BIT, WRITE_ONE, WRITE_THREE, WRITE_BIT, COLUMNS };

struct Command {
  const char* name;
  int32_t code;
  int32_t wordCount;
  int32_t bitNumber;
  int payloadWords;  // between the canaries: the word buffer, or the ValueCell and further words
};

const Command COMMANDS[COLUMNS] = {
    {"ReadOne", CMD_READ_WORDS, 1, 0x77, 1},     {"ReadTen", CMD_READ_WORDS, 10, 0x77, 10},
    {"ReadBit", CMD_READ_BIT, 1, BIT, 2},        {"WriteOne", CMD_WRITE_WORDS, 1, 0x77, 2},
    {"WriteThree", CMD_WRITE_WORDS, 3, 0x77, 4},  // head, then the three words from value on
    {"WriteBit", CMD_WRITE_BIT, 1, BIT, 2},       // value 1: set bit 3
};

// Messages.
const CapturedMessage NO_RESPONSE{32, "OrxTIP: No response from PLC (Select Failed)"};
const CapturedMessage FAIL_TO_SEND{8, "OrxTIP: Fail to send"};
const CapturedMessage ILLEGAL_BCC{32, "OrxTIP: Got Illegal BCC"};
const CapturedMessage READ_ERROR{32, "OrxTIP: Got Err code 00AB, adr=03V00100"};
const CapturedMessage WRITE_ERROR{32, "OrxTIP: Write error code 00AB, adr=03V00100"};
CapturedMessage failToRecv(int rc) { return {32, "OrxTIP: Fail to recv, rc=" + std::to_string(rc)}; }
CapturedMessage notCompleted(int echoed, int count) {
  return {32, "OrxTIP: Write not completed, " + std::to_string(echoed) + ",(" + std::to_string(count) + ")"};
}

// The count of frames a call threw away, at its end.
CapturedMessage thrownAway(int earlier, int stray) {
  return {32, "OrxTIP: Thrown away: " + std::to_string(earlier) + " replies to earlier requests, " +
                  std::to_string(stray) + " replies to no request"};
}
CapturedMessage strayFrame(const std::string& echo) {
  return {32, "OrxTIP: Reply to no request thrown away, echo " + echo};
}
CapturedMessage earlierReply(const std::string& echo) {
  return {32, "OrxTIP: Reply to an earlier request thrown away, echo " + echo};
}

Log times(const Log& once, int count) {
  Log all;
  for (int i = 0; i < count; ++i) all.insert(all.end(), once.begin(), once.end());
  return all;
}
Log then(Log first, const Log& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// What a cell expects. hangUp: the peer has closed the link, and each of the
// six attempts ends in a failed receive (0 at the end of the stream, -1
// once the reset of a send has come back), possibly after a failed send;
// which of those a platform's socket layer reports is its own business.
struct Outcome {
  int32_t result;
  Log messages;
  bool hangUp = false;
};

const Outcome OK{DRV_OK, {}};
const Outcome SILENT{DRV_FAIL, times({NO_RESPONSE}, 6)};  // six waits, six time-outs
// The reply stops after `got` of its `length` characters; campsim's stalled
// link then takes requests in silently.
Outcome stalled(int got, int length) {
  return {
      DRV_FAIL,
      then({{32, "OrxTIP: Reply incomplete, " + std::to_string(got) + " of " + std::to_string(length) + " characters"}},
           times({NO_RESPONSE}, 5))};
}
const Outcome HUNG_UP{DRV_FAIL, {}, true};
const Outcome UNLINKED{DRV_FAIL, times({FAIL_TO_SEND, NO_RESPONSE}, 6)};  // socket 0: the send and the wait fail
const Outcome LATE{DRV_OK, {NO_RESPONSE}};  // the second attempt takes the first request's reply
const Outcome BAD_SUM{DRV_ERROR, {ILLEGAL_BCC}};
const Outcome REFUSED_READ{DRV_ERROR, {READ_ERROR}};
const Outcome REFUSED_WRITE{DRV_ERROR, {WRITE_ERROR}};
// A reply that echoes another element answers nothing asked: reported once,
// thrown away, and the attempts run out.
const Outcome ANSWERS_NOTHING{DRV_FAIL,
                              then(then({strayFrame("010000C8")}, times({NO_RESPONSE}, 6)), {thrownAway(0, 6)})};
// 312 characters of replies sent unasked as the link is made: what the drain
// after connecting leaves is looked at before the first request goes out,
// and thrown away, four whole frames of it.
const Outcome UNASKED_FIRST{DRV_OK, {strayFrame("01000064"), thrownAway(0, 4)}};
Outcome doesNotAnswer(const std::string& reason) {
  return {DRV_ERROR, {{32, "OrxTIP: Reply does not answer the request, adr=03V00100: " + reason}}};
}

struct Row {
  const char* name;
  bool simulator;  // false: nothing listens behind the station
  Fault fault;
  int parameter;  // Delay: ms; Split: pieces; CloseMidReply, StallMidReply: bytes; MisEcho: delta;
                  // GroupCount: groups; StaleReplies: count; -1: an echo-less module
  Outcome outcomes[COLUMNS];
};

// clang-format off
const Row MATRIX[] = {
    // The control row: a sound station.
    {"Sound", true, Fault::None, 0, {OK, OK, OK, OK, OK, OK}},
    // Six attempts, each a full wait. The bit write's read fails, so no write is sent.
    {"NoReply", true, Fault::NoReply, 0, {SILENT, SILENT, SILENT, SILENT, SILENT, SILENT}},
    // Each reply 150 ms late: the first attempt times out, the second takes
    // the first request's reply (the same request, so the right answer). The
    // bit write's read leaves the reply to its second request owed; the
    // write throws it away as it comes and, paced by the 150 ms the module
    // was seen to take, waits for its own reply without sending again (once
    // the write took that read reply for its echoed count).
    {"Delay", true, Fault::Delay, 150, {LATE, LATE, LATE, LATE, LATE,
        {DRV_OK, {NO_RESPONSE, earlierReply("01000064"), thrownAway(1, 0)}}}},
    // Reads check the checksum, at once and without retry; writes do not check it.
    {"BadChecksum", true, Fault::BadChecksum, 0, {BAD_SUM, BAD_SUM, BAD_SUM, OK, OK, BAD_SUM}},
    // Status other than "0": the module's code and the address; no retry.
    {"ErrorReply", true, Fault::ErrorReply, 0,
        {REFUSED_READ, REFUSED_READ, REFUSED_READ, REFUSED_WRITE, REFUSED_WRITE, REFUSED_READ}},
    // Only write replies carry an echo; a wrong one is "not completed".
    {"WrongEcho", true, Fault::WrongEcho, 0, {OK, OK, OK,
        {DRV_ERROR, {notCompleted(2, 1)}}, {DRV_ERROR, {notCompleted(4, 3)}}, {DRV_ERROR, {notCompleted(2, 1)}}}},
    // In pieces: joined whole, however they fall (once a reply of 60
    // characters in three was judged by its checksum as incomplete).
    {"SplitTwo", true, Fault::Split, 2, {OK, OK, OK, OK, OK, OK}},
    {"SplitThree", true, Fault::Split, 3, {OK, OK, OK, OK, OK, OK}},
    // The peer closes before, during and after the header, or right after a
    // whole reply: the bit write's read then succeeds and its write finds
    // the link closed.
    {"CloseOnRequest", true, Fault::CloseOnRequest, 0, {HUNG_UP, HUNG_UP, HUNG_UP, HUNG_UP, HUNG_UP, HUNG_UP}},
    {"CloseInHeader", true, Fault::CloseMidReply, 10, {HUNG_UP, HUNG_UP, HUNG_UP, HUNG_UP, HUNG_UP, HUNG_UP}},
    {"CloseAfterHeader", true, Fault::CloseMidReply, 17, {HUNG_UP, HUNG_UP, HUNG_UP, HUNG_UP, HUNG_UP, HUNG_UP}},
    {"CloseAfterReply", true, Fault::CloseMidReply, 1040, {OK, OK, OK, OK, OK, HUNG_UP}},
    // The reply stops inside or after the header: the attempt gives up one
    // more time-out after the reply started and says how much of how much
    // came (the answer's length until the header tells); campsim's stalled
    // link then answers nothing.
    {"StallInHeader", true, Fault::StallMidReply, 8,
        {stalled(8, 24), stalled(8, 60), stalled(8, 24), stalled(8, 24), stalled(8, 24), stalled(8, 24)}},
    {"StallAfterHeader", true, Fault::StallMidReply, 17,
        {stalled(17, 24), stalled(17, 60), stalled(17, 24), stalled(17, 24), stalled(17, 24), stalled(17, 24)}},
    // 312 characters of sound-looking replies sent unasked when the link is
    // made: what the drain after connecting leaves answers nothing asked (it
    // echoes element 100, but comes before any request was owed a reply).
    {"Unsolicited", true, Fault::Unsolicited, 0,
        {UNASKED_FIRST, UNASKED_FIRST, UNASKED_FIRST, UNASKED_FIRST, UNASKED_FIRST, UNASKED_FIRST}},
    // A module whose replies carry nothing of the request: served by order.
    {"Echoless", true, Fault::None, -1, {OK, OK, OK, OK, OK, OK}},
    // Replies that are sound frames but do not answer the request: another
    // element (thrown away, never taken), the other operation's type, another
    // number of data groups, a data group that is no four hexadecimal digits
    // (for a write, its echoed count).
    {"MisEcho", true, Fault::MisEcho, 100,
        {ANSWERS_NOTHING, ANSWERS_NOTHING, ANSWERS_NOTHING, ANSWERS_NOTHING, ANSWERS_NOTHING, ANSWERS_NOTHING}},
    {"WrongType", true, Fault::WrongType, 0,
        {doesNotAnswer("write reply to a read"), doesNotAnswer("write reply to a read"),
         doesNotAnswer("write reply to a read"), doesNotAnswer("read reply to a write"),
         doesNotAnswer("read reply to a write"), doesNotAnswer("write reply to a read")}},
    {"GroupCount", true, Fault::GroupCount, 2,
        {doesNotAnswer("2 data groups for 1 words"), doesNotAnswer("2 data groups for 10 words"),
         doesNotAnswer("2 data groups for 1 words"), OK, OK, doesNotAnswer("2 data groups for 1 words")}},
    {"BadGroup", true, Fault::BadGroup, 0,
        {doesNotAnswer("data group 1 is not four hexadecimal digits"),
         doesNotAnswer("data group 1 is not four hexadecimal digits"),
         doesNotAnswer("data group 1 is not four hexadecimal digits"), {DRV_ERROR, {notCompleted(0, 1)}},
         {DRV_ERROR, {notCompleted(0, 3)}}, doesNotAnswer("data group 1 is not four hexadecimal digits")}},
    // Three stale replies to another element in the same segment as the
    // answer: the answer is taken, the rest never (the bit write's write
    // finds those its read left, and says so once).
    {"StaleReplies", true, Fault::StaleReplies, 3,
        {OK, OK, OK, OK, OK, {DRV_OK, {strayFrame("01000065"), thrownAway(0, 3)}}}},
    // Nothing listens: the open leaves socket 0, on which sends and waits fail at once.
    {"Refused", false, Fault::None, 0, {UNLINKED, UNLINKED, UNLINKED, UNLINKED, UNLINKED, UNLINKED}},
};
// clang-format on
constexpr int ROWS = sizeof MATRIX / sizeof MATRIX[0];

// A sound read reply of one word, 0xBEEF: a stale copy taken for a reply
// would show in the words read or the echoed count.
std::string unsolicitedText() {
  std::string frame = "[05000100006401BEEF";
  char sum[8];
  std::snprintf(sum, sizeof sum, "%.4X", campsim::frameChecksum(frame));
  frame += std::string(sum) + "]";
  std::string text;
  for (int i = 0; i < 13; ++i) text += frame;
  return text;
}

Behaviour behaviourOf(const Row& row, int scale) {
  Behaviour behaviour;
  behaviour.fault = row.fault;
  behaviour.errorCode = "00AB";
  behaviour.echoDelta = 1;
  behaviour.delayMs = row.parameter * scale;
  behaviour.pieces = row.parameter;
  behaviour.pauseMs = 20 * scale;  // well inside one reply time-out
  behaviour.closeAfterBytes = row.parameter;
  behaviour.stallAfterBytes = row.parameter;
  behaviour.unsolicitedText = unsolicitedText();
  behaviour.echoless = row.parameter < 0;
  behaviour.misechoDelta = row.parameter;
  behaviour.groupCount = row.parameter;
  behaviour.staleCount = row.parameter > 0 ? row.parameter : 1;
  behaviour.badGroup = "12GG";
  return behaviour;
}

// The host's memory for one command: canaries, the payload, canaries.
struct HostBuffer {
  uint16_t words[CANARY_WORDS + 10 + CANARY_WORDS];
  int payloadWords;

  explicit HostBuffer(const Command& command) : payloadWords(command.payloadWords) {
    for (uint16_t& word : words) word = CANARY;
    uint16_t* p = payload();
    if (command.code == CMD_READ_WORDS) {
      for (int i = 0; i < payloadWords; ++i) p[i] = UNREAD;
    } else if (command.code == CMD_READ_BIT) {
      p[0] = HEAD, p[1] = BIT_READ_VALUE;
    } else if (command.code == CMD_WRITE_BIT) {
      p[0] = HEAD, p[1] = 1;
    } else {
      p[0] = HEAD;
      for (int i = 1; i < payloadWords; ++i) p[i] = WRITTEN[i - 1];
    }
  }
  uint16_t* payload() { return words + CANARY_WORDS; }
  const uint16_t* payload() const { return words + CANARY_WORDS; }
  int length() const { return CANARY_WORDS + payloadWords + CANARY_WORDS; }
};

// What the host's memory holds after the command: a sound read stores the
// words (or the bit); a failed bit read still masks value; nothing else
// changes, writes' payloads included.
HostBuffer expectedAfter(const Command& command, int32_t result) {
  HostBuffer after(command);
  uint16_t* p = after.payload();
  if (command.code == CMD_READ_WORDS && result == DRV_OK) {
    for (int i = 0; i < command.payloadWords; ++i) p[i] = memoryWord(i);
  } else if (command.code == CMD_READ_BIT) {
    const uint16_t word = result == DRV_OK ? memoryWord(0) : BIT_READ_VALUE;
    p[1] = static_cast<uint16_t>((word >> BIT) & 1);
  }
  return after;
}

bool isSend(const CapturedMessage& m) { return m == FAIL_TO_SEND; }
bool isFailedReceive(const CapturedMessage& m) { return m == failToRecv(0) || m == failToRecv(-1); }

// Six attempts, each a failed receive, each perhaps after a failed send.
void expectHangUp(const Log& got) {
  int receives = 0;
  bool sendFailed = false;
  for (const CapturedMessage& message : got) {
    if (isSend(message) && !sendFailed) {
      sendFailed = true;
    } else if (isFailedReceive(message)) {
      ++receives;
      sendFailed = false;
    } else {
      ADD_FAILURE() << "unexpected after a hang-up: {" << message.level << ", \"" << message.text << "\"}";
    }
  }
  EXPECT_EQ(receives, 6);
  EXPECT_FALSE(sendFailed) << "the last attempt ended in a failed send alone";
}

struct Cell {
  int row;
  int column;
};

void PrintTo(const Cell& cell, std::ostream* out);

std::vector<Cell> allCells() {
  std::vector<Cell> cells;
  for (int row = 0; row < ROWS; ++row) {
    for (int column = 0; column < COLUMNS; ++column) cells.push_back({row, column});
  }
  return cells;
}

void PrintTo(const Cell& cell, std::ostream* out) {
  *out << MATRIX[cell.row].name << " x " << COMMANDS[cell.column].name;
}

class FaultMatrix : public testing::TestWithParam<Cell> {};

TEST_P(FaultMatrix, ResultMessagesBuffersAndTime) {
  const Row& row = MATRIX[GetParam().row];
  const Command& command = COMMANDS[GetParam().column];
  const Outcome& expected = row.outcomes[GetParam().column];
  const int scale = timeScale();
  CampsimStations stations;
  if (row.simulator) {
    stations.add(STATION, behaviourOf(row, scale));
    for (int i = 0; i < 10; ++i) stations.sim().setWord(STATION, LETTER, ELEMENT + i, memoryWord(i));
  } else {
    stations.addUnserved(STATION);
  }
  MessageCapture capture;
  std::string why;
  ASSERT_TRUE(stations.up(TIMEOUT_UNITS * scale, why)) << why;
  campsim::Simulator& sim = stations.sim();
  DriverInstance& driver = stations.driver();
  capture.clear();

  HostBuffer buffer(command);
  TransferParams params =
      makeTransfer(STATION, LETTER, ELEMENT, command.bitNumber, command.wordCount, buffer.payload());
  const TransferParams before = params;
  const Stopwatch watch;
  const int32_t result = driver.call(command.code, &params);
  const long long elapsedMs = watch.elapsedMs();

  EXPECT_EQ(result, expected.result);
  if (expected.hangUp) {
    expectHangUp(capture.messages());
  } else {
    EXPECT_EQ(capture.messages(), expected.messages);
  }
  EXPECT_EQ(std::memcmp(&params, &before, sizeof params), 0) << "TransferParams changed";
  const HostBuffer after = expectedAfter(command, result);
  for (int i = 0; i < buffer.length(); ++i) {
    EXPECT_EQ(buffer.words[i], after.words[i]) << "host word " << i - CANARY_WORDS << " of the payload";
  }
  EXPECT_LE(elapsedMs, 6LL * TIMEOUT_MS * scale + MARGIN_MS * scale);

  // A write the driver calls done is in the station's memory.
  if (result == DRV_OK && command.code == CMD_WRITE_WORDS) {
    for (int i = 0; i < command.wordCount; ++i) EXPECT_EQ(sim.word(STATION, LETTER, ELEMENT + i), WRITTEN[i]);
  }
  if (result == DRV_OK && command.code == CMD_WRITE_BIT) {
    EXPECT_EQ(sim.word(STATION, LETTER, ELEMENT), memoryWord(0) | (1u << BIT));
  }
}

INSTANTIATE_TEST_SUITE_P(Matrix, FaultMatrix, testing::ValuesIn(allCells()),
                         [](const testing::TestParamInfo<Cell>& cell) {
                           return std::string(MATRIX[cell.param.row].name) + "_" + COMMANDS[cell.param.column].name;
                         });

}  // namespace
