// The rules of the two texts the driver takes from outside: a line of the
// station file and a tag address. Tables and small pure functions only, no
// I/O and nothing allocated, so that the driver (stations/station_file.cpp,
// address/address_parser.cpp) and orxpoll, which explains the driver's
// readings and refusals to a person, follow one statement of each rule.
#pragma once

#include <cstdint>

#include "base/host_records.h"

// ---- A station file line -------------------------------------------------
//
// Only the retained characters count: the station number is the first two,
// the third is a separator that is never looked at, and the dotted IPv4
// address is the fourth to the eighteenth. Blanks and every control code
// are dropped wherever they stand, so "01 = 10.0.0.1" reads as "01=10.0.0.1".

constexpr int STATION_LINE_ADDRESS_POSITION = 3;                           // the fourth retained character
constexpr int STATION_LINE_ADDRESS_LENGTH = STATION_ADDRESS_CAPACITY - 1;  // 15 characters of dotted text
constexpr int STATION_LINE_SHORTEST_LAST = 10;  // "01=1.2.3.4": the shortest line with a full address

// True for a character that is retained: codes 0x21 to 0x7F. Read as a
// signed 8-bit number, every byte of 0x80 and above is below 0x21 and is
// dropped with the blanks and control codes.
constexpr bool stationLineRetains(char c) { return static_cast<signed char>(c) > 0x20; }

// True when a line is read at all: every line ended by a line feed, and
// the last one, without a line feed, only with at least 10 retained
// characters (a shorter one is dropped without a message).
constexpr bool stationLineCounts(int retained, bool lineFeed) {
  return lineFeed || retained >= STATION_LINE_SHORTEST_LAST;
}

// The station number of a line from its first two retained characters:
// 10 x (first - '0') + (second - '0') in the arithmetic of an unsigned
// 8-bit number. The characters are not tested for being digits; a missing
// one counts as NUL, so an empty line gives 240.
constexpr int stationLineNumber(char first, char second) {
  return static_cast<unsigned char>(10 * (first - '0') + (second - '0'));
}

// True for a station number the driver keeps an address for, 1 to 90; a
// line with any other is refused with "Illegat Plc Address (valid 01..90)".
constexpr bool stationNumberValid(int station) { return station >= FIRST_STATION && station <= LAST_STATION; }

// Refused lines reported one by one per open; the rest are only counted,
// so that a file of blank lines cannot flood the host with messages.
constexpr int32_t STATION_LINE_REFUSALS_REPORTED = 20;

// ---- A tag address ---------------------------------------------------------
//
//   position  0-1   station, two decimal digits (01 to 90)
//             2     memory type letter: V 1 2 3 4 X Y C (lower case admitted)
//             3-7   element address, five decimal digits (00001 to 99999)
//             8-9   bit number 00 to 15, a single 0 or 1, or blanks
//             10    blank
// Only the first 11 characters count; a shorter text counts as filled up
// with blanks. The checks run in this order: every position against its
// row of TAG_POSITION_ADMITS, the station, the element, then the bit.

constexpr int TAG_POSITIONS = 11;
constexpr int TAG_STATION_POSITION = 0;  // two digits
constexpr int TAG_LETTER_POSITION = 2;   // the memory type letter
constexpr int TAG_ELEMENT_POSITION = 3;  // five digits
constexpr int TAG_ELEMENT_DIGITS = 5;
constexpr int TAG_BIT_POSITION = 8;   // two digits, or a digit and a blank, or blanks
constexpr int32_t TAG_KIND_BIT = 6;   // tagKind of a tag naming one bit of a word
constexpr int32_t TAG_LAST_BIT = 15;  // bits 0 to 15 of a 16-bit word

// The characters each position admits, after the case rule.
inline constexpr const char* TAG_POSITION_ADMITS[TAG_POSITIONS] = {
    "0123456789",   //  0 station, tens
    "0123456789",   //  1 station, units
    "V1234XYC",     //  2 memory type letter
    "0123456789",   //  3 element address, first of five digits
    "0123456789",   //  4
    "0123456789",   //  5
    "0123456789",   //  6
    "0123456789",   //  7 element address, last digit
    "01 ",          //  8 bit number, tens, or blank
    "0123456789 ",  //  9 bit number, units, or blank
    " ",            // 10 nothing but a blank
};

// Letters whose elements are words that a bit tag may pick a bit out of.
inline constexpr char TAG_BIT_LETTERS[] = "1234V";

// The case rule: codes 0x61 to 0x7F lowered by 0x20 (a to z become A to Z);
// every other code, 0x80 to 0xFF included (read as a signed byte), comes
// back unchanged.
constexpr char tagUpperCase(char c) {
  const signed char code = static_cast<signed char>(c);
  return code >= 0x61 ? static_cast<char>(code - 0x20) : c;
}

// True when c is one of the characters of the NUL-terminated set; a NUL
// is in no set.
constexpr bool tagCharIn(const char* set, char c) {
  if (c == '\0') return false;
  for (; *set != '\0'; ++set)
    if (*set == c) return true;
  return false;
}

// True when position (0 to 10) admits c, a character after the case rule.
constexpr bool tagPositionAdmits(int position, char c) { return tagCharIn(TAG_POSITION_ADMITS[position], c); }

// True when a tag of this memory type letter may name a bit.
constexpr bool tagLetterHasBits(char letter) { return tagCharIn(TAG_BIT_LETTERS, letter); }
