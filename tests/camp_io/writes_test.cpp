// CMD_WRITE_WORDS and CMD_WRITE_BIT against campsim: the request on the
// wire, the echoed count, error replies, the bit write's read, change and
// write, and writes of more than one word.

#include "camp_fixture.h"

#include <cstring>

namespace camp_io {
namespace {

using campsim::Behaviour;
using campsim::Fault;

TEST_F(CampStation, WriteOfOneWord) {
  up();
  ValueCell cell{0x5A5A, 0x1234};
  // The bit number 0x77 is no bit of a 16-bit word: a word write that used or reset it would show
  // in the checks below.
  TransferParams params = makeTransfer(STATION, 'V', 100, 0x77, 1, &cell);
  const TransferParams before = params;
  EXPECT_EQ(driver.call(CMD_WRITE_WORDS, &params), DRV_OK);
  // 037D is the sum of the 18 characters between the opening bracket and the checksum: 18 times
  // 48, plus 29 for the values of the digits, is 893 or 0x037D.
  EXPECT_EQ(requests(), (std::vector<std::string>{"[060101000064011234037D]"}));
  EXPECT_EQ(sim.word(STATION, 'V', 100), 0x1234);
  EXPECT_EQ(std::memcmp(&params, &before, sizeof params), 0) << "a word write changes nothing in the record";
  EXPECT_EQ(cell.value, 0x1234);
  EXPECT_EQ(cell.head, 0x5A5A);
  EXPECT_TRUE(capture.messages().empty());
}

// The simulator echoes the count plus echoDelta, so one word comes back as 2 and later, with -1,
// as 0. The message gives the echoed count first and the count sent in parentheses. The single
// request shows that a wrong echo is not retried.
TEST_F(CampStation, WrongEchoIsNotCompleted) {
  Behaviour echo;
  echo.fault = Fault::WrongEcho;
  echo.echoDelta = 1;
  up(echo);
  EXPECT_EQ(writeWord('V', 100, 7), DRV_ERROR);
  EXPECT_EQ(capture.messages(), (std::vector<CapturedMessage>{{32, "OrxTIP: Write not completed, 2,(1)"}}));
  EXPECT_EQ(requests().size(), 1u);
  echo.echoDelta = -1;
  setFault(echo);
  capture.clear();
  EXPECT_EQ(writeWord('V', 100, 7), DRV_ERROR);
  EXPECT_EQ(capture.messages(), (std::vector<CapturedMessage>{{32, "OrxTIP: Write not completed, 0,(1)"}}));
}

// The write goes straight to the status: a damaged checksum is not looked at.
TEST_F(CampStation, WriteReplyChecksumIsNotVerified) {
  Behaviour bad;
  bad.fault = Fault::BadChecksum;
  up(bad);
  EXPECT_EQ(writeWord('Y', 3, 0xFFFF), DRV_OK);
  EXPECT_TRUE(capture.messages().empty());
  // The station did store the word; only its reply was damaged.
  EXPECT_EQ(sim.word(STATION, 'Y', 3), 0xFFFF);
}

TEST_F(CampStation, WriteErrorReply) {
  Behaviour error;
  error.fault = Fault::ErrorReply;
  error.errorCode = "0007";
  up(error);
  EXPECT_EQ(writeWord('V', 100, 1), DRV_ERROR);
  EXPECT_EQ(capture.messages(), (std::vector<CapturedMessage>{{32, "OrxTIP: Write error code 0007, adr=03V00100"}}));
  // An error reply is an answer, so the request is not repeated as it is after silence.
  EXPECT_EQ(requests().size(), 1u);
}

// before is the station's word, after what it must hold once the bit has the state wanted. The
// write goes out even if nothing changes, as with bit 7 of 0x0080.
struct BitWriteCase {
  int32_t bit;
  uint16_t value;  // bit 0: the state wanted
  uint16_t before;
  uint16_t after;
};

class BitWrite : public CampStation, public testing::WithParamInterface<BitWriteCase> {};

TEST_P(BitWrite, ReadsChangesAndWritesTheWord) {
  const BitWriteCase& c = GetParam();
  up();
  sim.setWord(STATION, 'V', 100, c.before);
  ValueCell cell{0x4242, c.value};
  void* data = &cell;
  // The count of 33 must have no effect: a bit write handles one word and leaves 1 in the record,
  // while the bit number and data pointer come back as the caller set them.
  TransferParams params = makeTransfer(STATION, 'V', 100, c.bit, 33, data);
  EXPECT_EQ(driver.call(CMD_WRITE_BIT, &params), DRV_OK);
  EXPECT_EQ(sim.word(STATION, 'V', 100), c.after);
  char write[32];
  std::snprintf(write, sizeof write, "[060101000064%.2X%.4X", 1, c.after);
  EXPECT_EQ(requests(), (std::vector<std::string>{withChecksum("[040001000064010001"), withChecksum(write)}));
  EXPECT_EQ(cell.value, c.value);
  EXPECT_EQ(cell.head, 0x4242);
  EXPECT_EQ(params.bitNumber, c.bit);
  EXPECT_EQ(params.wordCount, 1);
  EXPECT_EQ(params.data, data);
  EXPECT_TRUE(capture.messages().empty());
}

// Bit 5 is the mask 0x0020, so clearing it in 0xFFFF gives 0xFFDF; bit 15 set in 0x0F0F gives
// 0x8F0F.
INSTANTIATE_TEST_SUITE_P(Table, BitWrite,
                         testing::Values(BitWriteCase{5, 1, 0x0000, 0x0020}, BitWriteCase{5, 0, 0xFFFF, 0xFFDF},
                                         // only bit 0 of value is the state: 0xFFFE clears
                                         BitWriteCase{0, 0xFFFE, 0x0001, 0x0000},
                                         BitWriteCase{15, 0x0003, 0x0F0F, 0x8F0F}, BitWriteCase{7, 1, 0x0080, 0x0080}));

// With BIT_WHOLE_WORD there are no old bits to keep, so the value replaces 0xAAAA outright. The
// count of 0 becomes 1.
TEST_F(CampStation, BitWriteOfTheWholeWordDoesNotRead) {
  up();
  sim.setWord(STATION, 'V', 100, 0xAAAA);
  ValueCell cell{0x4242, 0x00FF};
  TransferParams params = makeTransfer(STATION, 'V', 100, BIT_WHOLE_WORD, 0, &cell);
  EXPECT_EQ(driver.call(CMD_WRITE_BIT, &params), DRV_OK);
  EXPECT_EQ(requests(), (std::vector<std::string>{withChecksum("[06010100006401"
                                                               "00FF")}));
  EXPECT_EQ(sim.word(STATION, 'V', 100), 0x00FF);
  EXPECT_EQ(cell.value, 0x00FF);
  EXPECT_EQ(params.wordCount, 1);
  EXPECT_EQ(params.bitNumber, BIT_WHOLE_WORD);
}

// The fault meets the read, which comes first in a bit write, hence the read's message text.
// Without the old word there is nothing to change a bit in, so no write may follow.
TEST_F(CampStation, BitWriteWhoseReadGetsAnErrorWritesNothing) {
  Behaviour error;
  error.fault = Fault::ErrorReply;
  error.errorCode = "0099";
  up(error);
  ValueCell cell{0x4242, 1};
  TransferParams params = makeTransfer(STATION, 'V', 100, 9, 1, &cell);
  EXPECT_EQ(driver.call(CMD_WRITE_BIT, &params), DRV_ERROR);
  EXPECT_EQ(capture.messages(), (std::vector<CapturedMessage>{{32, "OrxTIP: Got Err code 0099, adr=03V00100"}}));
  EXPECT_EQ(requests(), (std::vector<std::string>{withChecksum("[040001000064010001")}));
  EXPECT_EQ(cell.value, 1);
  EXPECT_EQ(params.bitNumber, 9);
}

TEST_F(CampStation, BitWriteWhoseReadGetsNoReplyWritesNothing) {
  Behaviour silent;
  silent.fault = Fault::NoReply;
  up(silent);
  ValueCell cell{0x4242, 0};
  TransferParams params = makeTransfer(STATION, 'V', 100, 2, 1, &cell);
  EXPECT_EQ(driver.call(CMD_WRITE_BIT, &params), DRV_FAIL);
  EXPECT_EQ(capture.messages(), repeatedMessages({NO_RESPONSE}, 6));
  // With no reply, nothing ties the driver's return to the moment the simulator logs the last
  // request, so the count is waited for.
  EXPECT_TRUE(eventually([&] { return requests().size() == 6u; }));
  for (const std::string& request : requests()) EXPECT_EQ(request.substr(0, 5), "[0400");
  EXPECT_EQ(cell.value, 0);
  EXPECT_EQ(params.bitNumber, 2);
}

// More than one word: one well-formed frame of wordCount data groups, the
// words being the value and the 16-bit words after it.
TEST_F(CampStation, WriteOfSeveralWordsSendsOneFrame) {
  up();
  // The head, the 255 words one frame can carry, and one word beyond them that must stay unsent.
  uint16_t host[1 + 255 + 1];
  host[0] = 0x4242;  // the ValueCell's head
  for (int i = 1; i <= 256; ++i) host[i] = static_cast<uint16_t>(0x0100 + i);
  TransferParams three = makeTransfer(STATION, 'V', 200, 0x77, 3, host);
  EXPECT_EQ(driver.call(CMD_WRITE_WORDS, &three), DRV_OK);
  EXPECT_EQ(requests(), (std::vector<std::string>{withChecksum("[0601010000C803"
                                                               "0101"
                                                               "0102"
                                                               "0103")}));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sim.word(STATION, 'V', 200 + i), 0x0101 + i);
  EXPECT_EQ(sim.word(STATION, 'V', 203), 0);

