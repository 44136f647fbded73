// Fuzz target: the reply path. One read or write command, through OrxMain,
// against a peer whose every byte, piece boundary, delay, close and failure
// comes from the input, carried by the in-memory network (net_memory.h).
//
// Input: a 16-byte head, then the peer's script.
//   0      command: 0 read words, 1 read bit, 2 write words, 3 write bit
//   1      station: below 200 a valid one, else a number out of range
//   2      letter: below 224 one of the eight, else the byte itself
//   3-6    element address
//   7      bit number
//   8-9    word count
//   10-11  the value of the host's ValueCell
//   12-13  sends that fail, one bit each
//   14     reply time-out
//   15     bit 0: the station has no link (socket 0)
//   then segments: [kind << 5 | released after this many sends, 31: while
//   the driver waits with a time-out] then, for
//   data (kinds 0 to 4), the length (one byte; kind 4: two, little-endian)
//   and the bytes; kind 5 the peer closes, 6 a receive fails, 7 a wait fails
//
// Checked after each command, besides the sanitizers: the result is 0 to 2;
// the guards around the host's records and the work area hold; the host's
// words, ValueCell and TransferParams are as the command's rules leave them;
// every frame sent is exactly the request the command asks for; the reply
// decision (checksum, status, echoed count, words stored) agrees with an
// independent reading of the reply with the C library's sscanf; the reply
// buffer was written only by receives, never past 1045 characters; every
// message is one the command may report, at most one that ends it, and
// six exchange failures exactly when the result is DRV_FAIL; the command
// took a bounded number of calls and of fake milliseconds.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "entry/driver_api.h"
#include "fuzz_check.h"
#include "net_memory.h"

namespace {

constexpr int ATTEMPTS = 6;
constexpr int32_t MAX_GROUPS = 255;
constexpr size_t HOST_WORDS_LIMIT = 4096;  // largest host buffer made for a count

enum Operation { OP_READ_WORDS, OP_READ_BIT, OP_WRITE_WORDS, OP_WRITE_BIT };

constexpr int32_t COMMANDS[] = {CMD_READ_WORDS, CMD_READ_BIT, CMD_WRITE_WORDS, CMD_WRITE_BIT};

// Station numbers outside 1 to 90, for the bytes from 200 on.
constexpr int32_t BAD_STATIONS[] = {0, -1, 91, 98, 99, 255, 256, -2147483647 - 1, 2147483647, 1000};
constexpr int32_t ODD_TIMEOUTS[] = {0, -1, 1, 99, -2147483647 - 1, 2147483647};
// Bit numbers neither 0 to 15 nor 255, for the bytes from 240 on.
constexpr int32_t BAD_BITS[] = {16, 17, 31, 32, 254, 256, -1, -16, -2147483647 - 1, 2147483647};

struct ByteSource {
  const uint8_t* data;
  size_t size;
  size_t at;
  uint8_t byte() { return at < size ? data[at++] : 0; }
  uint32_t le(int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= static_cast<uint32_t>(byte()) << (8 * i);
    return value;
  }
};

// The memory type codes, as the request frames carry them.
bool memoryCode(int32_t letter, int32_t element, uint32_t* code) {
  static const struct { char letter; uint32_t code; } table[] = {
      {'1', 0x0900}, {'2', 0x0A00}, {'3', 0x0E00}, {'4', 0x0F00},
      {'C', 0x0800}, {'V', 0x0100}, {'X', 0x0600}, {'Y', 0x0700},
  };
  for (const auto& entry : table) {
    if (entry.letter != letter) continue;
    *code = letter == 'V' && element > 0xFFFF ? 0x0101 : entry.code;
    return true;
  }
  return false;
}

// What the driver sends anything for: a station 1 to 90, a letter of the
// table, an address the frame can carry (V reaches one bit further through
// its extended code), a bit 0 to 15 or 255 for the bit commands, a count the
// command can frame.
bool requestValid(Operation op, const TransferParams& p) {
  uint32_t code;
  if (p.station < 1 || p.station > 90 || !memoryCode(p.memoryType, p.elementAddress, &code)) return false;
  const int32_t last = p.memoryType == 'V' ? 0x1FFFF : 0xFFFF;
  if (p.elementAddress < 0 || p.elementAddress > last) return false;
  const bool bitOk = p.bitNumber == 255 || (p.bitNumber >= 0 && p.bitNumber <= 15);
  switch (op) {
    case OP_READ_WORDS: return p.wordCount >= 0 && p.wordCount <= MAX_GROUPS;
    case OP_WRITE_WORDS: return p.wordCount >= 1 && p.wordCount <= MAX_GROUPS;
    case OP_READ_BIT:
    case OP_WRITE_BIT: return bitOk;
  }
  return false;
}

// Every number of a reply is read as the standard conversion reads the text
// from its position: white space before it is skipped and does not count
// toward the width, so a field can reach past its four (or two) places.

// The checksum as the frame rules define it, written apart from the
// driver's: positions 1 to 14, then 4n characters, n as sscanf "%2X" reads
// from position 13.
uint16_t referenceChecksum(const char* text) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  uint32_t sum = 0;
  for (int i = 1; i <= 14; ++i) sum += bytes[i];
  unsigned groups = 0;
  if (std::sscanf(text + 13, "%2X", &groups) != 1) groups = 0;
  const int n = static_cast<int>(groups);
  for (int i = 0; i < 4 * n; ++i) sum += bytes[15 + i];
  return static_cast<uint16_t>(sum);
}

