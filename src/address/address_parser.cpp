// CMD_CHECK_ADDRESS and CMD_CHECK_BLOCK: the tag address syntax.
//
// The text is first normalised into the check's scratch (11 characters, upper
// case, blank-filled), then each position is tested against its row of
// admitted characters, and only then are the numbers converted. Outputs go
// into the host's AddressParams as each step reaches them, so a rejected
// address leaves behind exactly what was decided before the rejection.
// Nothing is reported through err; the result code is the only answer.

#include "address/address_parser.h"

#include <cstring>

#include "base/text_scan.h"

namespace {

constexpr int32_t BIT_TAG_KIND = 6;      // tagKind of a tag naming one bit of a word
constexpr int32_t ELEMENT_WIDTH = 16;    // every element is a 16-bit word
constexpr int32_t LAST_BIT = 15;

// Letters whose elements are words that a bit tag may pick a bit out of.
constexpr char BIT_ADDRESSABLE_LETTERS[] = "1234V";

}  // namespace

const char* const ADDRESS_POSITION_TABLE[ADDRESS_POSITIONS] = {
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

char upperCaseChar(char character) {
  // Read as a signed byte, so 0x80 to 0xFF stay as they are.
  const signed char code = static_cast<signed char>(character);
  return code >= 0x61 ? static_cast<char>(code - 0x20) : character;
}

void normaliseAddress(AddressCheckState* state, const char* text) {
  char* const addressScratch = state->addressScratch;
  int position = 0;
  if (text != nullptr) {
    for (; position < ADDRESS_POSITIONS && text[position] != '\0'; ++position) {
      addressScratch[position] = upperCaseChar(text[position]);
    }
  }
  for (; position < ADDRESS_POSITIONS; ++position) addressScratch[position] = ' ';
  addressScratch[ADDRESS_POSITIONS] = '\0';
}

bool checkAddressPositions(const AddressCheckState* state) {
  const char* const addressScratch = state->addressScratch;
  for (int position = 0; position < ADDRESS_POSITIONS; ++position) {
    const char character = addressScratch[position];
    // strchr would find the terminator of the row for a NUL.
    if (character == '\0' || std::strchr(ADDRESS_POSITION_TABLE[position], character) == nullptr) return false;
  }
  return true;
}

namespace {

// The steps of CMD_CHECK_ADDRESS, in or outside block mode.
int32_t checkAddress(DriverRequest* request, AddressCheckState* state) {
  AddressParams* params = static_cast<AddressParams*>(request->params);
  normaliseAddress(state, params->addressText);
  if (!checkAddressPositions(state)) return DRV_ERROR;
  const char* const addressScratch = state->addressScratch;

  params->elementWidth = ELEMENT_WIDTH;
  params->bitNumber = BIT_WHOLE_WORD;
  // Both fields are all digits by now, so the conversions cannot fail.
  scanDecimalField(addressScratch, 2, &params->station);
  if (params->station < FIRST_STATION || params->station > LAST_STATION) return DRV_ERROR;
  scanDecimalField(addressScratch + 3, 5, &params->elementAddress);
  if (params->elementAddress == 0) return DRV_ERROR;
  const char letter = addressScratch[2];
  params->memoryType = letter;

  const bool bitNamed = addressScratch[8] != ' ';
  // A block is a run of whole words: no bit, whatever the letter and tagKind.
  if (state->blockModeFlag == 1) return bitNamed ? DRV_ERROR : DRV_OK;

  const bool bitAddressable = std::strchr(BIT_ADDRESSABLE_LETTERS, letter) != nullptr;
  if (!bitAddressable || params->tagKind != BIT_TAG_KIND) return bitNamed ? DRV_ERROR : DRV_OK;

  // A bit tag must name its bit: "0 " and "1 " read as 0 and 1, as "%2d"
  // stops at the blank.
  if (!bitNamed) return DRV_ERROR;
  scanDecimalField(addressScratch + 8, 2, &params->bitNumber);
  return params->bitNumber > LAST_BIT ? DRV_ERROR : DRV_OK;
}

}  // namespace

int32_t parseAddress(DriverRequest* request) {
  AddressCheckState state;
  state.blockModeFlag = 0;
  return checkAddress(request, &state);
}

int32_t checkBlockAddress(DriverRequest* request) {
  AddressCheckState state;
  state.blockModeFlag = 1;
  const int32_t result = checkAddress(request, &state);
  if (result == DRV_ERROR) return DRV_ERROR;
  const AddressParams* params = static_cast<const AddressParams*>(request->params);
  // No lower bound: 0 and negative lengths pass.
  return params->blockLength > MAX_BLOCK_WORDS ? DRV_ERROR : DRV_OK;
}
