// Why a tag is rejected, worked out from the tag syntax: the same positions,
// the same case rule and the same order of tests as the driver's checks
// (all from base/text_rules.h), so that the first reason found is the one
// that made the driver say no.

#include "tag_syntax.h"

#include <cstdarg>
#include <cstdio>

#include "base/text_rules.h"

const char* const TAG_SYNTAX_SUMMARY =
    "tag syntax SSMEEEEE[BB], e.g. 01V00100, or 01V0010007 for its bit 7:\n"
    "  SS station 01 to 90, M memory type V 1 2 3 4 X Y C, EEEEE element 00001 to 99999\n"
    "  (a read or write names elements up to 65535 only, V all of them),\n"
    "  BB bit 00 to 15 (bit tags of V and 1 to 4 only); lower-case letters are taken as upper case";

namespace {

// One row per position, in the order of TAG_POSITION_ADMITS: what the
// position holds and what it admits, for a person.
struct TagPosition {
  const char* meaning;  // what the position holds
  const char* inWords;  // the admitted characters for a person
};

constexpr TagPosition TagPositions[TAG_POSITIONS] = {
    {"station number, first digit", "digits 0 to 9"},
    {"station number, second digit", "digits 0 to 9"},
    {"memory type letter", "V, 1, 2, 3, 4, X, Y or C"},
    {"element address, first digit", "digits 0 to 9"},
    {"element address, second digit", "digits 0 to 9"},
    {"element address, third digit", "digits 0 to 9"},
    {"element address, fourth digit", "digits 0 to 9"},
    {"element address, fifth digit", "digits 0 to 9"},
    {"bit number, first digit", "0, 1 or a blank"},
    {"bit number, second digit", "digits 0 to 9 or a blank"},
    {"end of the tag", "a blank only: a tag has at most 10 characters"},
};

// The first 11 characters through the case rule, blanks after the end.
std::string normalise(const std::string& text) {
  std::string scratch(TAG_POSITIONS, ' ');
  for (size_t i = 0; i < text.size() && i < TAG_POSITIONS && text[i] != '\0'; ++i) scratch[i] = tagUpperCase(text[i]);
  return scratch;
}

std::string showCharacter(char c) {
  const unsigned char code = static_cast<unsigned char>(c);
  char shown[32];
  if (code == ' ')
    std::snprintf(shown, sizeof shown, "a blank");
  else if (code > 0x20 && code < 0x7F)
    std::snprintf(shown, sizeof shown, "'%c'", c);
  else
    std::snprintf(shown, sizeof shown, "the byte 0x%02X", code);
  return shown;
}

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
  char text[256];
  va_list args;
  va_start(args, pattern);
  std::vsnprintf(text, sizeof text, pattern, args);  // NOLINT(clang-analyzer-valist.Uninitialized): va_start is above
  va_end(args);
  return text;
}

}  // namespace

bool tagNamesBit(const std::string& text) { return normalise(text)[TAG_BIT_POSITION] != ' '; }

std::string explainTagRejection(const std::string& text, const TagCheck& check) {
  const std::string tag = normalise(text);
  size_t length = 0;
  while (length < text.size() && text[length] != '\0') ++length;

  for (int p = 0; p < TAG_POSITIONS; ++p) {
    if (tagPositionAdmits(p, tag[p])) continue;
    const TagPosition& row = TagPositions[p];
    if (static_cast<size_t>(p) >= length)
      return format("the tag ends after %d character%s, but position %d (%s) needs %s", static_cast<int>(length),
                    length == 1 ? "" : "s", p, row.meaning, row.inWords);
    return format("position %d (%s) holds %s; admitted there: %s", p, row.meaning, showCharacter(text[p]).c_str(),
                  row.inWords);
  }

  const int station = (tag[TAG_STATION_POSITION] - '0') * 10 + (tag[TAG_STATION_POSITION + 1] - '0');
  if (!stationNumberValid(station)) return format("station %.2d is out of range: stations are 01 to 90", station);
  if (tag.compare(TAG_ELEMENT_POSITION, TAG_ELEMENT_DIGITS, "00000") == 0)
    return "element address 00000 is not admitted: elements are 00001 to 99999";

  const char letter = tag[TAG_LETTER_POSITION];
  const bool bitGiven = tag[TAG_BIT_POSITION] != ' ';
  if (check.block) {
    if (bitGiven) return "a block tag names no bit: positions 8 and 9 must be blank";
    if (check.blockLength > MAX_BLOCK_WORDS)
      return format("block length %d is more than the %d words a block may hold", static_cast<int>(check.blockLength),
                    static_cast<int>(MAX_BLOCK_WORDS));
    return "";
  }
  if (!tagLetterHasBits(letter)) {
    if (bitGiven) return format("memory type %c has no bit tags: positions 8 and 9 must be blank", letter);
    return "";
  }
  if (check.bitTag) {
    if (!bitGiven) return "a bit tag needs a bit number 00 to 15 in positions 8 and 9";
    const char tens = tag[TAG_BIT_POSITION], units = tag[TAG_BIT_POSITION + 1];
    const int bit = units == ' ' ? tens - '0' : (tens - '0') * 10 + (units - '0');
    if (bit > TAG_LAST_BIT) return format("bit number %d is out of range: bits are 00 to 15", bit);
    return "";
  }
  if (bitGiven) return "positions 8 and 9 name a bit, but the tag was checked as a word tag (check it with --bit)";
  return "";
}
