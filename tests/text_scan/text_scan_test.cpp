// The driver's number conversions against the C library's. The table of
// cases holds the C library's answers as written down (taken from glibc), so
// it runs on both builds; the differential tests compare with the platform's
// own sscanf and sprintf and run natively only, since the Windows C library
// reads some of these corners differently while the driver must not.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "base/text_scan.h"

namespace {

struct ScanCase {
  const char* text;
  int width;
  bool converts;
  int32_t value;  // meaningful when converts
};

std::string show(const char* text) {
  std::string out = "\"";
  for (const char* p = text; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      out += escape;
    }
  }
  return out + "\"";
}

constexpr int32_t UNTOUCHED = 0x5EADBEEF;

const ScanCase HEX_CASES[] = {
    {"1A", 2, true, 0x1A},
    {"ff", 2, true, 0xFF},
    {"1A", 1, true, 0x1},
    {"01", 2, true, 1},
    {"0x", 1, true, 0},  // the 0 alone
    {"0x", 2, true, 0},  // prefix with nothing after it
    {"0x", 4, true, 0},
    {"0xg", 3, true, 0},  // prefix, then no hexadecimal digit
    {"0x5", 2, true, 0},  // the width ends on the prefix
    {"0x5", 3, true, 5},
    {"0X1A", 4, true, 0x1A},
    {"0X1A", 3, true, 0x1},
    {"00x5", 4, true, 0},  // only a leading 0 starts a prefix
    {"0x0x5", 5, true, 0},
    {"x5", 2, false, 0},
    {"-", 2, false, 0},
    {"+", 2, false, 0},
    {"- 1", 3, false, 0},  // no white space after a sign
    {"--1", 3, false, 0},
    {"-5", 1, false, 0},  // the sign takes the whole width
    {"-5", 2, true, -5},
    {"+5", 2, true, 5},
    {"-0x5", 2, true, 0},
    {"-0x5", 4, true, -5},
    {"-0x", 1, false, 0},
    {"-0x", 2, true, 0},
    {"+0", 2, true, 0},
    {"  -ff", 3, true, -255},  // white space does not count toward the width
    {"\t12", 1, true, 1},
    {" \n\v\f\r7", 1, true, 7},
    {"", 2, false, 0},
    {"   ", 2, false, 0},
    {"\x80"
     "1",
     2, false, 0},  // a high byte is no white space
    {"g1", 2, false, 0},
    {"fffffffff", 4, true, 0xFFFF},
    {"FFFFFFFF", 8, true, -1},
    {"-80000000", 9, true, INT32_MIN},
    {"-100000000", 4, true, -256},
    {"123456789", 0, true, 0x23456789},  // no width: all digits, modulo 2^32
    {"7 8", 0, true, 7},
};

const ScanCase DECIMAL_CASES[] = {
    {"01", 2, true, 1},
    {"90", 2, true, 90},
    {"99999", 5, true, 99999},
    {"00100", 5, true, 100},
    {"0 ", 2, true, 0},
    {"1 ", 2, true, 1},
    {"15", 2, true, 15},
    {"123", 2, true, 12},
    {"0x5", 3, true, 0},  // no prefix in decimal
    {"1A", 2, true, 1},
    {"A1", 2, false, 0},
    {"-", 2, false, 0},
    {"+", 1, false, 0},
    {"- 1", 3, false, 0},
    {"-5", 1, false, 0},
    {"-5", 2, true, -5},
    {"+5", 2, true, 5},
    {"  -12", 3, true, -12},
    {"\t12", 1, true, 1},
    {"", 5, false, 0},
    {" ", 5, false, 0},
    {"-80000000", 9, true, -80000000},
    {"4294967297", 0, true, 1},  // no width: wraps modulo 2^32 as glibc's does
};

void expectScan(bool (*scan)(const char*, int, int32_t*), const ScanCase& c) {
  int32_t value = UNTOUCHED;
  const bool converts = scan(c.text, c.width, &value);
  EXPECT_EQ(converts, c.converts) << show(c.text) << " width " << c.width;
  EXPECT_EQ(value, c.converts ? c.value : UNTOUCHED) << show(c.text) << " width " << c.width;
}

TEST(TextScan, HexFieldTable) {
  for (const ScanCase& c : HEX_CASES) expectScan(scanHexField, c);
}

TEST(TextScan, DecimalFieldTable) {
  for (const ScanCase& c : DECIMAL_CASES) expectScan(scanDecimalField, c);
}

struct FormatCase {
  uint32_t value;
  int digits;
  const char* text;
};

