// Request frames and the checksum: the layouts byte for byte, the memory
// type table, the 24-character length of every one-word request, and the
// checksum's corners (no groups, a signed n, wrapping, unsigned bytes).

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camp/frames.h"
#include "entry/driver_api.h"

namespace {

// Each builder writes into a work area whose frame holds leftovers, so that
// a position the builder forgets shows up.
std::unique_ptr<WorkArea> dirtyWorkArea(char fill = '?') {
  auto work = std::make_unique<WorkArea>();
  // The whole work area is set first and the frame second, so both the frame and the fields around
  // it hold known non-zero bytes before a builder runs.
  std::memset(work.get(), 0x5A, sizeof(WorkArea));
  std::memset(work->requestFrame, fill, sizeof work->requestFrame);
  return work;
}

// Reads up to the first NUL. The filler holds none, so the length checks made on this text also
// check where the builder put its terminator.
std::string frameText(const WorkArea& work) { return std::string(work.requestFrame); }

// The one-word write request: what a write of one word sends.
void buildWriteFrame(WorkArea* work, int32_t memoryType, int32_t elementAddress, uint16_t value) {
  buildWriteFrameWords(work, memoryType, elementAddress, &value, 1);
}

// Independent reference: bytes 1 to 14 + 4n of a well-formed frame, unsigned, mod 65536.
uint16_t referenceSum(const std::string& frame, int groups) {
  // The sum starts after the "[" at position 0. The caller passes the number of groups, so a
  // mistake in reading n from the frame cannot hide here. One group means 18 characters.
  unsigned sum = 0;
  for (int i = 1; i <= 14 + 4 * groups; ++i) sum += static_cast<unsigned char>(frame[static_cast<size_t>(i)]);
  return static_cast<uint16_t>(sum);
}

TEST(CampFrames, WorkedExamples) {
  auto work = dirtyWorkArea();
  // Traced: the 18 characters after "[" are 17 digits and an "A". The digits give 17 * 48 + 16 =
  // 832, and "A" adds 65, so the sum is 897, or 0381.
  buildReadFrame(work.get(), 'V', 100, 10);
  EXPECT_EQ(frameText(*work), "[04000100006401000A0381]");
  // 70000 is 0x11170. The address field holds the low 16 bits, 1170, and the bit above them turns
  // the code 0100 into 0101.
  buildReadFrame(work.get(), 'V', 70000, 1);
  EXPECT_EQ(frameText(*work), "[0400010111700100010371]");
  buildWriteFrame(work.get(), 'V', 100, 0x1234);
  EXPECT_EQ(frameText(*work), "[060101000064011234037D]");
  EXPECT_EQ(campChecksum("[04000100006401000A0381]"), 0x0381);
}

struct CodeCase {
  // Wider than a char because the builders take the letter as a 32-bit number; the next test
  // relies on that.
  int32_t letter;
  int32_t elementAddress;
  const char* codeField;     // positions 5 to 8
  const char* addressField;  // positions 9 to 12
};

const CodeCase CODE_CASES[] = {
    {'1', 1, "0900", "0001"},     {'2', 2, "0A00", "0002"},     {'3', 3, "0E00", "0003"},
    {'4', 4, "0F00", "0004"},     {'C', 5, "0800", "0005"},     {'V', 100, "0100", "0064"},
    {'X', 6, "0600", "0006"},     {'Y', 7, "0700", "0007"},     {'V', 65535, "0100", "FFFF"},
    {'V', 65536, "0101", "0000"}, {'V', 99999, "0101", "869F"}, {'X', 70000, "0600", "1170"},
    {'Y', 99999, "0700", "869F"}, {'C', 65536, "0800", "0000"}, {'V', -1, "0100", "FFFF"},
};

TEST(CampFrames, MemoryTypeCodesAndAddressFieldInBothBuilders) {
  for (const CodeCase& c : CODE_CASES) {
    auto work = dirtyWorkArea();
    buildReadFrame(work.get(), c.letter, c.elementAddress, 1);
    // Copied out before the write builder reuses the same buffer.
    const std::string read = frameText(*work);
    buildWriteFrame(work.get(), c.letter, c.elementAddress, 0);
    const std::string write = frameText(*work);
    for (const std::string& frame : {read, write}) {
      ASSERT_EQ(frame.size(), 24u) << frame;
      EXPECT_EQ(frame.substr(5, 4), c.codeField) << static_cast<char>(c.letter) << " " << c.elementAddress;
      EXPECT_EQ(frame.substr(9, 4), c.addressField) << static_cast<char>(c.letter) << " " << c.elementAddress;
    }
  }
}

TEST(CampFrames, LetterOutsideTableKeepsPositionsFiveToEight) {
  // Lower case is not folded, and 0x156 has the low byte 0x56, which is "V", so a lookup that
  // narrowed the letter to a char would wrongly find it.
  const int32_t outside[] = {'W', 'v', 'x', '0', '5', 0, 0x156, -1};
  for (int32_t letter : outside) {
    auto work = dirtyWorkArea();
    std::memcpy(work->requestFrame + 5, "abcd", 4);
    // A marker value: a failed lookup must return false and leave the caller's code as it was.
    uint16_t code = 0x7777;
    EXPECT_FALSE(memoryTypeCode(letter, 100, &code));
    EXPECT_EQ(code, 0x7777);

    buildReadFrame(work.get(), letter, 100, 10);
    std::string frame = frameText(*work);
    ASSERT_EQ(frame.size(), 24u);
    EXPECT_EQ(frame.substr(0, 5), "[0400");
    EXPECT_EQ(frame.substr(5, 4), "abcd");
    EXPECT_EQ(frame.substr(9, 10), "006401000A");
    // The checksum covers the leftovers: 897 - ("0100") + ("abcd") = 1098.
    EXPECT_EQ(frame.substr(19, 4), "044A");
    EXPECT_EQ(frame[23], ']');

    // Built over the read frame without refilling, so "abcd" is still there only if neither
    // builder touched positions 5 to 8.
    buildWriteFrame(work.get(), letter, 100, 0x1234);
    frame = frameText(*work);
    ASSERT_EQ(frame.size(), 24u);
    EXPECT_EQ(frame.substr(0, 9), "[0601abcd");
    EXPECT_EQ(frame.substr(9, 10), "0064011234");
  }
}

TEST(CampFrames, EveryRequestIsTwentyFourCharactersAndANul) {
  // "Q" has no code, so the filler stays in positions 5 to 8; the length must be 24 even then.
  const int32_t letters[] = {'1', '2', '3', '4', 'C', 'V', 'X', 'Y', 'Q'};
  const int32_t addresses[] = {0, 1, 100, 65535, 65536, 99999, 1 << 20, INT32_MAX, -1, INT32_MIN};
  const int32_t counts[] = {0, 1, 10, 250, 65535, 65536, 70000, -1, INT32_MIN};
  for (int32_t letter : letters) {
    for (int32_t address : addresses) {
      for (int32_t count : counts) {
        auto work = dirtyWorkArea();
        buildReadFrame(work.get(), letter, address, count);
        // Checked before strlen, which would run on past position 24 if the terminator were not
        // there.
        ASSERT_EQ(work->requestFrame[24], '\0');
        ASSERT_EQ(std::strlen(work->requestFrame), 24u) << work->requestFrame;
        const std::string frame = frameText(*work);
        // A read request also has one group: the count itself travels as that group, which is why
        // the reference sum is taken over 1 group.
        ASSERT_EQ(frame.substr(13, 2), "01");
        char countField[5];
        // The mask keeps the text to four digits, which fit the buffer with their NUL: 70000 gives
        // 1170, 65536 gives 0000 and -1 gives FFFF.
        std::snprintf(countField, sizeof countField, "%.4X", static_cast<unsigned>(count) & 0xFFFFu);
        ASSERT_EQ(frame.substr(15, 4), countField);  // the low 16 bits of the count
        ASSERT_EQ(campChecksum(work->requestFrame), referenceSum(frame, 1));
        // The line before tests the checksum function; this one tests the digits the builder wrote
        // into the frame.
        ASSERT_EQ(std::stoul(frame.substr(19, 4), nullptr, 16), referenceSum(frame, 1));
        ASSERT_EQ(frame[23], ']');
      }
      for (uint16_t value : {uint16_t{0}, uint16_t{0x1234}, uint16_t{0xFFFF}}) {
        auto work = dirtyWorkArea();
        buildWriteFrame(work.get(), letter, address, value);
        ASSERT_EQ(std::strlen(work->requestFrame), 24u) << work->requestFrame;
        const std::string frame = frameText(*work);
        ASSERT_EQ(std::stoul(frame.substr(15, 4), nullptr, 16), value);
        ASSERT_EQ(std::stoul(frame.substr(19, 4), nullptr, 16), referenceSum(frame, 1));
      }
    }
  }
}

struct ChecksumCase {
  const char* name;
  std::string text;
  uint16_t sum;
};

// positions 1 to 12, then n at 13 and 14, then what follows
std::string frameOf(const std::string& positions1To12, const std::string& n, const std::string& rest) {
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot stand
  // in a function that returns a string.
  EXPECT_EQ(positions1To12.size(), 12u);
  EXPECT_EQ(n.size(), 2u);
  return "[" + positions1To12 + n + rest;
}

std::vector<ChecksumCase> checksumCases() {
  const std::string zeros(12, '0');  // 12 x '0' = 576
  return {
      {"n 00", frameOf(zeros, "00", "FFFF037B]"), 576 + 2 * '0'},
      {"n no hex digit", frameOf(zeros, "zz", "FFFF0000]"), 576 + 2 * 'z'},
      {"n negative", frameOf(zeros, "-1", "FFFF0000]"), 576 + '-' + '1'},
      {"n 01",
       frameOf(zeros, "01",
               "0001"
               "0000]"),
       576 + '0' + '1' + 3 * '0' + '1'},
      {"n 02",
       frameOf(zeros, "02",
               "00010002"
               "0000]"),
       576 + '0' + '2' + 6 * '0' + '1' + '2'},
      {"n by sscanf rules: +1",
       frameOf(zeros, "+1",
               "0001"
               "0000]"),
       576 + '+' + '1' + 3 * '0' + '1'},
      {"n 0x counts as 0",
       frameOf(zeros, "0x",
               "0001"
               "0000]"),
       576 + '0' + 'x'},
      {"unsigned byte 0xB0", frameOf("\xB0" + std::string(11, '0'), "00", "0000]"), 176 + 11 * '0' + 2 * '0'},
      {"reply with status and error",
       frameOf("010000000000", "03",
               "000000001234"
               "0000]"),
       11 * '0' + '1' + '0' + '3' + 8 * '0' + '1' + '2' + '3' + '4'},
  };
}

TEST(CampFrames, ChecksumCorners) {
  for (const ChecksumCase& c : checksumCases()) EXPECT_EQ(campChecksum(c.text.c_str()), c.sum) << c.name;
}

// 255 groups of 0xFF bytes add up to far more than 65535.
TEST(CampFrames, ChecksumWrapsModulo65536) {
  const std::string reply = frameOf(std::string(12, '0'), "FF", std::string(4 * 255, '\xFF') + "0000]");
  // 576 + 140 + 260100 = 260816, which leaves 64208 after taking away 3 * 65536.
  const unsigned full = 12 * '0' + 2 * 'F' + 4 * 255 * 0xFF;
  ASSERT_GT(full, 65535u);
  EXPECT_EQ(campChecksum(reply.c_str()), full % 65536);
}

// The checksum reads positions 1 to 14 + 4n and no further: an exact-size
// buffer without a NUL is enough (the sanitizer build catches a stray read).
TEST(CampFrames, ChecksumReadsNoFurtherThanItsGroups) {
  for (int groups : {0, 1, 3}) {
    // Position 0 plus 14 + 4n summed positions: 15 bytes for no group, 27 for three.
    const size_t size = 15 + 4 * static_cast<size_t>(groups);
    std::unique_ptr<char[]> text(new char[size]);
    std::memset(text.get(), '1', size);
    char n[3];
    std::snprintf(n, sizeof n, "%.2X", groups);
    // Two bytes only: the NUL from snprintf would land on position 15, which is the first data
    // byte or, with no groups, outside the buffer.
    std::memcpy(text.get() + 13, n, 2);
    // The length is given because the buffer has no NUL to stop at.
    const std::string copy(text.get(), size);
    EXPECT_EQ(campChecksum(text.get()), referenceSum(copy + "....", groups)) << groups;
  }
}

TEST(CampFrames, WriteFrameWords) {
  // One word: the same frame as the one-word builder.
  auto work = dirtyWorkArea();
  const uint16_t one = 0x1234;
  buildWriteFrameWords(work.get(), 'V', 100, &one, 1);
  EXPECT_EQ(frameText(*work), "[060101000064011234037D]");

  // Two words.
  const uint16_t two[] = {0x0001, 0xBEEF};
  buildWriteFrameWords(work.get(), 'X', 70000, two, 2);
  std::string frame = frameText(*work);
  ASSERT_EQ(frame.size(), 28u);
  EXPECT_EQ(frame.substr(0, 15), "[06010600117002");
  EXPECT_EQ(frame.substr(15, 8), "0001BEEF");
  EXPECT_EQ(std::stoul(frame.substr(23, 4), nullptr, 16), referenceSum(frame, 2));
  EXPECT_EQ(frame[27], ']');

  // 255 words, the most that n can count: 1040 characters.
  uint16_t words[255];
  // The cast drops the carry: i = 15 gives FF0F and i = 16 gives 0010. The step is odd, so no two
  // words are equal and a swapped or skipped group shows; the small ones test the leading zeros.
  for (int i = 0; i < 255; ++i) words[i] = static_cast<uint16_t>(0xF000 + i * 0x101);
  work = dirtyWorkArea();
  buildWriteFrameWords(work.get(), 'V', 65536, words, 255);
  frame = frameText(*work);
  // The fixed 20 are "[", 14 header characters, 4 checksum digits and "]".
  ASSERT_EQ(frame.size(), 20u + 4 * 255);
  EXPECT_EQ(frame.substr(0, 15), "[060101010000FF");
  for (int i = 0; i < 255; ++i) {
    char group[5];
    std::snprintf(group, sizeof group, "%.4X", words[i]);
    ASSERT_EQ(frame.substr(15 + 4 * static_cast<size_t>(i), 4), group) << i;
  }
  EXPECT_EQ(std::stoul(frame.substr(15 + 4 * 255, 4), nullptr, 16), referenceSum(frame, 255));
  EXPECT_EQ(campChecksum(work->requestFrame), referenceSum(frame, 255));
  EXPECT_EQ(frame.back(), ']');
}

TEST(CampFrames, WriteFrameWordsKeepsCountInsideTheFrame) {
  std::vector<uint16_t> words(300, 0x0101);
  auto work = dirtyWorkArea();
  // n has two hexadecimal digits, and 300 would need three (12C), so the builder stops at 255
  // words.
  buildWriteFrameWords(work.get(), 'V', 1, words.data(), 300);
  EXPECT_EQ(std::strlen(work->requestFrame), 20u + 4 * 255);
  EXPECT_EQ(std::string(work->requestFrame).substr(13, 2), "FF");
  for (int32_t count : {0, -5}) {
    // With no words to send the pointer is not read, so null will do. The 1040-character frame is
    // still in the buffer, so a length of 20 proves that a new NUL was written.
    buildWriteFrameWords(work.get(), 'V', 1, nullptr, count);
    const std::string frame = frameText(*work);
    EXPECT_EQ(frame.size(), 20u);
    EXPECT_EQ(frame.substr(13, 2), "00");
    // With n at 00 the checksum follows the header directly, at position 15.
    EXPECT_EQ(std::stoul(frame.substr(15, 4), nullptr, 16), referenceSum(frame, 0));
  }
}

}  // namespace
