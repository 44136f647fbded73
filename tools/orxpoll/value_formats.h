// Values of two words: IEEE 754 single floats and 32-bit signed and
// unsigned integers, as V-memory holds reals and long integers, in the word
// and byte order a PLC program chose. Pure functions, tested by tables.
//
// The default is the PLC's own V-memory order: the word at the tag's
// element holds the high half, the next word the low half, and each word
// is the 16-bit value the module reports (bytes "ABCD" for 0xAABBCCDD).
// --swap-words takes the low half first ("CDAB"), --swap-bytes swaps the
// two bytes of each word ("BADC"); both together give "DCBA".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "output.h"

struct WordOrder {
  bool swapWords = false;  // the low half at the tag's element
  bool swapBytes = false;  // the two bytes of each word the other way round
};

// True for Float, Int32 and Uint32: two words per value.
bool isWideFormat(ValueFormat format);
// 2 for a wide format, 1 otherwise.
int wordsPerValue(ValueFormat format);

// The 32 bits of the value whose first word (at the lower element) is first.
uint32_t joinWords(uint16_t first, uint16_t second, WordOrder order);
// The two words, first at the lower element, that hold bits.
void splitWords(uint32_t bits, WordOrder order, uint16_t* first, uint16_t* second);

// The value of 32 bits in a wide format: "3.14159274" (the shortest of 7
// to 9 significant digits that reads back as the same float; "nan", "inf",
// "-inf"), "-2147483648", "4294967295".
std::string formatWide(uint32_t bits, ValueFormat format);
// The number a script gets: the float's value or the integer.
double wideNumber(uint32_t bits, ValueFormat format);

// A value to write in a wide format: a float in any form strtod takes
// (finite and within a float's range, or nan/inf), a signed decimal or 0x
// integer from -2147483648 to 2147483647, an unsigned one up to 4294967295
// (0x up to 0xFFFFFFFF). False when text is none of these.
bool parseWide(const std::string& text, ValueFormat format, uint32_t* bits);

// Words as shown: pairs of words in a wide format (an odd word left over
// is shown as a word), else each word in the format.
std::vector<std::string> shownWide(const std::vector<uint16_t>& words, ValueFormat format, WordOrder order);
std::vector<double> wideNumbers(const std::vector<uint16_t>& words, ValueFormat format, WordOrder order);

// Why the words of a value, or of a block, that start at element cannot all
// be reached: a request names its first element in a 16-bit field (V also
// from 65536 to 131071 through its extended code), and the module counts on
// from there, so words that run from 65535 or below past 65535, or past the
// last element a request can name, are out of reach. Empty when they are
// all within reach.
std::string wideRefusal(int32_t memoryType, int32_t element, int32_t words);

// "float", "int32", "uint32" for the help and the messages.
const char* wideFormatName(ValueFormat format);