// The request frame the command must send.
void expectedFrame(char* out, size_t size, bool write, const TransferParams& p, const uint16_t* words,
                   int32_t count) {
  uint32_t code = 0;
  memoryCode(p.memoryType, p.elementAddress, &code);
  const unsigned address = static_cast<unsigned>(p.elementAddress) & 0xFFFF;
  int at;
  if (write) {
    at = std::snprintf(out, size, "[0601%.4X%.4X%.2X", code, address, static_cast<unsigned>(count));
    for (int32_t i = 0; i < count; ++i) at += std::snprintf(out + at, size - at, "%.4X", words[i]);
  } else {
    at = std::snprintf(out, size, "[0400%.4X%.4X01%.4X", code, address, static_cast<unsigned>(count) & 0xFFFF);
  }
  std::snprintf(out + at, size - at, "%.4X]", referenceChecksum(out));
}

// The reply's text length, up to the first NUL.
size_t replyLength(const char* reply) { return strnlen(reply, FRAME_CAPACITY); }

// Whether the read accepts the reply's checksum: four hexadecimal digits
// before the last character that match the sum.
bool referenceChecksumMatches(const char* reply) {
  const size_t length = replyLength(reply);
  if (length < 5) return false;
  unsigned received;
  if (std::sscanf(reply + length - 5, "%4X", &received) != 1) return false;
  return static_cast<uint16_t>(received) == referenceChecksum(reply);
}

// Data group i as sscanf "%4X" reads it; false when nothing converts.
bool referenceGroup(const char* reply, int32_t i, uint16_t* word) {
  unsigned value;
  if (std::sscanf(reply + 15 + 4 * i, "%4X", &value) != 1) return false;
  *word = static_cast<uint16_t>(value);
  return true;
}

enum ReadOutcome { READ_ACCEPTED, READ_BAD_CHECKSUM, READ_ERROR_REPLY };

ReadOutcome referenceRead(const char* reply) {
  if (!referenceChecksumMatches(reply)) return READ_BAD_CHECKSUM;
  return reply[3] == '0' ? READ_ACCEPTED : READ_ERROR_REPLY;
}

enum WriteOutcome { WRITE_ACCEPTED, WRITE_ERROR_REPLY, WRITE_NOT_COMPLETED };

WriteOutcome referenceWrite(const char* reply, int32_t count) {
  if (reply[3] != '0') return WRITE_ERROR_REPLY;
  unsigned echoed = 0;
  if (std::sscanf(reply + 15, "%4X", &echoed) != 1) echoed = 0;
  return static_cast<int32_t>(echoed) == count ? WRITE_ACCEPTED : WRITE_NOT_COMPLETED;
}

