// Fuzz target: the driver's own number conversions against the C library's,
// on the same input. scanHexField and scanDecimalField at widths 0 to 9 are
// held to sscanf "%<w>X" and "%<w>d" (width 0: no width), formatHexField at
// 0 to 9 digits (and negative counts) to snprintf "%.*X".
//
// Input: [selector] then the text (a NUL-ended copy in a heap block of
// exactly its size) or, for the formatting, four bytes of value.
//   selector % 3: 0 hexadecimal scan, 1 decimal scan, 2 formatting
//   selector / 3 % 10: the width; for the formatting % 12 - 2 digits
//
// Checked: the same success, the same value (without a width, only where
// the C library's own conversion cannot overflow: at most 16 hexadecimal or
// 18 decimal digits), the same characters and count for the formatting,
// and nothing written past them.

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/text_scan.h"
#include "fuzz_check.h"

namespace {

// Characters of the field that scanf's long conversion would take without a
// width, after white space and a sign: for "%X" the digits and an x, for
// "%d" the digits. Past 16 or 18 of them its result saturates, where the
// driver's wraps.
size_t fieldRun(const char* text, bool hex) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (std::isspace(*p)) ++p;
  if (*p == '+' || *p == '-') ++p;
  size_t run = 0;
  while (hex ? (std::isxdigit(p[run]) || p[run] == 'x' || p[run] == 'X') : std::isdigit(p[run])) ++run;
  return run;
}

// The formats are made for each width; the compiler cannot check them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void checkScan(const char* text, int width, bool hex) {
  char format[8];
  if (width == 0) {
    std::snprintf(format, sizeof format, hex ? "%%X" : "%%d");
  } else {
    std::snprintf(format, sizeof format, hex ? "%%%dX" : "%%%dd", width);
  }
  int32_t reference = 0x13572468;
  int converted;
  if (hex) {
    unsigned value = 0;
    converted = std::sscanf(text, format, &value);
    reference = static_cast<int32_t>(value);
  } else {
    int value = 0;
    converted = std::sscanf(text, format, &value);
    reference = value;
  }
  int32_t value = 0x2468ACE0;
  const bool ok = hex ? scanHexField(text, width, &value) : scanDecimalField(text, width, &value);
  if (ok != (converted == 1))
    std::fprintf(stderr, "format %s text \"%s\": driver %d, C library %d\n", format, text, ok, converted);
  FUZZ_CHECK(ok == (converted == 1));
  if (!ok) {
    FUZZ_CHECK(value == 0x2468ACE0);  // untouched
    return;
  }
  if (width == 0 && fieldRun(text, hex) > (hex ? 16u : 18u)) return;
  if (value != reference)
    std::fprintf(stderr, "format %s text \"%s\": driver %d, C library %d\n", format, text, value, reference);
  FUZZ_CHECK(value == reference);
}
#pragma GCC diagnostic pop

void checkFormat(uint32_t value, int digits) {
  char reference[32];
  const int length = std::snprintf(reference, sizeof reference, "%.*X", digits, value);
  GuardedBlock out = guardedAlloc(16, 0);
  const int count = formatHexField(reinterpret_cast<char*>(out.data()), value, digits);
  FUZZ_CHECK(count == length);
  FUZZ_CHECK(std::memcmp(out.data(), reference, static_cast<size_t>(length)) == 0);
  for (size_t i = static_cast<size_t>(length); i < out.size; ++i) FUZZ_CHECK(out.data()[i] == 0);
  guardedCheckAndFree(&out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int function = data[0] % 3;
  if (function == 2) {
    uint32_t value = 0;
    std::memcpy(&value, data + 1, size - 1 < 4 ? size - 1 : 4);
    checkFormat(value, data[0] / 3 % 12 - 2);
    return 0;
  }
  const size_t textSize = size - 1;
  char* text = static_cast<char*>(std::malloc(textSize + 1));
  std::memcpy(text, data + 1, textSize);
  text[textSize] = '\0';
  checkScan(text, data[0] / 3 % 10, function == 0);
  std::free(text);
  return 0;
}
