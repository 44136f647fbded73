// CMD_WRITE_WORDS and CMD_WRITE_BIT: one CAMP write request, its answer taken
// by the transaction, and the echoed word count that confirms it. A write
// reply's checksum is not verified.

#include <cstring>

#include "base/host_message.h"
#include "camp/exchange.h"
#include "camp/frame_geometry.h"
#include "camp/frames.h"
#include "camp/transfers.h"

namespace {

// A write request of count words is 20 + 4 x count characters.
int32_t writeRequestLength(int32_t count) { return campFrameLength(count); }

// The count the module says it wrote: the first data group. A reply without
// one (no group, or not four hexadecimal digits there) confirms nothing and
// counts as an echo of 0.
int32_t echoedCount(const char* reply) {
  int32_t groups = 0;
  int32_t echoed = 0;
  if (!campHexDigits(reply + CAMP_COUNT_POSITION, 2, &groups) || groups < 1) return 0;
  if (!campHexDigits(reply + CAMP_FIRST_GROUP, CAMP_GROUP_DIGITS, &echoed)) return 0;
  return echoed;
}

}  // namespace

// CMD_WRITE_WORDS. The words are the ValueCell's value and, for a count
// above 1, the 16-bit words that follow it in the host's memory; they all
// travel in one frame of count data groups. DRV_OK when the PLC confirms
// the count; DRV_ERROR for a refused request (a count outside 1 to 255
// among them), an error reply, a reply that does not answer the request or
// a wrong or missing echoed count; DRV_FAIL when no answer came in six
// attempts.
int32_t writeWords(DriverRequest* request) {
  WorkArea* work = request->workArea;
  const TransferParams* params = static_cast<const TransferParams*>(request->params);
  if (campWordTransferRefused(params, 1)) return DRV_ERROR;
  const int32_t count = params->wordCount;

  uint16_t words[CAMP_MAX_GROUPS];
  std::memcpy(words, static_cast<const char*>(params->data) + offsetof(ValueCell, value), sizeof words[0] * count);
  buildWriteFrameWords(work, params->memoryType, params->elementAddress, words, count);
  const CampTransaction transaction{params->station,
                                    params->memoryType,
                                    params->elementAddress,
                                    writeRequestLength(count),
                                    false,
                                    0,
                                    "OrxTIP: Write error code %s, adr=%.2d%c%.5d",
                                    nullptr};
  const int32_t result = campTransact(work, transaction);
  if (result != DRV_OK) return result;  // after an error reply what else came stays queued

  const int32_t echoed = echoedCount(work->replyBuffer);
  if (echoed != count) {
    err(MSG_LEVEL_NOTICE, "OrxTIP: Write not completed, %d,(%d)", echoed, count);
    return DRV_ERROR;
  }
  return DRV_OK;
}

// CMD_WRITE_BIT: with a bit number 0 to 15, reads the whole word, sets or
// clears that bit as bit 0 of value asks, and writes the word back; with 255
// writes value as the whole word. value and bitNumber are as the host left
// them afterwards, and wordCount is 1. The read's result when it fails (no
// write is sent then), otherwise the write's.
int32_t writeBit(DriverRequest* request) {
  TransferParams* params = static_cast<TransferParams*>(request->params);
  ValueCell* cell = static_cast<ValueCell*>(params->data);
  params->wordCount = 1;
  const int32_t bit = params->bitNumber;
  if (campBitTransferRefused(params)) return DRV_ERROR;

  const uint16_t saved = cell->value;
  if (bit != BIT_WHOLE_WORD) {
    const bool wanted = (saved & 1) != 0;
    params->bitNumber = BIT_WHOLE_WORD;
    const int32_t read = readBit(request);
    params->bitNumber = bit;
    if (read != DRV_OK) {
      cell->value = saved;
      return read;
    }
    const uint16_t mask = static_cast<uint16_t>(1u << bit);
    cell->value = static_cast<uint16_t>(wanted ? cell->value | mask : cell->value & ~mask);
  }
  params->wordCount = 1;
  const int32_t written = writeWords(request);
  cell->value = saved;
  return written;
}
