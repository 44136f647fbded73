// The driver's own fixed-width number conversions. They stand in for the
// C library's sscanf "%<w>X" / "%<w>d" and sprintf "%.<d>X" on the frame and
// address paths, where a call into the formatted I/O machinery costs far more
// than the few characters it looks at. Each follows the C library's rules to
// the character, including its odd corners ("0x" with nothing after it reads
// as 0, a lone sign reads as nothing), so the driver answers the same on
// every build whatever the platform's own scanf does.

#include "base/text_scan.h"

namespace {

// White space as the C locale's isspace: blank, \t, \n, \v, \f, \r.
bool isSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The conversion common to both fields, as the C library's scanf does it:
//  1. white space is skipped; it does not count toward the width, and text
//     that holds nothing else is an input failure;
//  2. an optional sign, counted toward the width;
//  3. a leading 0, counted; for base 16 an x or X after it is the prefix,
//     counted too and never a digit, and the 0 alone already makes a number
//     ("0x" followed by no hexadecimal digit reads as 0);
//  4. digits of the base, while the width lasts.
// A field of nothing but a sign, or of no digit at all, does not convert.
// A width of 0 or less means no limit, as a field without a width.
// Digits beyond what 32 bits hold wrap modulo 2^32 (unsigned arithmetic),
// which is what the 64-bit C library gives after its conversion to int for
// any number of up to 16 hexadecimal or 18 decimal digits; the driver never
// reads more than 5.
template <unsigned BASE>
bool scanField(const char* text, int width, int32_t* value) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (isSpace(*p)) ++p;
  if (*p == '\0') return false;

  // Characters the field may still take; "no limit" is more than any text holds.
  unsigned left = width > 0 ? static_cast<unsigned>(width) : ~0u;
  bool negative = false;
  if (*p == '-' || *p == '+') {
    negative = *p == '-';
    ++p;
    --left;
  }

  bool converted = false;
  if (left != 0 && *p == '0') {
    converted = true;
    ++p;
    --left;
    if (BASE == 16 && left != 0 && (*p | 0x20) == 'x') {
      ++p;
      --left;
    }
  }
  uint32_t number = 0;
  const unsigned char* digits = p;
  for (; left != 0; --left, ++p) {
    const unsigned digit = TEXT_DIGIT_VALUE.value[*p];
    if (digit >= BASE) break;
    number = number * BASE + digit;
  }
  if (!converted && p == digits) return false;

  // A minus sign negates in unsigned arithmetic, as strtoul does for "%X".
  *value = static_cast<int32_t>(negative ? 0u - number : number);
  return true;
}

}  // namespace

bool scanHexFieldAny(const char* text, int width, int32_t* value) { return scanField<16>(text, width, value); }

bool scanDecimalField(const char* text, int width, int32_t* value) { return scanField<10>(text, width, value); }

int formatHexFieldAny(char* out, uint32_t value, int digits) {
  static const char HEX_DIGITS[] = "0123456789ABCDEF";
  if (digits < 0) digits = 1;  // as a negative "%.*X" precision: none given
  int count = digits;
  // Only a value too wide for its field needs its digits counted.
  if (digits < 8 && (value >> (4 * digits)) != 0) {
    count = 0;
    for (uint32_t rest = value; rest != 0; rest >>= 4) ++count;
  }
  for (int i = count - 1; i >= 0; --i) {
    out[i] = HEX_DIGITS[value & 0xF];
    value >>= 4;
  }
  return count;
}
