// Two-word values: the word and byte order, and the text of each format.

#include "value_formats.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Used with the next constant by wideRefusal alone; the formatting and parsing below know nothing
// of elements.
constexpr int32_t LAST_PLAIN_ELEMENT = 0xFFFF;      // a request's address field holds 16 bits
constexpr int32_t LAST_EXTENDED_ELEMENT = 0x1FFFF;  // V: its extended code adds 65536

// The shifts work on a promoted int, so the cast has to drop what rises above 16 bits: 0x1234
// gives 0x123412, kept as 0x3412.
uint16_t swappedBytes(uint16_t word) { return static_cast<uint16_t>((word >> 8) | (word << 8)); }

float asFloat(uint32_t bits) {
  float value;
  // memcpy moves the bit pattern unchanged; a pointer cast would break the aliasing rules, and a
  // plain conversion would change the number.
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

uint32_t floatBits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// A whole text as a long long in base 10, or 16 after "0x"; no sign after
// the prefix.
bool wholeInteger(const std::string& text, long long* out) {
  std::string digits = text;
  int base = 10;
  // "0x" alone is too short for this branch, is read in base 10 and fails at the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    digits = text.substr(2);
    if (digits.empty() || digits[0] == '-' || digits[0] == '+') return false;
  }
  // strtoll itself would skip leading blanks and accept a plus sign, so both are turned away
  // first. A minus sign passes here for decimal text.
  if (digits.empty() || digits[0] == '+' || std::isspace(static_cast<unsigned char>(digits[0]))) return false;
  // strtoll sets errno only on overflow and does not clear it, so a leftover value would make a
  // good number look bad.
  errno = 0;
  char* end = nullptr;
  *out = std::strtoll(digits.c_str(), &end, base);
  // The end test refuses trailing text such as "12a", and errno refuses numbers beyond a long
  // long.
  return errno == 0 && end != nullptr && *end == '\0';
}

}  // namespace

bool isWideFormat(ValueFormat format) {
  return format == ValueFormat::Float || format == ValueFormat::Int32 || format == ValueFormat::Uint32;
}

int wordsPerValue(ValueFormat format) { return isWideFormat(format) ? 2 : 1; }

uint32_t joinWords(uint16_t first, uint16_t second, WordOrder order) {
  // Words are put in order before bytes are swapped within them. With both swaps, 0xDDCC and
  // 0xBBAA become high 0xAABB and low 0xCCDD, so 0xAABBCCDD.
  uint16_t high = order.swapWords ? second : first;
  uint16_t low = order.swapWords ? first : second;
  if (order.swapBytes) {
    high = swappedBytes(high);
    low = swappedBytes(low);
  }
  return (static_cast<uint32_t>(high) << 16) | low;
}

// The inverse of joinWords under the same order: splitting and then joining gives back the same
// bits.
void splitWords(uint32_t bits, WordOrder order, uint16_t* first, uint16_t* second) {
  uint16_t high = static_cast<uint16_t>(bits >> 16);
  uint16_t low = static_cast<uint16_t>(bits & 0xFFFF);
  if (order.swapBytes) {
    high = swappedBytes(high);
    low = swappedBytes(low);
  }
  *first = order.swapWords ? low : high;
  *second = order.swapWords ? high : low;
}

std::string formatWide(uint32_t bits, ValueFormat format) {
  char text[48];
  switch (format) {
    case ValueFormat::Int32:
      std::snprintf(text, sizeof text, "%ld", static_cast<long>(static_cast<int32_t>(bits)));
      return text;
    case ValueFormat::Uint32:
      std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(bits));
      return text;
    default:
      break;
  }
  const float value = asFloat(bits);
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // 9 significant digits always read back as the same float; fewer are
  // taken when they do too, so that 3.14 shows as 3.14.
  for (int digits = 7; digits <= 9; ++digits) {
    // 16777216 shows why the loop is needed: 7 digits give 1.677722e+07, which reads back as
    // 16777220, while 8 digits give 16777216 and stop it.
    std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
    if (std::strtof(text, nullptr) == value) break;
  }
  return text;
}