const FormatCase FORMAT_CASES[] = {
    {0x381, 4, "0381"},      {0xFFFF, 4, "FFFF"},         {0x1, 2, "01"}, {0xAB, 2, "AB"},
    {0x1234, 2, "1234"},     {0x10000, 4, "10000"},       {0, 0, ""},     {0, 1, "0"},
    {0xF, 0, "F"},           {0xFFFFFFFF, 4, "FFFFFFFF"}, {0, -1, "0"},   {0x5, 10, "0000000005"},
    {0xabcdef, 6, "ABCDEF"},
};

TEST(TextScan, FormatHexTable) {
  for (const FormatCase& c : FORMAT_CASES) {
    char out[16];
    std::memset(out, '#', sizeof out);
    const int length = formatHexField(out, c.value, c.digits);
    EXPECT_EQ(std::string(out, static_cast<size_t>(length)), c.text) << c.value << " digits " << c.digits;
    EXPECT_EQ(out[length], '#') << "nothing written past the digits";
  }
}

#ifndef _WIN32

// The C library's conversion at a given width (0: none), through literal
// formats only.
bool libcScan(const char* text, int width, bool hex, int32_t* value) {
#define ORX_SCAN_CASE(w)                                                             \
  case w:                                                                            \
    r = hex ? std::sscanf(text, "%" #w "X", &u) : std::sscanf(text, "%" #w "d", &i); \
    break;
  unsigned u = 0;
  int i = 0;
  int r = 0;
  switch (width) {
    case 0:
      r = hex ? std::sscanf(text, "%X", &u) : std::sscanf(text, "%d", &i);
      break;
      ORX_SCAN_CASE(1)
      ORX_SCAN_CASE(2)
      ORX_SCAN_CASE(3)
      ORX_SCAN_CASE(4)
      ORX_SCAN_CASE(5)
      ORX_SCAN_CASE(6)
      ORX_SCAN_CASE(7)
      ORX_SCAN_CASE(8)
      ORX_SCAN_CASE(9)
    default:
      ADD_FAILURE() << "no format for width " << width;
  }
#undef ORX_SCAN_CASE
  if (r != 1) return false;
  *value = hex ? static_cast<int32_t>(u) : i;
  return true;
}

void expectSameAsLibc(const char* text, int width) {
  for (bool hex : {true, false}) {
    int32_t expected = UNTOUCHED;
    int32_t actual = UNTOUCHED;
    const bool expectedConverts = libcScan(text, width, hex, &expected);
    const bool actualConverts = (hex ? scanHexField : scanDecimalField)(text, width, &actual);
    ASSERT_EQ(actualConverts, expectedConverts) << (hex ? "%X " : "%d ") << show(text) << " width " << width;
    ASSERT_EQ(actual, expected) << (hex ? "%X " : "%d ") << show(text) << " width " << width;
  }
}

TEST(TextScanVersusLibc, TableAgreesWithLibc) {
  for (const ScanCase& c : HEX_CASES) expectSameAsLibc(c.text, c.width);
  for (const ScanCase& c : DECIMAL_CASES) expectSameAsLibc(c.text, c.width);
}

TEST(TextScanVersusLibc, RandomShortTexts) {
  static const char ALPHABET[] = " \t\n\v+-0123456789abcdefABCDEFxX\x80\xA0g";
  const size_t alphabetSize = sizeof ALPHABET - 1;
  std::mt19937 random(20261218);
  for (int round = 0; round < 5000; ++round) {
    char text[12];
    const int length = static_cast<int>(random() % 10);
    for (int k = 0; k < length; ++k) text[k] = ALPHABET[random() % alphabetSize];
    text[length] = '\0';
    for (int width = 0; width <= 9; ++width) {
      expectSameAsLibc(text, width);
      if (HasFatalFailure()) return;
    }
  }
}

TEST(TextScanVersusLibc, FormatHexAgreesWithSprintf) {
  std::mt19937 random(4);
  const uint32_t fixed[] = {0, 1, 0xF, 0x10, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
  for (int round = 0; round < 3000; ++round) {
    const uint32_t value = round < 9 ? fixed[round] : static_cast<uint32_t>(random()) >> (random() % 32);
    for (int digits = -1; digits <= 10; ++digits) {
      char expected[24];
      const int expectedLength = std::snprintf(expected, sizeof expected, "%.*X", digits, value);
      char actual[24];
      const int actualLength = formatHexField(actual, value, digits);
      ASSERT_EQ(std::string(actual, static_cast<size_t>(actualLength)),
                std::string(expected, static_cast<size_t>(expectedLength)))
          << value << " digits " << digits;
    }
  }
}

#endif  // _WIN32

}  // namespace
