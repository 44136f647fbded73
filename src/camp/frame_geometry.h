// Where things are in a CAMP frame, named once for the builders, the
// exchange and the commands.
//
//   0        "["
//   1-4      request: the operation (0400 read words, 0601 write words)
//   1-2      reply: the message type (05 read reply, 07 write reply)
//   3        reply: the status character, "0" when the request was carried out
//   5-12     the memory type code and the element address; a module's reply
//            echoes the request's here, or carries "00000000" when it gives
//            no echo
//   13-14    n, the number of data groups, two hexadecimal digits
//   15-      n data groups of four hexadecimal digits
//   then     four checksum digits and "]"
#pragma once

#include <cstdint>

#include "base/text_scan.h"

constexpr int32_t CAMP_HEADER_LENGTH = 15;  // "[" and the 14 header characters
constexpr int32_t CAMP_TRAILER_LENGTH = 5;  // four checksum digits and "]"
constexpr int32_t CAMP_GROUP_DIGITS = 4;    // one 16-bit word per data group
constexpr int32_t CAMP_MAX_GROUPS = 255;    // n is two hexadecimal digits
constexpr int32_t CAMP_MAX_FRAME_LENGTH =   // 1040: the longest frame, request or reply
    CAMP_HEADER_LENGTH + CAMP_GROUP_DIGITS * CAMP_MAX_GROUPS + CAMP_TRAILER_LENGTH;

constexpr int32_t CAMP_OPERATION_POSITION = 1;  // request: four characters
constexpr int32_t CAMP_TYPE_POSITION = 1;       // reply: two characters
constexpr int32_t CAMP_STATUS_POSITION = 3;     // reply: one character
constexpr int32_t CAMP_ECHO_POSITION = 5;       // memory type code and element
constexpr int32_t CAMP_ECHO_LENGTH = 8;
constexpr int32_t CAMP_COUNT_POSITION = 13;       // n
constexpr int32_t CAMP_FIRST_GROUP = 15;          // a read's count, a write's words, a reply's data
constexpr int32_t CAMP_ERROR_CODE_POSITION = 23;  // an error reply's code: the third data group

constexpr char CAMP_STATUS_DONE = '0';

// The length of a frame of n data groups: 20 + 4n.
constexpr int32_t campFrameLength(int32_t groups) {
  return CAMP_HEADER_LENGTH + CAMP_GROUP_DIGITS * groups + CAMP_TRAILER_LENGTH;
}

// Exactly width hexadecimal digits at text (either case), nothing else: no
// blank, sign or "0x" as the C library's conversions would take.
inline bool campHexDigits(const char* text, int32_t width, int32_t* value) {
  int32_t result = 0;
  for (int32_t i = 0; i < width; ++i) {
    const uint8_t digit = TEXT_DIGIT_VALUE.value[static_cast<unsigned char>(text[i])];
    if (digit == TEXT_NOT_A_DIGIT) return false;
    result = result * 16 + digit;
  }
  *value = result;
  return true;
}