// A double holds every 32-bit integer and every float exactly, so nothing is rounded here.
double wideNumber(uint32_t bits, ValueFormat format) {
  if (format == ValueFormat::Int32) return static_cast<int32_t>(bits);
  if (format == ValueFormat::Uint32) return bits;
  return asFloat(bits);
}

// *bits is written only on success; a refused text leaves the caller's value as it was.
bool parseWide(const std::string& text, ValueFormat format, uint32_t* bits) {
  if (format == ValueFormat::Float) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end == nullptr || *end != '\0' || errno == ERANGE) return false;
    // Tested while still a double, because a finite number too large for a float has no defined
    // conversion. 1e39 stops here; nan and inf skip the test and are stored as such.
    if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max()) return false;
    *bits = floatBits(static_cast<float>(value));
    return true;
  }
  long long value = 0;
  if (!wholeInteger(text, &value)) return false;
  // Looking at the second character is enough: wholeInteger has accepted the text, and an x there
  // passes only after a leading 0.
  const bool hex = text.size() > 2 && (text[1] == 'x' || text[1] == 'X');
  if (format == ValueFormat::Int32) {
    // 0x gives the bits themselves: 0xFFFFFFFF is -1.
    if (hex ? value > 0xFFFFFFFFLL : (value < INT32_MIN || value > INT32_MAX)) return false;
    *bits = static_cast<uint32_t>(value);
    return true;
  }
  // wholeInteger lets "-1" through as a number, so the sign is refused here rather than wrapping
  // to 4294967295.
  if (value < 0 || value > 0xFFFFFFFFLL) return false;
  *bits = static_cast<uint32_t>(value);
  return true;
}

std::vector<std::string> shownWide(const std::vector<uint16_t>& words, ValueFormat format, WordOrder order) {
  std::vector<std::string> shown;
  const size_t step = static_cast<size_t>(wordsPerValue(format));
  size_t i = 0;
  // One-word formats skip this loop, leaving every word to the next one. Five words in a wide
  // format give two values here and one single word there.
  for (; step == 2 && i + 1 < words.size(); i += 2)
    shown.push_back(formatWide(joinWords(words[i], words[i + 1], order), format));
  for (; i < words.size(); ++i) shown.push_back(formatWord(words[i], format));
  return shown;
}

std::vector<double> wideNumbers(const std::vector<uint16_t>& words, ValueFormat format, WordOrder order) {
  std::vector<double> numbers;
  // An odd last word is left out, unlike in shownWide: five words give two numbers but three shown
  // texts.
  for (size_t i = 0; i + 1 < words.size(); i += 2)
    numbers.push_back(wideNumber(joinWords(words[i], words[i + 1], order), format));
  return numbers;
}

std::string wideRefusal(int32_t memoryType, int32_t element, int32_t words) {
  const int32_t lastWord = element + words - 1;
  // A single word cannot run past its own start, so whether its element is in range is not judged
  // here.
  if (words <= 1 || element < 0) return "";
  // This applies to V as well: two words from 65535 end at 65536 and are refused, although a
  // request starting at 65536 could name that element. Two words from 65534 end at 65535 and pass.
  if (element <= LAST_PLAIN_ELEMENT && lastWord > LAST_PLAIN_ELEMENT)
    return "its words run to element " + std::to_string(lastWord) + ", past 65535, where no request that starts at " +
           std::to_string(element) + " reaches";
  const int32_t last = memoryType == 'V' ? LAST_EXTENDED_ELEMENT : LAST_PLAIN_ELEMENT;
  if (lastWord > last)
    return "its words run to element " + std::to_string(lastWord) + ", past the last a request can name (" +
           std::to_string(last) + ")";
  return "";
}

const char* wideFormatName(ValueFormat format) {
  switch (format) {
    case ValueFormat::Float:
      return "float";
    case ValueFormat::Int32:
      return "int32";
    case ValueFormat::Uint32:
      return "uint32";
    default:
      return "";
  }
}