  sim.clearLog();
  TransferParams most = makeTransfer(STATION, 'V', 1000, 0x77, 255, host);
  EXPECT_EQ(driver.call(CMD_WRITE_WORDS, &most), DRV_OK);
  ASSERT_EQ(requests().size(), 1u);
  // 20 characters surround the data: bracket, 14 of header, 4 of checksum, bracket. Each word adds
  // 4, so 255 words make 1040.
  EXPECT_EQ(requests()[0].size(), 20u + 4 * 255);
  // Word 255 lands on 1000 + 254; element 1255 would hold 0x0200 if the word beyond had been sent.
  EXPECT_EQ(sim.word(STATION, 'V', 1254), 0x0100 + 255);
  EXPECT_EQ(sim.word(STATION, 'V', 1255), 0);
  EXPECT_TRUE(capture.messages().empty());
}

TEST_F(CampStation, WriteToAStationWithoutLinkFailsAtOnce) {
  up();
  const Stopwatch watch;
  EXPECT_EQ(writeWord('V', 1, 1, UNLINKED_STATION), DRV_FAIL);
  EXPECT_LT(watch.elapsedMs(), 100);
  // Each of the six attempts reports both messages, yet none may wait for a reply that cannot
  // come, hence the bound above.
  EXPECT_EQ(capture.messages(), repeatedMessages({FAIL_TO_SEND, NO_RESPONSE}, 6));
  EXPECT_TRUE(requests().empty());
}

}  // namespace
}  // namespace camp_io
