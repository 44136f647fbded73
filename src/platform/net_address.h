// A station's dotted IPv4 address text as netConnect reads it, the same in
// both backends: in place of inet_addr, which takes a leading 0 for octal
// and admits shortened forms, so that a station file means the same address
// on every build.
#pragma once

#include <cstdint>

// Every field in decimal: exactly four fields of one or more digits, each 0
// to 255, joined by single dots, with nothing before, between or after them.
// Leading zeros are allowed and change nothing: "010" is ten. True and
// *address set to a.b.c.d as (a << 24) | (b << 16) | (c << 8) | d, in host
// order; false and *address untouched for any other text (fewer or more
// fields, an empty field, a field above 255, a sign, white space, a
// hexadecimal or shortened form, a name).
inline bool scanDottedDecimal(const char* text, uint32_t* address) {
  constexpr int FIELDS = 4;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  uint32_t result = 0;
  for (int field = 0; field < FIELDS; ++field) {
    if (field > 0 && *p++ != '.') return false;
    if (*p < '0' || *p > '9') return false;  // an empty field, or not a digit
    uint32_t value = 0;
    // Checked at every digit: however many leading zeros or digits, the
    // value stops at the first one that takes it past 255 and never wraps.
    for (; *p >= '0' && *p <= '9'; ++p) {
      value = value * 10 + (*p - '0');
      if (value > 255) return false;
    }
    result = (result << 8) | value;
  }
  if (*p != '\0') return false;
  *address = result;
  return true;
}