uint16_t loadWord(const unsigned char* at) {
  uint16_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// Reads the head of the input into the request's fields.
void readHead(ByteSource* in, Operation* op, TransferParams* p, uint16_t* value, uint32_t* failMask,
              int32_t* timeoutMs, bool* noLink) {
  *op = static_cast<Operation>(in->byte() % 4);
  const uint8_t station = in->byte();
  p->station = station < 200 ? 1 + station % 90 : BAD_STATIONS[station % (sizeof BAD_STATIONS / sizeof BAD_STATIONS[0])];
  const uint8_t letter = in->byte();
  p->memoryType = letter < 224 ? "1234CVXY"[letter % 8] : letter;
  const uint32_t element = in->le(4);
  p->elementAddress = (element >> 24) < 0xF0 ? static_cast<int32_t>(element & 0x1FFFF) : static_cast<int32_t>(element);
  const uint8_t bit = in->byte();
  p->bitNumber = bit < 200 ? bit % 16 : bit < 240 ? 255 : BAD_BITS[bit % (sizeof BAD_BITS / sizeof BAD_BITS[0])];
  const uint32_t count = in->le(2);
  p->wordCount = count < 0xE000 ? static_cast<int32_t>(count % 260) : static_cast<int16_t>(count);
  *value = static_cast<uint16_t>(in->le(2));
  *failMask = in->le(2);
  const uint8_t timeout = in->byte();
  *timeoutMs = timeout < 250 ? 100 + 40 * timeout : ODD_TIMEOUTS[timeout % (sizeof ODD_TIMEOUTS / sizeof ODD_TIMEOUTS[0])];
  *noLink = (in->byte() & 1) != 0;
}

// The rest of the input: the peer's script. Control bytes with kind 0 to 3
// carry up to 255 bytes; kind 4 a two-byte length, so that a piece can be a
// whole reply of 255 groups.
void readScript(ByteSource* in) {
  while (in->at < in->size) {
    const uint8_t control = in->byte();
    const int kind = control >> 5;
    const int32_t released = control & 0x1F;
    if (kind >= 5) {
      if (!memoryNetAdd(static_cast<PeerSegmentKind>(kind - 4), released, nullptr, 0)) return;
      continue;
    }
    size_t length = kind == 4 ? in->le(2) : in->byte();
    if (length > in->size - in->at) length = in->size - in->at;
    if (length == 0) continue;  // TCP delivers no empty piece
    if (!memoryNetAdd(PEER_DATA, released, in->data + in->at, static_cast<int32_t>(length))) return;
    in->at += length;
  }
}

bool isExchangeFailure(MessageId kind) { return kind == MSG_NO_RESPONSE || kind == MSG_FAIL_TO_RECV; }
bool endsCommand(MessageId kind) {
  return kind == MSG_ILLEGAL_BCC || kind == MSG_READ_ERROR_CODE || kind == MSG_WRITE_ERROR_CODE ||
         kind == MSG_WRITE_NOT_COMPLETED;
}
bool isReadFrame(const SentFrame& frame) { return std::strncmp(frame.text, "[0400", 5) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteSource in{data, size, 0};
  Operation op;
  TransferParams request{};
  uint16_t value;
  uint32_t failMask;
  int32_t timeoutMs;
  bool noLink;
  readHead(&in, &op, &request, &value, &failMask, &timeoutMs, &noLink);
  const bool valid = requestValid(op, request);

  // The work area: every station linked to a socket number of its own, so
  // that a command using the wrong slot is seen; the frames hold junk.
  GuardedBlock workBlock = guardedAlloc(sizeof(WorkArea), 0);
  WorkArea* work = reinterpret_cast<WorkArea*>(workBlock.data());
  work->replyTimeoutMs = timeoutMs;
  work->active = 1;
  std::memset(work->requestFrame, '?', sizeof work->requestFrame);
  std::memset(work->replyBuffer, 'Z', sizeof work->replyBuffer);
  for (int32_t s = 0; s < STATION_SLOTS; ++s) {
    std::snprintf(work->stationAddress[s], STATION_ADDRESS_CAPACITY, "10.0.%d.%d", s / 256, s % 256);
    work->stationSocket[s] = 1000 + s;
  }
  NetSocket peer = NET_NO_SOCKET;
  if (request.station >= 1 && request.station <= 90) {
    if (noLink) work->stationSocket[request.station] = NET_NO_SOCKET;
    peer = work->stationSocket[request.station];
  }
  WorkArea before;
  std::memcpy(&before, work, sizeof before);

  // The host's data: words for a block read; a ValueCell, followed for a
  // multi-word write by the further words, for the other commands.
  const int32_t count = request.wordCount;
  size_t hostWords = count <= 0 ? 0 : static_cast<size_t>(count) < HOST_WORDS_LIMIT ? count : HOST_WORDS_LIMIT;
  size_t hostBytes = op == OP_READ_WORDS ? 2 * hostWords : 4;
  if (op == OP_WRITE_WORDS && hostWords > 1) hostBytes = 4 + 2 * (hostWords - 1);
  GuardedBlock hostBlock = guardedAlloc(hostBytes, 0xC3);
  unsigned char* host = hostBlock.data();
  if (op != OP_READ_WORDS) {
    const uint16_t head = 0x7E7E;
    std::memcpy(host, &head, 2);
    std::memcpy(host + 2, &value, 2);
    for (size_t i = 2; 2 * i < hostBytes; ++i) {
      const uint16_t word = static_cast<uint16_t>(value + 0x1111 * i);
      std::memcpy(host + 2 * i, &word, 2);
    }
  }
  std::vector<unsigned char> hostBefore(hostBytes + 1);  // never empty: memcmp wants a pointer
  std::memcpy(hostBefore.data(), host, hostBytes);
  request.data = host;

  GuardedBlock paramsBlock = guardedAlloc(sizeof(TransferParams), 0);
  TransferParams* params = reinterpret_cast<TransferParams*>(paramsBlock.data());
  std::memset(request.unused0, 0x11, sizeof request.unused0);
  std::memset(request.unused1, 0x22, sizeof request.unused1);
  std::memset(request.unused2, 0x33, sizeof request.unused2);
  std::memcpy(params, &request, sizeof request);

  memoryNetReset(work, peer);
  memoryNet.sendFailMask = failMask;
  readScript(&in);
  messageLogClear();
  const uint64_t startMs = fakeClockMs;

  DriverRequest call{};
  call.workArea = work;
  call.command = COMMANDS[op];
  call.params = params;
  const int32_t result = OrxMain(&call);

  // ORX_FUZZ_VERBOSE set: one line per input, to see where a seed leads.
  static const bool verbose = std::getenv("ORX_FUZZ_VERBOSE") != nullptr;
  if (verbose) {
    std::fprintf(stderr, "command %d result %d sends %d messages %d:", call.command, result, memoryNet.sends,
                 messageLog.count);
    for (int i = 0; i < messageLog.count && i < MESSAGE_LOG_CAPACITY; ++i) std::fprintf(stderr, " %d", messageLog.kinds[i]);
    std::fprintf(stderr, "\n");
  }

  // The result, the guards, and the parts of the work area the command
  // does not own.
  FUZZ_CHECK(result == DRV_OK || result == DRV_ERROR || result == DRV_FAIL);
  guardedCheck(workBlock);
  guardedCheck(hostBlock);
  guardedCheck(paramsBlock);
  FUZZ_CHECK(std::memcmp(work, &before, offsetof(WorkArea, requestFrame)) == 0);
  FUZZ_CHECK(std::memcmp(work->stationAddress, before.stationAddress, sizeof before.stationAddress) == 0);
  FUZZ_CHECK(std::memcmp(work->stationSocket, before.stationSocket, sizeof before.stationSocket) == 0);
  FUZZ_CHECK(memoryNet.linkCalls == 0);

  // Bounded: two phases of six attempts at most; per phase the discard
  // (64 rounds of a wait and a receive) and a drain after an error reply;
  // per attempt the send, the wait, up to 15 header receives and two more,
  // each at most three calls (a receive of what is there, a wait, a
  // receive), and a drain. Each attempt's wait and the rest of the reply
  // take a time-out each.
  FUZZ_CHECK(memoryNet.calls <= 2 * (2 * 64 + 2 + ATTEMPTS * (2 + 17 * 3 + 2)));
  const uint64_t timeoutSpan = timeoutMs > 0 ? static_cast<uint64_t>(timeoutMs) : 0;
  FUZZ_CHECK(fakeClockMs - startMs <= 2 * ATTEMPTS * (2 * timeoutSpan + 2) + 10);

  // TransferParams: the word commands change nothing; the bit commands
  // leave wordCount at 1 and everything else as it was.
  TransferParams expectedParams = request;
  if (op == OP_READ_BIT || op == OP_WRITE_BIT) expectedParams.wordCount = 1;
  FUZZ_CHECK(std::memcmp(params, &expectedParams, sizeof expectedParams) == 0);

  // Messages: only the command's own, and no message at all for a request
  // refused before sending.
  const bool reads = op == OP_READ_WORDS || op == OP_READ_BIT || op == OP_WRITE_BIT;
  const bool writes = op == OP_WRITE_WORDS || op == OP_WRITE_BIT;
  FUZZ_CHECK(messageLog.count <= MESSAGE_LOG_CAPACITY);
  int exchangeFailures = 0;
  int endings = 0;
  for (int i = 0; i < messageLog.count; ++i) {
    const MessageId kind = messageLog.kinds[i];
    const bool readMessage = kind == MSG_ILLEGAL_BCC || kind == MSG_READ_ERROR_CODE;
    const bool writeMessage = kind == MSG_WRITE_ERROR_CODE || kind == MSG_WRITE_NOT_COMPLETED;
    FUZZ_CHECK(isExchangeFailure(kind) || kind == MSG_FAIL_TO_SEND || (readMessage && reads) ||
               (writeMessage && writes));
    exchangeFailures += isExchangeFailure(kind);
    if (endsCommand(kind)) {
      ++endings;
      FUZZ_CHECK(i == messageLog.count - 1);
    }
  }
  FUZZ_CHECK(endings <= 1);

  if (!valid) {
    FUZZ_CHECK(result == DRV_ERROR);
    FUZZ_CHECK(memoryNet.calls == 0 && messageLog.count == 0);
    FUZZ_CHECK(std::memcmp(host, hostBefore.data(), hostBytes) == 0);
  } else {
    FUZZ_CHECK(memoryNet.sends >= 1 && memoryNet.sends <= 2 * ATTEMPTS);
    int failedSends = 0;
    for (int i = 0; i < memoryNet.sends; ++i) failedSends += memoryNet.sent[i].failed;
    FUZZ_CHECK(messageLogCount(MSG_FAIL_TO_SEND) == failedSends);
    if (result == DRV_FAIL) FUZZ_CHECK(endings == 0);
    if (result == DRV_OK) FUZZ_CHECK(endings == 0);
    if (result == DRV_ERROR) FUZZ_CHECK(endings == 1);
    // The reply buffer holds what the receives stored and nothing else:
    // never beyond 1045 characters, cleared before the first attempt.
    FUZZ_CHECK(std::memcmp(work->replyBuffer, memoryNet.shadowReply, sizeof memoryNet.shadowReply) == 0);

    // The frames: all reads before all writes, each one exactly the request.
    const uint16_t valueBefore = op == OP_READ_WORDS ? 0 : loadWord(hostBefore.data() + 2);
    int readFrames = 0;
    int writeFrames = 0;
    for (int i = 0; i < memoryNet.sends; ++i) {
      const SentFrame& frame = memoryNet.sent[i];
      char expected[FRAME_CAPACITY + 1];
      if (isReadFrame(frame)) {
        FUZZ_CHECK(reads && writeFrames == 0);
        ++readFrames;
        expectedFrame(expected, sizeof expected, false, expectedParams, nullptr, op == OP_READ_WORDS ? count : 1);
      } else {
        FUZZ_CHECK(writes);
        ++writeFrames;
        uint16_t words[MAX_GROUPS];
        const int32_t n = op == OP_WRITE_WORDS ? count : 1;
        for (int32_t w = 0; w < n; ++w) words[w] = loadWord(hostBefore.data() + 2 + 2 * w);
        if (op == OP_WRITE_BIT && request.bitNumber != 255) {
          // The word read, with the one bit as the host asked: the word is
          // taken from the read's reply as the reference reads it.
          uint16_t word = valueBefore;
          referenceGroup(memoryNet.previousPhaseReply, 0, &word);
          const uint16_t mask = static_cast<uint16_t>(1u << request.bitNumber);
          words[0] = static_cast<uint16_t>((valueBefore & 1) ? word | mask : word & ~mask);
        }
        expectedFrame(expected, sizeof expected, true, expectedParams, words, n);
      }
      FUZZ_CHECK(frame.length == static_cast<int32_t>(std::strlen(expected)));
      FUZZ_CHECK(std::strcmp(frame.text, expected) == 0);
    }
    FUZZ_CHECK(readFrames <= ATTEMPTS && writeFrames <= ATTEMPTS);
    // One message per attempt that got no reply; a phase given up on made
    // all six attempts; a read phase followed by writes had its reply.
    const int phases = (readFrames > 0) + (writeFrames > 0);
    const int replied = phases - (result == DRV_FAIL ? 1 : 0);
    FUZZ_CHECK(exchangeFailures == memoryNet.sends - replied);
    if (result == DRV_FAIL) FUZZ_CHECK((writeFrames > 0 ? writeFrames : readFrames) == ATTEMPTS);
    if (op == OP_WRITE_BIT) FUZZ_CHECK((request.bitNumber == 255) == (readFrames == 0));

    // The decision, against the reference reading of the reply.
    const char* reply = work->replyBuffer;
    if (result != DRV_FAIL) {
      if (writeFrames > 0) {
        const WriteOutcome outcome = referenceWrite(reply, op == OP_WRITE_WORDS ? count : 1);
        FUZZ_CHECK((result == DRV_OK) == (outcome == WRITE_ACCEPTED));
        if (outcome == WRITE_ERROR_REPLY) FUZZ_CHECK(messageLogCount(MSG_WRITE_ERROR_CODE) == 1);
        if (outcome == WRITE_NOT_COMPLETED) FUZZ_CHECK(messageLogCount(MSG_WRITE_NOT_COMPLETED) == 1);
      } else {
        const ReadOutcome outcome = referenceRead(reply);
        FUZZ_CHECK(op != OP_WRITE_BIT || outcome != READ_ACCEPTED);  // an accepted read goes on to write
        FUZZ_CHECK((result == DRV_OK) == (outcome == READ_ACCEPTED));
        if (outcome == READ_BAD_CHECKSUM) FUZZ_CHECK(messageLogCount(MSG_ILLEGAL_BCC) == 1);
        if (outcome == READ_ERROR_REPLY) FUZZ_CHECK(messageLogCount(MSG_READ_ERROR_CODE) == 1);
      }
    }

    // The host's data.
    switch (op) {
      case OP_READ_WORDS:
        for (int32_t i = 0; i < count; ++i) {
          uint16_t expected = loadWord(hostBefore.data() + 2 * i);
          if (result == DRV_OK) referenceGroup(reply, i, &expected);
          FUZZ_CHECK(loadWord(host + 2 * i) == expected);
        }
        break;
      case OP_READ_BIT: {
        FUZZ_CHECK(loadWord(host) == 0x7E7E);
        uint16_t expected = valueBefore;
        if (result == DRV_OK) referenceGroup(reply, 0, &expected);
        if (request.bitNumber != 255) expected = static_cast<uint16_t>((expected >> request.bitNumber) & 1);
        FUZZ_CHECK(loadWord(host + 2) == expected);
        break;
      }
      case OP_WRITE_WORDS:
      case OP_WRITE_BIT:
        FUZZ_CHECK(std::memcmp(host, hostBefore.data(), hostBytes) == 0);
        break;
    }
  }

  guardedCheckAndFree(&paramsBlock);
  guardedCheckAndFree(&hostBlock);
  guardedCheckAndFree(&workBlock);
  return 0;
}
