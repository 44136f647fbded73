// CMD_CHECK_ADDRESS and CMD_CHECK_BLOCK: the tag address syntax.
//
// The text is first normalised into the check's scratch (11 characters, upper
// case, blank-filled), then each position is tested against its row of
// admitted characters, and only then are the numbers converted. Outputs go
// into the host's AddressParams as each step reaches them, so a rejected
// address leaves behind exactly what was decided before the rejection.
// Nothing is reported through err; the result code is the only answer.

#include "address/address_parser.h"

#include "base/text_rules.h"
#include "base/text_scan.h"

namespace {

constexpr int32_t ELEMENT_WIDTH = 16;  // every element is a 16-bit word

}  // namespace

char upperCaseChar(char character) { return tagUpperCase(character); }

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
    if (!tagPositionAdmits(position, addressScratch[position])) return false;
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
  scanDecimalField(addressScratch + TAG_STATION_POSITION, 2, &params->station);
  if (!stationNumberValid(params->station)) return DRV_ERROR;
  scanDecimalField(addressScratch + TAG_ELEMENT_POSITION, TAG_ELEMENT_DIGITS, &params->elementAddress);
  if (params->elementAddress == 0) return DRV_ERROR;
  const char letter = addressScratch[TAG_LETTER_POSITION];
  params->memoryType = letter;

  const bool bitNamed = addressScratch[TAG_BIT_POSITION] != ' ';
  // A block is a run of whole words: no bit, whatever the letter and tagKind.
  if (state->blockModeFlag == 1) return bitNamed ? DRV_ERROR : DRV_OK;

  if (!tagLetterHasBits(letter) || params->tagKind != TAG_KIND_BIT) return bitNamed ? DRV_ERROR : DRV_OK;

  // A bit tag must name its bit: "0 " and "1 " read as 0 and 1, as "%2d"
  // stops at the blank.
  if (!bitNamed) return DRV_ERROR;
  scanDecimalField(addressScratch + TAG_BIT_POSITION, 2, &params->bitNumber);
  return params->bitNumber > TAG_LAST_BIT ? DRV_ERROR : DRV_OK;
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
