// CMD_READ_WORDS and CMD_READ_BIT: one CAMP read request, its answer taken
// by the transaction, and the answer's data groups stored as the host's
// words.

#include <cstring>

#include "camp/exchange.h"
#include "camp/frame_geometry.h"
#include "camp/frames.h"
#include "camp/transfers.h"

namespace {

constexpr int32_t READ_REQUEST_LENGTH = 24;  // a read request is always 24 characters

// The read itself, storing the words at target (the host's word buffer, or
// the value of its ValueCell). Nothing after the wordCount-th word is
// touched, and nothing at all unless the answer is sound.
int32_t readInto(DriverRequest* request, char* target) {
  WorkArea* work = request->workArea;
  const TransferParams* params = static_cast<const TransferParams*>(request->params);
  // A count above 255 cannot come back in one reply, and a negative one
  // names no words at all: neither is sent.
  if (campWordTransferRefused(params, 0)) return DRV_ERROR;
  const int32_t count = params->wordCount;

  buildReadFrame(work, params->memoryType, params->elementAddress, count);
  uint16_t words[CAMP_MAX_GROUPS];
  const CampTransaction transaction{params->station,
                                    params->memoryType,
                                    params->elementAddress,
                                    READ_REQUEST_LENGTH,
                                    true,
                                    count,
                                    "OrxTIP: Got Err code %s, adr=%.2d%c%.5d",
                                    words};
  const int32_t result = campTransact(work, transaction);
  if (result != DRV_OK) return result;
  // The host's words need not be aligned.
  std::memcpy(target, words, sizeof words[0] * static_cast<size_t>(count));
  return DRV_OK;
}

}  // namespace

// CMD_READ_WORDS: wordCount words from the element on, into the host's
// word buffer at data. DRV_OK; DRV_ERROR for a refused request, a bad
// checksum, an error reply or a reply that does not answer the request;
// DRV_FAIL when no answer came in six attempts.
int32_t readWords(DriverRequest* request) {
  const TransferParams* params = static_cast<const TransferParams*>(request->params);
  return readInto(request, static_cast<char*>(params->data));
}

// CMD_READ_BIT: one word into the ValueCell's value, then, unless bitNumber
// is 255, that bit of it (shifted down and masked, also after a failed
// read). wordCount is left at 1. A request refused before sending (a bit
// number other than 0 to 15 or 255 among them) leaves value alone.
int32_t readBit(DriverRequest* request) {
  TransferParams* params = static_cast<TransferParams*>(request->params);
  params->wordCount = 1;
  const int32_t bit = params->bitNumber;
  if (campBitTransferRefused(params)) return DRV_ERROR;

  char* value = static_cast<char*>(params->data) + offsetof(ValueCell, value);
  const int32_t result = readInto(request, value);
  if (bit != BIT_WHOLE_WORD) {
    uint16_t word;
    std::memcpy(&word, value, sizeof word);
    word = static_cast<uint16_t>((word >> bit) & 1);
    std::memcpy(value, &word, sizeof word);
  }
  return result;
}
