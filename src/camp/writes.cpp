// CMD_WRITE_WORDS and CMD_WRITE_BIT: one CAMP write request per attempt,
// up to six attempts while no reply comes, then the reply's status character
// and its echoed word count. A write reply's checksum is not verified.

#include <cstring>

#include "camp/exchange.h"
#include "camp/frames.h"
#include "core/host_message.h"
#include "core/text_scan.h"
#include "entry/handlers.h"
#include "stations/station_links.h"

namespace {

constexpr int ATTEMPTS = 6;                  // tries while no reply comes
constexpr int32_t MAX_WRITE_WORDS = 255;     // a frame carries at most 255 data groups
constexpr int32_t FIRST_GROUP = 15;          // the echoed count: the first data group
constexpr int32_t ERROR_CODE_POSITION = 23;  // an error reply's code: the third data group

// A write request of count words is 20 + 4 x count characters.
int32_t writeRequestLength(int32_t count) { return 20 + 4 * count; }

}  // namespace

// CMD_WRITE_WORDS. The words are the ValueCell's value and, for a count
// above 1, the 16-bit words that follow it in the host's memory; they all
// travel in one frame of count data groups. DRV_OK when the PLC confirms
// the count; DRV_ERROR for a refused request (a count outside 1 to 255
// among them), an error reply or a wrong or missing echoed count; DRV_FAIL
// when no reply came in six attempts.
int32_t writeWords(DriverRequest* request) {
  WorkArea* work = request->workArea;
  const TransferParams* params = static_cast<const TransferParams*>(request->params);
  if (!campTransferValid(params)) return DRV_ERROR;
  const int32_t count = params->wordCount;
  if (count < 1 || count > MAX_WRITE_WORDS) return DRV_ERROR;

  uint16_t words[MAX_WRITE_WORDS];
  std::memcpy(words, static_cast<const char*>(params->data) + offsetof(ValueCell, value), sizeof words[0] * count);

  const NetSocket socket = work->stationSocket[params->station];
  std::memset(work->replyBuffer, 0, sizeof work->replyBuffer);
  // What the station sent after an earlier command gave up on it would be
  // taken for this reply.
  discardPendingInput(socket);

  bool replied = false;
  for (int attempt = 0; attempt < ATTEMPTS && !replied; ++attempt) {
    if (count == 1) {
      buildWriteFrame(work, params->memoryType, params->elementAddress, words[0]);
    } else {
      buildWriteFrameWords(work, params->memoryType, params->elementAddress, words, count);
    }
    campSend(work, socket, work->requestFrame, writeRequestLength(count));
    replied = campReceive(work, socket) == 1;
  }
  if (!replied) return DRV_FAIL;

  const char* reply = work->replyBuffer;
  if (reply[3] != '0') {
    char code[5] = {};
    std::memcpy(code, reply + ERROR_CODE_POSITION, 4);  // stops at a NUL when printed
    err(MSG_LEVEL_NOTICE, "OrxTIP: Write error code %s, adr=%.2d%c%.5d", code, params->station,
        params->memoryType, params->elementAddress);
    return DRV_ERROR;  // what else the module sent stays queued
  }
  // A reply without an echoed count confirms nothing: it is reported as an
  // echo of 0.
  int32_t echoed = 0;
  if (!scanHexField(reply + FIRST_GROUP, 4, &echoed)) echoed = 0;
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
  if (bit != BIT_WHOLE_WORD && (bit < 0 || bit > 15)) return DRV_ERROR;
  if (!campTransferValid(params)) return DRV_ERROR;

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
