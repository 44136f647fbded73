// The driver's own number conversions, written out so that a read costs no
// call into the C library's scanf and printf machinery. Each one behaves
// exactly as the standard conversion it replaces.
#pragma once

#include <cstdint>

// As sscanf(text, "%<width>X", &u) with an unsigned u: skips leading white
// space (which does not count toward the width), then takes an optional
// sign, an optional 0x or 0X prefix and hexadecimal digits, width
// characters at most. True and *value set (the unsigned result as a 32-bit
// signed number: "-1" gives -1) when a number converted; false and *value
// untouched otherwise. "0x" followed by no hexadecimal digit converts as 0;
// a lone sign does not convert. A width of 0 or less means no limit; digits
// beyond 32 bits wrap modulo 2^32.
inline bool scanHexField(const char* text, int width, int32_t* value);

// As sscanf(text, "%<width>d", &i): white space skipped, an optional sign,
// decimal digits, width characters at most (sign included). Same result
// rules as scanHexField.
bool scanDecimalField(const char* text, int width, int32_t* value);

// As sprintf(out, "%.<digits>X", value) without the NUL: at least `digits`
// upper-case hexadecimal digits, more when the value needs them (0 with 0
// digits gives no character; a negative count means 1, as for "%.*X").
// Returns the number of characters written: max(digits, up to 8).
inline int formatHexField(char* out, uint32_t value, int digits);

// The conversions in full (text_scan.cpp). scanHexField and formatHexField
// below take the frames' common cases, fields of two or four hexadecimal
// digits, inline and hand everything else to these: a read of n words
// converts n + 4 such fields and builds five, and a call for each cost more
// than the conversion itself.
bool scanHexFieldAny(const char* text, int width, int32_t* value);
int formatHexFieldAny(char* out, uint32_t value, int digits);

// Digit values by character code: 0 to 9 for the digits, 10 to 15 for a to f
// in either case (as strtoul takes them), TEXT_NOT_A_DIGIT for every other
// code.
constexpr uint8_t TEXT_NOT_A_DIGIT = 0xFF;

struct TextDigitTable {
  uint8_t value[256];
};

constexpr TextDigitTable makeTextDigitTable() {
  TextDigitTable table{};
  for (int c = 0; c < 256; ++c) table.value[c] = TEXT_NOT_A_DIGIT;
  for (int c = '0'; c <= '9'; ++c) table.value[c] = static_cast<uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) table.value[c] = static_cast<uint8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) table.value[c] = static_cast<uint8_t>(c - 'A' + 10);
  return table;
}

inline constexpr TextDigitTable TEXT_DIGIT_VALUE = makeTextDigitTable();

// A field whose characters are all hexadecimal digits leaves no room for
// white space, a sign or a 0x prefix, so the full rules give just their
// value: four digits (data groups, checksums) and two (the group count)
// are taken so. Each character is looked at only after the one before it
// was a digit, so nothing past a NUL is read.
inline bool scanHexField(const char* text, int width, int32_t* value) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  const uint8_t* digit = TEXT_DIGIT_VALUE.value;
  if (width == 2) {
    const unsigned d0 = digit[p[0]];
    if (d0 < 16) {
      const unsigned d1 = digit[p[1]];
      if (d1 < 16) {
        *value = static_cast<int32_t>((d0 << 4) | d1);
        return true;
      }
    }
  } else if (width == 4) {
    const unsigned d0 = digit[p[0]];
    if (d0 < 16) {
      const unsigned d1 = digit[p[1]];
      if (d1 < 16) {
        const unsigned d2 = digit[p[2]];
        if (d2 < 16) {
          const unsigned d3 = digit[p[3]];
          if (d3 < 16) {
            *value = static_cast<int32_t>((d0 << 12) | (d1 << 8) | (d2 << 4) | d3);
            return true;
          }
        }
      }
    }
  }
  return scanHexFieldAny(text, width, value);
}

// A value that fits four digits, in four digits; one that fits two, in two.
inline int formatHexField(char* out, uint32_t value, int digits) {
  static constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
  if (digits == 2 && value <= 0xFF) {
    out[0] = HEX_DIGITS[value >> 4];
    out[1] = HEX_DIGITS[value & 0xF];
    return 2;
  }
  if (digits == 4 && value <= 0xFFFF) {
    out[0] = HEX_DIGITS[value >> 12];
    out[1] = HEX_DIGITS[(value >> 8) & 0xF];
    out[2] = HEX_DIGITS[(value >> 4) & 0xF];
    out[3] = HEX_DIGITS[value & 0xF];
    return 4;
  }
  return formatHexFieldAny(out, value, digits);
}
