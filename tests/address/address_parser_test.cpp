// The tag address checks through OrxMain, as the host sends them: which
// texts pass, what the record holds afterwards (after a rejection too), the
// block mode and its flag, and independence from the work area and from
// checks running on other threads.

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "address/address_parser.h"
#include "entry/driver_api.h"

namespace {

// The value an int32_t has when its four bytes are all 0x7E, the byte hostParams fills the record
// with, so the two must change together: an output still equal to KEPT was not written. The
// plain-check rows also pass it as blockLength. It is far above 250 there, so every accepted one
// shows that the length plays no part outside block mode.
constexpr int32_t KEPT = 0x7E7E7E7E;  // what the host left in an output field
// The two kinds differ in whether a V tag must name a bit: "01V0010007" passes with BIT_KIND and
// fails with ANY_KIND, and "01V00100" the other way round. With C and X a bit is refused under
// BIT_KIND too.
constexpr int32_t ANY_KIND = 0;
constexpr int32_t BIT_KIND = 6;

// The fields of AddressParams that a check may write. The table fills them by position, so
// reordering them would silently change what every row expects.
struct Outputs {
  int32_t station, memoryType, elementAddress, bitNumber, elementWidth;
};

// Expected when the text fails the position test, which comes before the first write to the
// record.
constexpr Outputs UNTOUCHED = {KEPT, KEPT, KEPT, KEPT, KEPT};

// One check and all it must leave behind. The name also becomes part of the test's name, so names
// must still differ once every character but letters and digits has turned into an underscore.
struct AddressCase {
  const char* name;
  const char* text;
  int32_t tagKind;
  int32_t command;  // CMD_CHECK_ADDRESS or CMD_CHECK_BLOCK
  int32_t blockLength;
  int32_t result;
  Outputs outputs;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// AddressCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const AddressCase& c, std::ostream* out) { *out << c.name; }

constexpr int32_t A = CMD_CHECK_ADDRESS;
constexpr int32_t B = CMD_CHECK_BLOCK;

// The rows are grouped by how far a check gets, and their outputs pin the order of its writes:
// width, "no bit" (255) and station, then element address, then letter, then bit. So "00V00100"
// leaves {0, KEPT, KEPT, 255, 16} and "01V00000" leaves {1, KEPT, 0, 255, 16}. A text splits as
// two station digits, letter, five element digits and up to two bit digits: "0440000412" is
// station 4, letter '4', element 4, bit 12.
const AddressCase CASES[] = {
    // Accepted tags.
    {"word tag", "01V00100", ANY_KIND, A, KEPT, DRV_OK, {1, 'V', 100, 255, 16}},
    {"lower-case letter", "01v00100", ANY_KIND, A, KEPT, DRV_OK, {1, 'V', 100, 255, 16}},
    {"letter 1", "01100001", ANY_KIND, A, KEPT, DRV_OK, {1, '1', 1, 255, 16}},
    {"letter 2", "02200002", ANY_KIND, A, KEPT, DRV_OK, {2, '2', 2, 255, 16}},
    {"letter 3 bit", "0330000303", BIT_KIND, A, KEPT, DRV_OK, {3, '3', 3, 3, 16}},
    {"letter 4 bit", "0440000412", BIT_KIND, A, KEPT, DRV_OK, {4, '4', 4, 12, 16}},
    {"bit 7", "01V0010007", BIT_KIND, A, KEPT, DRV_OK, {1, 'V', 100, 7, 16}},
    {"one bit digit, 1", "01V001001", BIT_KIND, A, KEPT, DRV_OK, {1, 'V', 100, 1, 16}},
    {"one bit digit, 0", "01V001000", BIT_KIND, A, KEPT, DRV_OK, {1, 'V', 100, 0, 16}},
    {"bit 15", "01V0010015", BIT_KIND, A, KEPT, DRV_OK, {1, 'V', 100, 15, 16}},
    {"C with bit kind", "01C00010", BIT_KIND, A, KEPT, DRV_OK, {1, 'C', 10, 255, 16}},
    {"lower-case c x y", "01x00010", BIT_KIND, A, KEPT, DRV_OK, {1, 'X', 10, 255, 16}},
    {"Y", "05y00011", ANY_KIND, A, KEPT, DRV_OK, {5, 'Y', 11, 255, 16}},
    {"station 90", "90V00100", ANY_KIND, A, KEPT, DRV_OK, {90, 'V', 100, 255, 16}},
    {"element 99999", "01X99999", ANY_KIND, A, KEPT, DRV_OK, {1, 'X', 99999, 255, 16}},
    {"only 11 characters count", "01V00100   more", ANY_KIND, A, KEPT, DRV_OK, {1, 'V', 100, 255, 16}},
    {"digit after blank ignored", "01V00100 5", ANY_KIND, A, KEPT, DRV_OK, {1, 'V', 100, 255, 16}},

    // Rejected by the position test: nothing written.
    {"unknown letter", "01W00100", ANY_KIND, A, KEPT, DRV_ERROR, UNTOUCHED},
    {"one station digit", "1V00100", ANY_KIND, A, KEPT, DRV_ERROR, UNTOUCHED},
    {"empty text", "", ANY_KIND, A, KEPT, DRV_ERROR, UNTOUCHED},
    {"no text at all", nullptr, ANY_KIND, A, KEPT, DRV_ERROR, UNTOUCHED},
    {"eleventh not blank", "01V0010007X", BIT_KIND, A, KEPT, DRV_ERROR, UNTOUCHED},
    {"bit tens 2", "01V0010020", BIT_KIND, A, KEPT, DRV_ERROR, UNTOUCHED},
    {"tab for blank", "01V00100\t", ANY_KIND, A, KEPT, DRV_ERROR, UNTOUCHED},
    {"brace lowered is no letter", "01{00100", ANY_KIND, A, KEPT, DRV_ERROR, UNTOUCHED},
    {"high byte unchanged", "01V00100\xA0", ANY_KIND, A, KEPT, DRV_ERROR, UNTOUCHED},
    {"high byte as letter",
     "01\xD6"
     "00100",
     ANY_KIND, A, KEPT, DRV_ERROR, UNTOUCHED},
    {"blank in element", "01V0 100", ANY_KIND, A, KEPT, DRV_ERROR, UNTOUCHED},
    {"sign in station", "+1V00100", ANY_KIND, A, KEPT, DRV_ERROR, UNTOUCHED},
    {"block, position test", "01W00100", ANY_KIND, B, 10, DRV_ERROR, UNTOUCHED},

    // Rejected on the station: width, no bit and the station written.
    {"station 0", "00V00100", ANY_KIND, A, KEPT, DRV_ERROR, {0, KEPT, KEPT, 255, 16}},
    {"station 91", "91V00100", ANY_KIND, A, KEPT, DRV_ERROR, {91, KEPT, KEPT, 255, 16}},
    {"station 99", "99C00001", ANY_KIND, A, KEPT, DRV_ERROR, {99, KEPT, KEPT, 255, 16}},
    {"block, station 0", "00V00100", ANY_KIND, B, 10, DRV_ERROR, {0, KEPT, KEPT, 255, 16}},

    // Rejected on the element address: the letter is not yet written.
    {"element 0", "01V00000", ANY_KIND, A, KEPT, DRV_ERROR, {1, KEPT, 0, 255, 16}},
    {"block, element 0", "07X00000", ANY_KIND, B, 10, DRV_ERROR, {7, KEPT, 0, 255, 16}},

    // Rejected by the position 8 rule: everything but the bit written.
    {"bit on word tag", "01V0010007", ANY_KIND, A, KEPT, DRV_ERROR, {1, 'V', 100, 255, 16}},
    {"bit tag without bit", "01V00100", BIT_KIND, A, KEPT, DRV_ERROR, {1, 'V', 100, 255, 16}},
    {"bit tag, digit after blank", "01V00100 5", BIT_KIND, A, KEPT, DRV_ERROR, {1, 'V', 100, 255, 16}},
    {"bit on C", "01C0001003", ANY_KIND, A, KEPT, DRV_ERROR, {1, 'C', 10, 255, 16}},
    {"bit on C, bit kind", "01C0001003", BIT_KIND, A, KEPT, DRV_ERROR, {1, 'C', 10, 255, 16}},
    {"bit on X, bit kind", "07X0000115", BIT_KIND, A, KEPT, DRV_ERROR, {7, 'X', 1, 255, 16}},

    // Rejected on the bit number: the rejected number stays.
    {"bit 16", "01V0010016", BIT_KIND, A, KEPT, DRV_ERROR, {1, 'V', 100, 16, 16}},
    {"bit 19", "0210001019", BIT_KIND, A, KEPT, DRV_ERROR, {2, '1', 10, 19, 16}},

    // Block mode: no bit, whatever the letter and tagKind; length at most 250.
    {"block 250", "01V00100", ANY_KIND, B, 250, DRV_OK, {1, 'V', 100, 255, 16}},
    {"block 251", "01V00100", ANY_KIND, B, 251, DRV_ERROR, {1, 'V', 100, 255, 16}},
    {"block 0", "01V00100", ANY_KIND, B, 0, DRV_OK, {1, 'V', 100, 255, 16}},
    {"block negative", "01V00100", ANY_KIND, B, INT32_MIN, DRV_OK, {1, 'V', 100, 255, 16}},
    {"block largest", "01V00100", ANY_KIND, B, INT32_MAX, DRV_ERROR, {1, 'V', 100, 255, 16}},
    {"block, bit kind", "01V00100", BIT_KIND, B, 250, DRV_OK, {1, 'V', 100, 255, 16}},
    {"block of C", "03c00020", BIT_KIND, B, 8, DRV_OK, {3, 'C', 20, 255, 16}},
    {"block, digit after blank", "01V00100 5", BIT_KIND, B, 8, DRV_OK, {1, 'V', 100, 255, 16}},
    {"block with bit", "01V0010007", BIT_KIND, B, 1, DRV_ERROR, {1, 'V', 100, 255, 16}},
    {"block with bit, long", "01V0010007", ANY_KIND, B, 251, DRV_ERROR, {1, 'V', 100, 255, 16}},
};

// An AddressParams as the host fills it: outputs holding leftovers.
AddressParams hostParams(const char* text, int32_t tagKind, int32_t blockLength) {
  AddressParams params;
  // The fill comes before the named inputs, which it would otherwise overwrite. It also covers the
  // unused field, which ResultAndRecord expects to find unchanged.
  std::memset(&params, 0x7E, sizeof params);
  // Only the pointer is stored, so the caller's text must outlive the check.
  params.addressText = text;
  params.tagKind = tagKind;
  params.blockLength = blockLength;
  return params;
}

// Sends one request through the driver's entry point and returns its answer. Without a third
// argument the work area is null, so most tests here also show that a check needs none.
int32_t check(int32_t command, AddressParams* params, WorkArea* workArea = nullptr) {
  DriverRequest request;
  std::memset(&request, 0xA5, sizeof request);  // the unused bytes hold anything
  request.workArea = workArea;
  request.command = command;
  request.params = params;
  return OrxMain(&request);
}

// EXPECT rather than ASSERT, so one failing row reports every field that differs, not just the
// first.
void expectOutputs(const AddressParams& params, const Outputs& expected) {
  EXPECT_EQ(params.station, expected.station);
  EXPECT_EQ(params.memoryType, expected.memoryType);
  EXPECT_EQ(params.elementAddress, expected.elementAddress);
  EXPECT_EQ(params.bitNumber, expected.bitNumber);
  EXPECT_EQ(params.elementWidth, expected.elementWidth);
}

class AddressCheck : public ::testing::TestWithParam<AddressCase> {};

TEST_P(AddressCheck, ResultAndRecord) {
  const AddressCase& c = GetParam();
  // The host's text is never changed.
  std::unique_ptr<char[]> text;
  std::string before;
  if (c.text != nullptr) {
    before = c.text;
    // A heap copy of exactly the text and its NUL, so that a sanitizer can catch a read past the
    // end. In the row without text the pointer stays null and goes to the driver as it is.
    text.reset(new char[before.size() + 1]);
    std::memcpy(text.get(), c.text, before.size() + 1);
  }
  AddressParams params = hostParams(text.get(), c.tagKind, c.blockLength);
  EXPECT_EQ(check(c.command, &params), c.result);
  expectOutputs(params, c.outputs);
  EXPECT_EQ(params.addressText, text.get());
  EXPECT_EQ(params.tagKind, c.tagKind);
  EXPECT_EQ(params.blockLength, c.blockLength);
  EXPECT_EQ(params.unused, 0x7E7E7E7Eu);
  if (c.text != nullptr) {
    EXPECT_EQ(std::string(text.get()), before);
  }
}

// The same answer whatever the request's workArea holds.
TEST_P(AddressCheck, WorkAreaPlaysNoPart) {
  const AddressCase& c = GetParam();
  auto dirty = std::make_unique<WorkArea>();
  std::memset(dirty.get(), 0xC3, sizeof(WorkArea));
  // The last pointer is no usable address: a check that followed it would be expected to crash
  // rather than pass unnoticed.
  WorkArea* const areas[] = {nullptr, dirty.get(), reinterpret_cast<WorkArea*>(uintptr_t{1})};
  for (WorkArea* area : areas) {
    // Built anew for each area, since the check before has written its outputs into the record.
    AddressParams params = hostParams(c.text, c.tagKind, c.blockLength);
    EXPECT_EQ(check(c.command, &params, area), c.result);
    expectOutputs(params, c.outputs);
  }
  for (size_t i = 0; i < sizeof(WorkArea); ++i) {
    // ASSERT stops at the first changed byte; EXPECT could report one failure for each byte of the
    // work area.
    ASSERT_EQ(reinterpret_cast<const unsigned char*>(dirty.get())[i], 0xC3) << "work area byte " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, AddressCheck, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<AddressCase>& param) {
                           std::string name;
                           for (const char* p = param.param.name; *p; ++p) {
                             // GoogleTest allows only letters, digits and underscores here, so
                             // "block, station 0" becomes "block__station_0". The cast matters
                             // because isalnum is undefined for negative char values.
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return name;
                         });

// The rule is wider than letters: 0x7B and 0x7F lose 0x20 as 'a' does, while 0x60 and the bytes
// from 0x80 stay. That is why '{' reaches the position test as '[' and is refused.
TEST(AddressParser, CaseRule) {
  struct {
    unsigned char in, out;
  } const rows[] = {
      {'a', 'A'}, {'v', 'V'}, {'z', 'Z'}, {0x7B, 0x5B}, {0x7F, 0x5F}, {0x60, 0x60}, {'A', 'A'},
      {'V', 'V'}, {'0', '0'}, {' ', ' '}, {0x00, 0x00}, {0x80, 0x80}, {0xE1, 0xE1}, {0xFF, 0xFF},
  };
  for (const auto& row : rows) {
    // Compared as unsigned char, so that 0xE1 is 225 on both sides even where char is signed;
    // int{row.in} prints the code instead of a raw character.
    EXPECT_EQ(static_cast<unsigned char>(upperCaseChar(static_cast<char>(row.in))), row.out) << int{row.in};
  }
}

// The scratch holds exactly eleven characters and a NUL: shorter texts are padded with blanks,
// longer ones cut, so the twelfth character of "01v00100xyzw" is lost. One state serves all the
// calls, so leftovers of a longer text would show in the next, shorter one.
TEST(AddressParser, NormalisedScratch) {
  AddressCheckState state{};
  normaliseAddress(&state, "01v0010007");
  EXPECT_STREQ(state.addressScratch, "01V0010007 ");
  normaliseAddress(&state, "01v00100xyzw");
  EXPECT_STREQ(state.addressScratch, "01V00100XYZ");
  normaliseAddress(&state, "");
  EXPECT_STREQ(state.addressScratch, "           ");
  EXPECT_FALSE(checkAddressPositions(&state));
  normaliseAddress(&state, "90c99999 ");
  EXPECT_STREQ(state.addressScratch, "90C99999   ");
  EXPECT_TRUE(checkAddressPositions(&state));
}

// The text is read up to its NUL or its eleventh character, not beyond:
// exact-size buffers (the sanitizer build catches a stray read).
TEST(AddressParser, ReadsNoFurtherThanNeeded) {
  std::unique_ptr<char[]> eleven(new char[11]);
  std::memcpy(eleven.get(), "01V0010007 ", 11);  // no NUL
  AddressParams params = hostParams(eleven.get(), BIT_KIND, 0);
  EXPECT_EQ(check(CMD_CHECK_ADDRESS, &params), DRV_OK);
  EXPECT_EQ(params.bitNumber, 7);

  std::unique_ptr<char[]> four(new char[4]);
  // Three characters and the NUL fill the buffer, so reading on for the element digits would leave
  // it. The missing digits count as blanks, which the position test refuses.
  std::memcpy(four.get(), "01V", 4);
  params = hostParams(four.get(), ANY_KIND, 0);
  EXPECT_EQ(check(CMD_CHECK_ADDRESS, &params), DRV_ERROR);
}

// A check after a block check, accepted or rejected, is judged outside block
// mode: the bit tag that block mode rejects passes.
TEST(AddressParser, CheckAfterBlockIsNotInBlockMode) {
  // One accepted block check, then one refused at each of several stages: length, position test,
  // station, and a bit in block mode. Block mode left on by any of these exits would make the next
  // check fail.
  const struct {
    const char* text;
    int32_t length;
  } blocks[] = {{"01V00100", 10}, {"01V00100", 251}, {"01W00100", 10}, {"00V00100", 10}, {"01V0010007", 1}};
  for (const auto& block : blocks) {
    AddressParams blockParams = hostParams(block.text, ANY_KIND, block.length);
    // The answer is ignored: only what the call leaves behind for the next check matters here.
    check(CMD_CHECK_BLOCK, &blockParams);
    AddressParams params = hostParams("01V0010007", BIT_KIND, 0);
    EXPECT_EQ(check(CMD_CHECK_ADDRESS, &params), DRV_OK) << "after block " << block.text;
    EXPECT_EQ(params.bitNumber, 7);
  }
}

// Checks on two threads at once: one in block mode all the time, the other
// with a bit tag that block mode would reject, and texts that would spoil
// each other's scratch.
TEST(AddressParser, TwoThreadsDoNotInterfere) {
  constexpr int ROUNDS = 50000;
  std::atomic<int> ready{0};
  // Faults are counted and judged after the threads end, so a broken build gives one message per
  // thread instead of up to 50000.
  std::atomic<int> blockFaults{0};
  std::atomic<int> bitFaults{0};
  // Each thread reports in and waits for the other. Otherwise the first could finish its rounds
  // before the second had started, and nothing would overlap.
  auto startTogether = [&ready] {
    ready.fetch_add(1);
    while (ready.load() < 2) std::this_thread::yield();
  };
  std::thread blocks([&] {
    startTogether();
    for (int i = 0; i < ROUNDS; ++i) {
      // Station, letter, element and bit all differ from the other thread's text, so a mixed-up
      // scratch gives a wrong field or a refusal.
      AddressParams params = hostParams("42c01234", BIT_KIND, 250);
      if (check(CMD_CHECK_BLOCK, &params) != DRV_OK || params.station != 42 || params.memoryType != 'C' ||
          params.elementAddress != 1234 || params.bitNumber != 255) {
        blockFaults.fetch_add(1);
      }
    }
  });
  std::thread bits([&] {
    startTogether();
    for (int i = 0; i < ROUNDS; ++i) {
      // Reads as station 1, 'V', element 98765, bit 14. If the other thread's block mode reached
      // this check, the bit would be refused.
      AddressParams params = hostParams("01V9876514", BIT_KIND, 0);
      if (check(CMD_CHECK_ADDRESS, &params) != DRV_OK || params.station != 1 || params.memoryType != 'V' ||
          params.elementAddress != 98765 || params.bitNumber != 14) {
        bitFaults.fetch_add(1);
      }
    }
  });
  // Both threads use this function's locals by reference, so they must end before the counters are
  // read and before those locals go away.
  blocks.join();
  bits.join();
  EXPECT_EQ(blockFaults.load(), 0);
  EXPECT_EQ(bitFaults.load(), 0);
}

}  // namespace
