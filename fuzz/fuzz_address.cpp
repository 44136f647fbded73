// Fuzz target: the tag address checks, CMD_CHECK_ADDRESS and CMD_CHECK_BLOCK
// through OrxMain, on any text.
//
// Input: [command: bit 0 set for the block check] [tagKind] [4 bytes
// blockLength] then the text, given to the driver as a NUL-ended copy in a
// heap block of exactly its size, so that reading past the NUL is seen.
//
// Checked, besides the sanitizers: the result is 0 or 1; the text is not
// changed; an accepted address has station 1 to 90, element 1 to 99999,
// bit 0 to 15 or 255, width 16 and one of the eight letters; and every
// field of the record is what a reference check, written apart from the
// driver's with sscanf, leaves there (fields it does not reach keep the
// host's values). No message is reported.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "entry/driver_api.h"
#include "fuzz_check.h"

namespace {

constexpr int32_t HOST_FILL = 0x6B6B6B6B;  // what the host left in the output fields

const char* const ROWS[11] = {"0123456789", "0123456789", "V1234XYC", "0123456789",  "0123456789", "0123456789",
                              "0123456789", "0123456789", "01 ",      "0123456789 ", " "};

// The address rules, step by step, on the record the host passed.
int32_t referenceCheck(const char* text, bool block, AddressParams* p) {
  char scratch[12];
  int at = 0;
  for (; at < 11 && text[at] != '\0'; ++at) {
    const signed char code = static_cast<signed char>(text[at]);
    scratch[at] = static_cast<char>(code >= 0x61 ? code - 0x20 : code);
  }
  for (; at < 11; ++at) scratch[at] = ' ';
  scratch[11] = '\0';
  for (int i = 0; i < 11; ++i) {
    if (scratch[i] == '\0' || std::strchr(ROWS[i], scratch[i]) == nullptr) return DRV_ERROR;
  }
  p->elementWidth = 16;
  p->bitNumber = 255;
  int value;
  std::sscanf(scratch, "%2d", &value);
  p->station = value;
  if (value == 0 || value > 90) return DRV_ERROR;
  std::sscanf(scratch + 3, "%5d", &value);
  p->elementAddress = value;
  if (value == 0) return DRV_ERROR;
  p->memoryType = scratch[2];
  int32_t result;
  if (block) {
    result = scratch[8] == ' ' ? DRV_OK : DRV_ERROR;
  } else if (std::strchr("1234V", scratch[2]) != nullptr && p->tagKind == 6) {
    if (scratch[8] == ' ') return DRV_ERROR;
    std::sscanf(scratch + 8, "%2d", &value);
    p->bitNumber = value;
    result = value > 15 ? DRV_ERROR : DRV_OK;
  } else {
    result = scratch[8] == ' ' ? DRV_OK : DRV_ERROR;
  }
  if (block && result == DRV_OK && p->blockLength > 250) result = DRV_ERROR;
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const bool block = (data[0] & 1) != 0;
  const int32_t tagKind = data[1] % 4 == 0 ? 6 : static_cast<int8_t>(data[1]);
  uint32_t length;
  std::memcpy(&length, data + 2, 4);
  const int32_t blockLength =
      (length >> 24) < 0xF0 ? static_cast<int32_t>(length % 600) - 300 : static_cast<int32_t>(length);

  const size_t textSize = size - 6;
  char* text = static_cast<char*>(std::malloc(textSize + 1));
  std::memcpy(text, data + 6, textSize);
  text[textSize] = '\0';
  char* copy = static_cast<char*>(std::malloc(textSize + 1));
  std::memcpy(copy, text, textSize + 1);

  GuardedBlock paramsBlock = guardedAlloc(sizeof(AddressParams), 0);
  AddressParams* params = reinterpret_cast<AddressParams*>(paramsBlock.data());
  params->addressText = text;
  params->unused = 0x5A5A5A5A;
  params->tagKind = tagKind;
  params->blockLength = blockLength;
  params->station = params->memoryType = params->elementAddress = params->bitNumber = params->elementWidth = HOST_FILL;
  AddressParams expected = *params;

  DriverRequest call{};
  call.workArea = nullptr;  // the checks need no instance
  call.command = block ? CMD_CHECK_BLOCK : CMD_CHECK_ADDRESS;
  call.params = params;
  messageLogClear();
  const int32_t result = OrxMain(&call);

  FUZZ_CHECK(result == DRV_OK || result == DRV_ERROR);
  FUZZ_CHECK(messageLog.count == 0);
  guardedCheck(paramsBlock);
  FUZZ_CHECK(std::memcmp(text, copy, textSize + 1) == 0);
  if (result == DRV_OK) {
    FUZZ_CHECK(params->station >= 1 && params->station <= 90);
    FUZZ_CHECK(params->elementAddress >= 1 && params->elementAddress <= 99999);
    FUZZ_CHECK((params->bitNumber >= 0 && params->bitNumber <= 15) || params->bitNumber == 255);
    FUZZ_CHECK(params->elementWidth == 16);
    FUZZ_CHECK(params->memoryType != 0 && std::strchr("1234CVXY", params->memoryType) != nullptr);
    if (block) FUZZ_CHECK(params->bitNumber == 255 && params->blockLength <= 250);
  }
  const int32_t expectedResult = referenceCheck(copy, block, &expected);
  FUZZ_CHECK(result == expectedResult);
  FUZZ_CHECK(std::memcmp(params, &expected, sizeof expected) == 0);

  guardedCheckAndFree(&paramsBlock);
  std::free(copy);
  std::free(text);
  return 0;
}
