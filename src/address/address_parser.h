// The tag address parser: CMD_CHECK_ADDRESS and CMD_CHECK_BLOCK test a tag
// address text against a fixed-position syntax and split it into station,
// memory type letter, element address and bit number. The syntax, its table
// of admitted characters by position and its case rule are stated once in
// base/text_rules.h, which orxpoll's explanations follow too.
#pragma once

#include <cstdint>

#include "base/host_records.h"
#include "base/text_rules.h"

// The CommandTable's handlers: each reads the host's AddressParams, fills
// its outputs as far as the check gets, and answers DRV_OK for an accepted
// address, DRV_ERROR otherwise.
int32_t parseAddress(DriverRequest* request);       // CMD_CHECK_ADDRESS
int32_t checkBlockAddress(DriverRequest* request);  // CMD_CHECK_BLOCK

constexpr int ADDRESS_POSITIONS = TAG_POSITIONS;  // 11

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
// row of TAG_POSITION_ADMITS admits.
bool checkAddressPositions(const AddressCheckState* state);
