// Two-word values: the words a float or 32-bit integer takes in each word
// and byte order, and the texts a value is written and shown as. Tables of
// cases; the same on both builds.

#include <gtest/gtest.h>

#include <string>

#include "value_formats.h"

namespace {

// One row drives both directions: bits must split into first and second, and those two words must
// join back into bits under the same two flags.
struct OrderCase {
  uint32_t bits;
  bool swapWords, swapBytes;
  uint16_t first, second;  // the words at the tag's element and the next
};

// The four different bytes of 0xAABBCCDD give each flag combination its own pair, so no order can
// pass for another. swapBytes turns AABB CCDD into BBAA DDCC within each word; swapWords then
// exchanges the words, giving DDCC BBAA.
const OrderCase ORDER_CASES[] = {
    {0xAABBCCDD, false, false, 0xAABB, 0xCCDD},  // ABCD: high word first, the PLC's order
    {0xAABBCCDD, true, false, 0xCCDD, 0xAABB},   // CDAB
    {0xAABBCCDD, false, true, 0xBBAA, 0xDDCC},   // BADC
    {0xAABBCCDD, true, true, 0xDDCC, 0xBBAA},    // DCBA
    {0x40490FDB, false, false, 0x4049, 0x0FDB},  // pi as a float
    {0x00000001, true, false, 0x0001, 0x0000},
};

TEST(OrxpollValueFormats, WordAndByteOrder) {
  for (const OrderCase& each : ORDER_CASES) {
    WordOrder order;
    order.swapWords = each.swapWords;
    order.swapBytes = each.swapBytes;
    uint16_t first = 0, second = 0;
    splitWords(each.bits, order, &first, &second);
    EXPECT_EQ(first, each.first) << std::hex << each.bits << " " << each.swapWords << each.swapBytes;
    EXPECT_EQ(second, each.second) << std::hex << each.bits << " " << each.swapWords << each.swapBytes;
    // Joins the table's words, not the ones just split, so an error made alike in both directions
    // cannot cancel out.
    EXPECT_EQ(joinWords(each.first, each.second, order), each.bits) << std::hex << each.bits;
  }
}

// The two null pointers choose the checks: no written text means only formatting is tested, no
// shown text means parsing must fail and bits is just filler.
struct TextCase {
  ValueFormat format;
  const char* written;  // as typed; null when only shown
  uint32_t bits;
  const char* shown;  // null when the text is refused
};

// Comparing bits tells -0 (0x80000000) from 0. For Int32, hexadecimal is taken as a 32-bit
// pattern, so 0xFFFFFFFE is -2, while decimal 2147483648 is refused as one past the maximum.
const TextCase TEXT_CASES[] = {
    {ValueFormat::Float, "3.14", 0x4048F5C3, "3.14"},
    {ValueFormat::Float, "3.14159265", 0x40490FDB, "3.1415927"},
    {ValueFormat::Float, "-1", 0xBF800000, "-1"},
    {ValueFormat::Float, "0", 0x00000000, "0"},
    {ValueFormat::Float, "-0", 0x80000000, "-0"},
    {ValueFormat::Float, "1e-45", 0x00000001, "1.401298e-45"},  // the smallest denormal
    {ValueFormat::Float, "3.4028234e38", 0x7F7FFFFF, "3.4028235e+38"},
    {ValueFormat::Float, "inf", 0x7F800000, "inf"},
    {ValueFormat::Float, "-inf", 0xFF800000, "-inf"},
    {ValueFormat::Float, nullptr, 0x7FC00000, "nan"},
    {ValueFormat::Float, "16777217", 0x4B800000, "16777216"},  // rounded to the nearest float
    {ValueFormat::Float, "1e39", 0, nullptr},                  // beyond a float's range
    {ValueFormat::Float, "1.5x", 0, nullptr},
    {ValueFormat::Float, "", 0, nullptr},
    {ValueFormat::Int32, "-2147483648", 0x80000000, "-2147483648"},
    {ValueFormat::Int32, "2147483647", 0x7FFFFFFF, "2147483647"},
    {ValueFormat::Int32, "-1", 0xFFFFFFFF, "-1"},
    {ValueFormat::Int32, "0xFFFFFFFE", 0xFFFFFFFE, "-2"},
    {ValueFormat::Int32, "2147483648", 0, nullptr},
    {ValueFormat::Int32, "-2147483649", 0, nullptr},
    {ValueFormat::Int32, "+5", 0, nullptr},
    {ValueFormat::Int32, "1.5", 0, nullptr},
    {ValueFormat::Uint32, "4294967295", 0xFFFFFFFF, "4294967295"},
    {ValueFormat::Uint32, "0x10000", 0x00010000, "65536"},
    {ValueFormat::Uint32, "4294967296", 0, nullptr},
    {ValueFormat::Uint32, "-1", 0, nullptr},
    {ValueFormat::Uint32, "0x", 0, nullptr},
};

TEST(OrxpollValueFormats, WrittenAndShown) {
  for (const TextCase& each : TEXT_CASES) {
    // A null written must not reach the string concatenation, so "-" takes its place in the
    // failure message.
    const std::string name = std::string(wideFormatName(each.format)) + " " + (each.written ? each.written : "-");
    if (each.written != nullptr) {
      uint32_t bits = 0;
      EXPECT_EQ(parseWide(each.written, each.format, &bits), each.shown != nullptr) << name;
      if (each.shown != nullptr) {
        EXPECT_EQ(bits, each.bits) << name << std::hex << " got " << bits;
      }
    }
    // Formats the table's bits rather than the parsed ones, so the result does not depend on
    // parsing. The text may differ from what was typed: 0x10000 comes back as 65536.
    if (each.shown != nullptr) {
      EXPECT_EQ(formatWide(each.bits, each.format), each.shown) << name;
    }
  }
}

TEST(OrxpollValueFormats, BlocksShowPairsAndAnOddWordAsAWord) {
  // The first pair joins to 0x4048F5C3, 3.14, and the second to 0xBF800000, -1. The fifth word has
  // no partner and appears as the plain number 7.
  const std::vector<uint16_t> words = {0x4048, 0xF5C3, 0xBF80, 0x0000, 0x0007};
  const std::vector<std::string> shown = shownWide(words, ValueFormat::Float, WordOrder{});
  EXPECT_EQ(shown, (std::vector<std::string>{"3.14", "-1", "7"}));
}

struct ReachCase {
  char memoryType;
  int32_t element, words;
  bool reachable;
};

// What counts is whether the run crosses from 65535 to 65536: 65530 with 8 words ends at 65537 and
// is refused, yet 65536 with 2 is accepted. 131070 with 2 ends at 131071, the last element
// accepted here.
const ReachCase REACH_CASES[] = {
    {'V', 65534, 2, true}, {'V', 65535, 2, false}, {'X', 65535, 2, false},  {'C', 65534, 2, true},
    {'V', 65536, 2, true}, {'V', 131070, 2, true}, {'V', 131071, 2, false}, {'V', 65530, 8, false},
    {'V', 100, 250, true}, {'Y', 65535, 1, true},
};

TEST(OrxpollValueFormats, WordsPast65535AreOutOfReach) {
  for (const ReachCase& each : REACH_CASES)
    EXPECT_EQ(wideRefusal(each.memoryType, each.element, each.words).empty(), each.reachable)
        << each.memoryType << each.element << " x" << each.words;
}

}  // namespace
