// CMD_READ_WORDS and CMD_READ_BIT: one CAMP read request per attempt, up to
// six attempts while no reply comes, then the reply's checksum, its status
// character and its data groups, in that order.

#include <cstring>

#include "camp/exchange.h"
#include "camp/frames.h"
#include "core/host_message.h"
#include "core/text_scan.h"
#include "entry/handlers.h"
#include "stations/station_links.h"

namespace {

constexpr int ATTEMPTS = 6;                 // tries while no reply comes
constexpr int32_t READ_REQUEST_LENGTH = 24; // a read request is always 24 characters
constexpr int32_t MAX_READ_WORDS = 255;     // one reply carries at most 255 data groups
constexpr int32_t FIRST_GROUP = 15;         // data groups start after the header
constexpr int32_t ERROR_CODE_POSITION = 23; // an error reply's code: the third data group
constexpr int32_t CHECKSUM_FROM_END = 5;    // four digits and the closing bracket

// The reply text's length: up to its first NUL, inside the buffer. (The C
// library's memchr looks at many characters a step; a loop of our own cost
// as much as the rest of the checksum test.)
int32_t replyLength(const char* reply) {
  const void* end = std::memchr(reply, '\0', FRAME_CAPACITY);
  return end == nullptr ? FRAME_CAPACITY : static_cast<int32_t>(static_cast<const char*>(end) - reply);
}

// The checksum just before the closing character, compared with the one
// computed over the reply. A reply too short to hold one, or without a
// hexadecimal digit there, counts as a mismatch.
bool checksumMatches(const char* reply) {
  const int32_t length = replyLength(reply);
  if (length < CHECKSUM_FROM_END) return false;
  int32_t received;
  if (!scanHexField(reply + length - CHECKSUM_FROM_END, 4, &received)) return false;
  return static_cast<uint16_t>(received) == campChecksum(reply);
}

// The read itself, storing the words at target (the host's word buffer, or
// the value of its ValueCell). Nothing after the wordCount-th word is
// touched, and nothing at all unless the reply is sound.
int32_t readInto(DriverRequest* request, char* target) {
  WorkArea* work = request->workArea;
  const TransferParams* params = static_cast<const TransferParams*>(request->params);
  if (!campTransferValid(params)) return DRV_ERROR;
  // A count above 255 cannot come back in one reply, and a negative one
  // names no words at all: neither is sent.
  const int32_t count = params->wordCount;
  if (count < 0 || count > MAX_READ_WORDS) return DRV_ERROR;

  const NetSocket socket = work->stationSocket[params->station];
  std::memset(work->replyBuffer, 0, sizeof work->replyBuffer);
  // What the station sent after an earlier command gave up on it would be
  // taken for this reply.
  discardPendingInput(socket);

  bool replied = false;
  for (int attempt = 0; attempt < ATTEMPTS && !replied; ++attempt) {
    buildReadFrame(work, params->memoryType, params->elementAddress, count);
    campSend(work, socket, work->requestFrame, READ_REQUEST_LENGTH);
    replied = campReceive(work, socket) == 1;
  }
  if (!replied) return DRV_FAIL;

  const char* reply = work->replyBuffer;
  if (!checksumMatches(reply)) {
    err(MSG_LEVEL_NOTICE, "OrxTIP: Got Illegal BCC");
    return DRV_ERROR;
  }
  if (reply[3] != '0') {
    char code[5] = {};
    std::memcpy(code, reply + ERROR_CODE_POSITION, 4);  // stops at a NUL when printed
    err(MSG_LEVEL_NOTICE, "OrxTIP: Got Err code %s, adr=%.2d%c%.5d", code, params->station, params->memoryType,
        params->elementAddress);
    drainSocket(socket);
    return DRV_ERROR;
  }
  for (int32_t i = 0; i < count; ++i) {
    int32_t word;
    // A group without any hexadecimal digit leaves its word as it was.
    if (!scanHexField(reply + FIRST_GROUP + 4 * i, 4, &word)) continue;
    const uint16_t value = static_cast<uint16_t>(word);
    std::memcpy(target + 2 * i, &value, sizeof value);  // the host's words need not be aligned
  }
  return DRV_OK;
}

}  // namespace

// CMD_READ_WORDS: wordCount words from the element on, into the host's
// word buffer at data. DRV_OK; DRV_ERROR for a refused request, a bad
// checksum or an error reply; DRV_FAIL when no reply came in six attempts.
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
  if (bit != BIT_WHOLE_WORD && (bit < 0 || bit > 15)) return DRV_ERROR;
  if (!campTransferValid(params)) return DRV_ERROR;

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
