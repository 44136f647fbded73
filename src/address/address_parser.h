// The tag address parser: CMD_CHECK_ADDRESS and CMD_CHECK_BLOCK test a tag
// address text against a fixed-position syntax and split it into station,
// memory type letter, element address and bit number.
//
//   position  0-1   station, two decimal digits (01 to 90)
//             2     memory type letter: V 1 2 3 4 X Y C (lower case admitted)
//             3-7   element address, five decimal digits (00001 to 99999)
//             8-9   bit number 00 to 15, a single 0 or 1, or blanks
//             10    blank
// Only the first 11 characters count; a shorter text counts as filled up with
// blanks.
#pragma once

#include <cstdint>

#include "base/host_records.h"

// The CommandTable's handlers: each reads the host's AddressParams, fills
// its outputs as far as the check gets, and answers DRV_OK for an accepted
// address, DRV_ERROR otherwise.
int32_t parseAddress(DriverRequest* request);       // CMD_CHECK_ADDRESS
int32_t checkBlockAddress(DriverRequest* request);  // CMD_CHECK_BLOCK

constexpr int ADDRESS_POSITIONS = 11;

// The characters each position admits, after the case rule.
extern const char* const ADDRESS_POSITION_TABLE[ADDRESS_POSITIONS];

// The state of one check: the normalised text under test (11 characters and
// a NUL) and whether a block is being checked. It lives on the stack of the
// check, so checks on different threads cannot disturb each other and no
// thread needs storage of its own (which some runtimes take from the heap).
// A single thread sees exactly what one process-wide copy would give it.
struct AddressCheckState {
  char addressScratch[ADDRESS_POSITIONS + 1];  // normalised text; each check overwrites it
  uint8_t blockModeFlag;                       // 1 only while CMD_CHECK_BLOCK is served
};

// Codes 0x61 to 0x7F lowered by 0x20 (a to z become A to Z); every other
// code, 0x80 to 0xFF included, comes back unchanged.
char upperCaseChar(char character);

// Fills state->addressScratch from text: at most 11 characters through the
// case rule, stopping at the NUL, then blanks up to position 10 and a NUL. A
// null text counts as the empty text.
void normaliseAddress(AddressCheckState* state, const char* text);

// True when every position of state->addressScratch holds a character its
// row of ADDRESS_POSITION_TABLE admits.
bool checkAddressPositions(const AddressCheckState* state);
