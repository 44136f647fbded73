// CAMP frames: the request frames the driver builds and the character-sum
// checksum that every frame, request or reply, carries.
//
// A frame is ASCII from "[" to "]": a 15-character header whose last two
// characters give n, the number of four-digit data groups, then the n
// groups, a four-digit checksum and "]". Numbers are upper-case hexadecimal
// of fixed width.
#pragma once

#include <cstdint>

#include "base/host_records.h"

// The 16-bit sum (wrapping) of the character codes, as unsigned bytes, of
// positions 1 to 14 and of the 4n characters after them, n read from
// positions 13 and 14 like "%2X" (0 when nothing converts; nothing is added
// for n of 0 or less). Reads positions 1 to 14 + 4n only.
uint16_t campChecksum(const char* text);

// The memory type code of a letter ('1'-'4', 'C', 'V', 'X', 'Y'; upper case
// only); V above 65535 gives 0x0101. False for any other letter.
bool memoryTypeCode(int32_t memoryType, int32_t elementAddress, uint16_t* code);

// Writes the 24-character read request and a NUL into work->requestFrame.
// For a letter outside the table positions 5 to 8 keep what they held. The
// element address and the word count go in as their low 16 bits.
void buildReadFrame(WorkArea* work, int32_t memoryType, int32_t elementAddress, int32_t wordCount);

// Writes a write request for count words (1 to 255): count data groups taken
// from words[0..count-1], 20 + 4 * count characters and a NUL. A count
// outside 1 to 255 is brought into 0 to 255 (0: no data group, no word read).
void buildWriteFrameWords(WorkArea* work, int32_t memoryType, int32_t elementAddress, const uint16_t* words,
                          int32_t count);
