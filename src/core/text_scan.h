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
bool scanHexField(const char* text, int width, int32_t* value);

// As sscanf(text, "%<width>d", &i): white space skipped, an optional sign,
// decimal digits, width characters at most (sign included). Same result
// rules as scanHexField.
bool scanDecimalField(const char* text, int width, int32_t* value);

// As sprintf(out, "%.<digits>X", value) without the NUL: at least `digits`
// upper-case hexadecimal digits, more when the value needs them (0 with 0
// digits gives no character; a negative count means 1, as for "%.*X").
// Returns the number of characters written: max(digits, up to 8).
int formatHexField(char* out, uint32_t value, int digits);
