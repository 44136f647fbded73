// CMD_READ_WORDS and CMD_READ_BIT against campsim: the request on the wire,
// the words stored, the checksum before the status, error replies, a
// station that does not answer, and the bit read's shift and mask.

#include "camp_fixture.h"

#include <cstring>

namespace camp_io {
namespace {

using campsim::Behaviour;
using campsim::Fault;

TEST_F(CampStation, ReadOfTenWordsStoresThemAll) {
  up();
  for (int i = 0; i < 10; ++i) sim.setWord(STATION, 'V', 100 + i, static_cast<uint16_t>(0x1000 * i + 0xA5 + i));
  uint16_t words[12];
  for (uint16_t& word : words) word = 0xCCCC;

  EXPECT_EQ(readWords('V', 100, 10, words), DRV_OK);

  EXPECT_EQ(requests(), (std::vector<std::string>{"[04000100006401000A0381]"}));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(words[i], 0x1000 * i + 0xA5 + i) << i;
  EXPECT_EQ(words[10], 0xCCCC);
  EXPECT_EQ(words[11], 0xCCCC);
  EXPECT_TRUE(capture.messages().empty());
}

TEST_F(CampStation, ReadOfExtendedVMemory) {
  up();
  sim.setWord(STATION, 'V', 70000, 0x7000);
  sim.setWord(STATION, 'V', 131071, 0x1FFF);
  uint16_t word = 0;
  EXPECT_EQ(readWords('V', 70000, 1, &word), DRV_OK);
  EXPECT_EQ(word, 0x7000);
  EXPECT_EQ(readWords('V', 131071, 1, &word), DRV_OK);
  EXPECT_EQ(word, 0x1FFF);
  ASSERT_EQ(requests().size(), 2u);
  EXPECT_EQ(requests()[0], "[0400010111700100010371]");
  EXPECT_EQ(requests()[1], withChecksum("[04000101FFFF010001"));
}

TEST_F(CampStation, ReadOfZeroWordsStoresNothing) {
  up();
  sim.setWord(STATION, 'V', 100, 0x1234);
  uint16_t word = 0xCCCC;
  EXPECT_EQ(readWords('V', 100, 0, &word), DRV_OK);
  EXPECT_EQ(requests(), (std::vector<std::string>{withChecksum("[040001000064010000")}));
  EXPECT_EQ(word, 0xCCCC);
}

TEST_F(CampStation, BadChecksumRefusesTheReplyWithoutRetry) {
  Behaviour bad;
  bad.fault = Fault::BadChecksum;
  up(bad);
  sim.setWord(STATION, 'V', 100, 0x1234);
  uint16_t words[2] = {0xCCCC, 0xCCCC};
  EXPECT_EQ(readWords('V', 100, 2, words), DRV_ERROR);
  EXPECT_EQ(capture.messages(), (std::vector<CapturedMessage>{ILLEGAL_BCC}));
  EXPECT_EQ(words[0], 0xCCCC);
  EXPECT_EQ(words[1], 0xCCCC);
  EXPECT_EQ(requests().size(), 1u);
}

TEST_F(CampStation, ErrorReplyIsReportedWithTheAddress) {
  Behaviour error;
  error.fault = Fault::ErrorReply;
  error.errorCode = "002A";
  up(error);
  uint16_t words[10];
  for (uint16_t& word : words) word = 0xCCCC;
  EXPECT_EQ(readWords('V', 100, 10, words), DRV_ERROR);
  EXPECT_EQ(capture.messages(), (std::vector<CapturedMessage>{{32, "OrxTIP: Got Err code 002A, adr=03V00100"}}));
  for (uint16_t word : words) EXPECT_EQ(word, 0xCCCC);
  EXPECT_EQ(requests().size(), 1u);
}

TEST_F(CampStation, SilentStationGetsSixAttempts) {
  Behaviour silent;
  silent.fault = Fault::NoReply;
  up(silent);
  uint16_t word = 0xCCCC;
  const Stopwatch watch;
  EXPECT_EQ(readWords('V', 100, 1, &word), DRV_FAIL);
  const long long elapsed = watch.elapsedMs();
  EXPECT_GE(elapsed, 6 * TIMEOUT_MS - 10);
  EXPECT_LT(elapsed, 6 * TIMEOUT_MS + 500);
  EXPECT_EQ(capture.messages(), repeatedMessages({NO_RESPONSE}, 6));
  EXPECT_TRUE(eventually([&] { return requests().size() == 6u; }));
  for (const std::string& request : requests()) EXPECT_EQ(request, withChecksum("[040001000064010001"));
  EXPECT_EQ(word, 0xCCCC);
}

struct BitReadCase {
  int32_t bit;
  uint16_t word;
  uint16_t expected;
};

class BitRead : public CampStation, public testing::WithParamInterface<BitReadCase> {};

TEST_P(BitRead, ShiftsAndMasks) {
  const BitReadCase& c = GetParam();
  up();
  sim.setWord(STATION, 'C', 12, c.word);
  ValueCell cell{0x4242, 0x9999};
  void* data = &cell;
  TransferParams params = makeTransfer(STATION, 'C', 12, c.bit, 77, data);
  EXPECT_EQ(driver.call(CMD_READ_BIT, &params), DRV_OK);
  EXPECT_EQ(cell.value, c.expected);
  EXPECT_EQ(cell.head, 0x4242);
  EXPECT_EQ(params.wordCount, 1);
  EXPECT_EQ(params.bitNumber, c.bit);
  EXPECT_EQ(params.data, data);
  EXPECT_EQ(requests(), (std::vector<std::string>{withChecksum("[04000800000C010001")}));
}

INSTANTIATE_TEST_SUITE_P(Table, BitRead,
                         testing::Values(BitReadCase{3, 0x0008, 1}, BitReadCase{3, 0xFFF7, 0},
                                         BitReadCase{15, 0x8000, 1}, BitReadCase{0, 0x0001, 1},
                                         BitReadCase{0, 0xFFFE, 0}, BitReadCase{255, 0xABCD, 0xABCD}));

// A bit read that fails still shifts and masks what value holds.
TEST_F(CampStation, FailedBitReadStillShiftsAndMasks) {
  up();
  ValueCell cell{0x4242, 0x0010};
  TransferParams params = makeTransfer(UNLINKED_STATION, 'V', 1, 4, 9, &cell);
  EXPECT_EQ(driver.call(CMD_READ_BIT, &params), DRV_FAIL);
  EXPECT_EQ(cell.value, 1);
  EXPECT_EQ(params.wordCount, 1);
  EXPECT_EQ(cell.head, 0x4242);
}

}  // namespace
}  // namespace camp_io
