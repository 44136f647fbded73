// Station addresses as written: every field decimal, leading zeros
// included, and any text that is not exactly four such fields refused.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/net_address.h"

namespace {

constexpr uint32_t UNTOUCHED = 0x5EADBEEF;
constexpr uint32_t REFUSED = UNTOUCHED;  // a refusal leaves the result alone

constexpr uint32_t quad(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }

struct DottedCase {
  const char* text;
  uint32_t address;  // REFUSED for text that does not read
};

const DottedCase CASES[] = {
    {"127.0.0.1", quad(127, 0, 0, 1)},
    {"0.0.0.0", 0},
    {"255.255.255.255", 0xFFFFFFFF},
    {"192.168.1.10", quad(192, 168, 1, 10)},
    // Leading zeros are decimal: inet_addr makes 127.88.8.8 of this one.
    {"127.88.010.010", quad(127, 88, 10, 10)},
    {"010.010.010.010", quad(10, 10, 10, 10)},
    {"127.021.040.010", quad(127, 21, 40, 10)},
    {"000.000.000.000", 0},
    {"09.08.0255.00001", quad(9, 8, 255, 1)},  // 8 and 9 are no octal digits; still read
    {"0000000000255.1.1.1", quad(255, 1, 1, 1)},
    // Too few or too many fields, shortened forms inet_addr takes.
    {"127.0.0", REFUSED},
    {"127.1", REFUSED},
    {"2130706433", REFUSED},
    {"1.2.3.4.5", REFUSED},
    {"", REFUSED},
    // Empty fields, stray dots.
    {"1..2.3", REFUSED},
    {".1.2.3", REFUSED},
    {"1.2.3.", REFUSED},
    {"1.2.3.4.", REFUSED},
    {"...", REFUSED},
    // Fields above 255, however written.
    {"999.1.1.1", REFUSED},
    {"256.0.0.0", REFUSED},
    {"1.2.3.256", REFUSED},
    {"1.2.3.0256", REFUSED},
    {"1.2.3.4294967297", REFUSED},  // 2^32 + 1: must not wrap to 1
    // Anything but digits and dots.
    {"1.2.3.4x", REFUSED},
    {"0x7f.0.0.1", REFUSED},
    {"+1.2.3.4", REFUSED},
    {"1.-2.3.4", REFUSED},
    {" 1.2.3.4", REFUSED},
    {"1.2.3.4 ", REFUSED},
    {"1.2 .3.4", REFUSED},
    {"localhost", REFUSED},
    {"1.2.3.4\x7f", REFUSED},
    {"1,2,3,4", REFUSED},
};

void PrintTo(const DottedCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class DottedDecimal : public testing::TestWithParam<DottedCase> {};

TEST_P(DottedDecimal, ReadsFourDecimalFieldsOrRefuses) {
  const DottedCase& c = GetParam();
  uint32_t address = UNTOUCHED;
  EXPECT_EQ(scanDottedDecimal(c.text, &address), c.address != REFUSED) << '"' << c.text << '"';
  EXPECT_EQ(address, c.address) << '"' << c.text << '"';
}

INSTANTIATE_TEST_SUITE_P(Table, DottedDecimal, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<DottedCase>& param) {
                           return "case" + std::to_string(param.index);
                         });

}  // namespace
