// Fuzz target: the reply path. One to three read or write commands in a row,
// through OrxMain, on one station's link, against a peer whose every byte,
// piece boundary, delay, close and failure comes from the input, carried by
// the in-memory network (net_memory.h). Late replies between commands are
// the point: the driver promises that a value reported with DRV_OK is the
// answer to its own request, and that a call ends within its bound.
//
// Input: a 7-byte head, 11 bytes per command, then the peer's script.
//   0      bits 0-1: commands (0 and 3 one, 1 two, 2 three); bits 2-3: the
//          station's slot: 0 the driver's link, 1 socket 0, 2 a socket the
//          driver never made, 3 a socket other than the one it made there
//   1      station: below 200 a valid one, else a number out of range
//   2      reply time-out
//   3-6    sends that fail, one bit each (the run's k-th send)
//   per command:
//   0      bits 0-1 command: 0 read words, 1 read bit, 2 write words, 3 write
//          bit; bit 2: the link is made anew before it
//   1      letter: below 224 one of the eight, else the byte itself
//   2-5    element address
//   6      bit number
//   7-8    word count
//   9-10   the value of the host's ValueCell
//   then segments: a control byte [kind << 5 | released after this many
//   sends, 31: while the driver waits with a time-out], then for
//     kind 0      data: a length byte and the bytes
//     kind 3      data: a two-byte length (little-endian) and the bytes
//     kind 1      an answer the peer makes from a request: [param][value]
//     kind 2      the same, then a byte: at most 1 + byte % 32 per receive
//     kind 4      the same as 1, to a request 8 further back
//     kind 5      the peer closes; 6 a receive fails; 7 a wait fails
//   An answer's param: bits 0-2 which request (0: the last one the peer has
//   received on the current link when the segment becomes available, 1 the
//   one before, ...), bit 3 without echo (type and echo "00"), bits 4-7 the
//   variation (see makeAnswer); its value byte varies the data, the damage
//   or the cut.
//
// The peer answers as a module does: in order, each request at most once,
// a request passed over being one it dropped. An answer named for a request
// already answered (or passed over) goes to the oldest one still unanswered;
// with none left it is a duplicate, made for no request. So the harness
// knows whose answer every frame it made is, and what a frame of the raw
// data segments is not. A sent request that failed never reaches it; a link
// made anew starts a new stream of requests.
//
// Checked after the run, besides the sanitizers (one function each, see
// "Properties"), from what the peer made and what the driver did, not from a
// copy of the driver's rules:
//  - the result is 0 to 2; the guards around the host's records and the work
//    area hold; the parts of the work area and TransferParams the command
//    does not own are as they were;
//  - a refused request, or a slot without the driver's link, makes no call
//    and says why;
//  - every frame sent is exactly the command's request (a read: the same
//    request, possibly with a larger word count), at most six per request;
//  - on DRV_OK the words stored are the data groups of the frame the driver
//    took (its place in the stream read off the link's record), received
//    during the command, status 0, of its operation, a read's with a sound
//    checksum and the groups its request asked; and that frame is one the
//    peer made as the answer to a request of this command. Where the peer
//    did not keep to what a module does before it (a frame it did not make
//    as an answer, or made wrong, that looks like a reply to a request; a
//    module that both echoes and does not), at least: begun after the
//    command's first request went out, echoing it or "00000000". A write's
//    DRV_OK likewise, its count confirmed; a bit write's word written is the
//    word of such an answer to its own read, with the one bit as asked;
//  - on any other result the host's words are untouched (but for the bit
//    read's mask);
//  - the fake time of a call stays within CAMP_CALL_BOUND_TIMEOUTS reply
//    time-outs per transaction (two for a bit write) and a millisecond or
//    two; its network calls within a count of what it received and sent;
//  - every message is one of the driver's formats, at its level
//    (fuzz_check.cpp's err).

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "camp/exchange.h"
#include "camp/link.h"
#include "entry/driver_api.h"
#include "fuzz_check.h"
#include "net_memory.h"

namespace {

constexpr int ATTEMPTS = 6;  // requests sent per transaction, at most
constexpr int MAX_COMMANDS = 3;
constexpr int32_t MAX_GROUPS = 255;
constexpr uint64_t BOUND_MARGIN_MS = 2;    // per transaction: a drain's wait rounded up, and rounding
constexpr size_t SCRIPT_LIMIT = 65536;     // input bytes read as script, at most
constexpr size_t HOST_WORDS_LIMIT = 4096;  // largest host buffer made for a count
constexpr uint64_t CLOCK_START_MS = 1000;
const std::string NO_ECHO = "00000000";
const std::string NO_REQUEST = "[040001000064010001XXXX]";  // what the peer answers before any request came

enum Operation { OP_READ_WORDS, OP_READ_BIT, OP_WRITE_WORDS, OP_WRITE_BIT };
enum LinkMode { LINK_OURS, LINK_NONE, LINK_UNKNOWN, LINK_OTHER_SOCKET };

constexpr int32_t COMMANDS[] = {CMD_READ_WORDS, CMD_READ_BIT, CMD_WRITE_WORDS, CMD_WRITE_BIT};

// Station numbers outside 1 to 90, for the bytes from 200 on.
constexpr int32_t BAD_STATIONS[] = {0, -1, 91, 98, 99, 255, 256, -2147483647 - 1, 2147483647, 1000};
constexpr int32_t ODD_TIMEOUTS[] = {0, -1, 1, 99, -2147483647 - 1, 2147483647};
// Bit numbers neither 0 to 15 nor 255, for the bytes from 240 on.
constexpr int32_t BAD_BITS[] = {16, 17, 31, 32, 254, 256, -1, -16, -2147483647 - 1, 2147483647};

template <typename T, size_t N>
T pick(const T (&table)[N], unsigned index) {
  return table[index % N];
}

// --- Input ------------------------------------------------------------------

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

struct CommandInput {
  Operation op;
  bool relink;             // the link is made anew before the command
  TransferParams request;  // data filled in at run time
  uint16_t value;
};

struct RunInput {
  int commands;
  LinkMode mode;
  int32_t timeoutMs;
  uint64_t failMask;
  CommandInput command[MAX_COMMANDS];
};

void readHead(ByteSource* in, RunInput* run) {
  const uint8_t flags = in->byte();
  run->commands = (flags & 3) == 3 ? 1 : (flags & 3) + 1;
  run->mode = static_cast<LinkMode>((flags >> 2) & 3);
  const uint8_t station = in->byte();
  const int32_t stationNumber = station < 200 ? 1 + station % 90 : pick(BAD_STATIONS, station);
  const uint8_t timeout = in->byte();
  run->timeoutMs = timeout < 250 ? 100 + 40 * timeout : pick(ODD_TIMEOUTS, timeout);
  run->failMask = in->le(4);
  for (int c = 0; c < run->commands; ++c) {
    CommandInput& command = run->command[c];
    const uint8_t op = in->byte();
    command.op = static_cast<Operation>(op & 3);
    command.relink = (op & 4) != 0;
    TransferParams& p = command.request;
    p = TransferParams{};
    p.station = stationNumber;
    const uint8_t letter = in->byte();
    p.memoryType = letter < 224 ? "1234CVXY"[letter % 8] : letter;
    const uint32_t element = in->le(4);
    p.elementAddress = (element >> 24) < 0xF0 ? static_cast<int32_t>(element & 0x1FFFF) : static_cast<int32_t>(element);
    const uint8_t bit = in->byte();
    p.bitNumber = bit < 200 ? bit % 16 : bit < 240 ? 255 : pick(BAD_BITS, bit);
    const uint32_t count = in->le(2);
    p.wordCount = count < 0xE000 ? static_cast<int32_t>(count % 260) : static_cast<int16_t>(count);
    command.value = static_cast<uint16_t>(in->le(2));
  }
}

// The rest of the input: the peer's script.
void readScript(ByteSource* in) {
  if (in->size - in->at > SCRIPT_LIMIT) in->size = in->at + SCRIPT_LIMIT;
  while (in->at < in->size) {
    const uint8_t control = in->byte();
    const int kind = control >> 5;
    const int32_t released = control & 0x1F;
    bool added = true;
    switch (kind) {
      case 1:
      case 2:
      case 4: {
        const uint8_t param = in->byte();
        const uint8_t value = in->byte();
        added = memoryNetAddAnswer(released, param, value);
        PeerSegment& segment = memoryNet.segments[memoryNet.segmentCount - 1];
        if (added && kind == 2) segment.pieceLimit = 1 + in->byte() % 32;
        if (added && kind == 4) segment.answerOlder = true;
        break;
      }
      case 5:
        added = memoryNetAdd(PEER_CLOSE, released, nullptr, 0);
        break;
      case 6:
        added = memoryNetAdd(PEER_RECV_ERROR, released, nullptr, 0);
        break;
      case 7:
        added = memoryNetAdd(PEER_WAIT_ERROR, released, nullptr, 0);
        break;
      default: {
        size_t length = kind == 3 ? in->le(2) : in->byte();
        if (length > in->size - in->at) length = in->size - in->at;
        if (length == 0) continue;  // TCP delivers no empty piece
        added = memoryNetAdd(PEER_DATA, released, in->data + in->at, static_cast<int32_t>(length));
        in->at += length;
      }
    }
    if (!added) return;
  }
}

// --- Frames --------------------------------------------------------------------

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Exactly width hexadecimal digits at text[at]: no blank, sign or prefix.
bool hexField(const std::string& text, size_t at, size_t width, int32_t* value) {
  if (at + width > text.size()) return false;
  int32_t result = 0;
  for (size_t i = 0; i < width; ++i) {
    const int digit = hexValue(text[at + i]);
    if (digit < 0) return false;
    result = result * 16 + digit;
  }
  *value = result;
  return true;
}

// The low digits of value, upper-case hexadecimal.
std::string hex(uint32_t value, int digits) {
  std::string text(static_cast<size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4) text[static_cast<size_t>(i)] = "0123456789ABCDEF"[value & 15];
  return text;
}

int32_t groupsOf(const std::string& frame) {
  int32_t n = 0;
  hexField(frame, 13, 2, &n);
  return n;
}

// The character sum of positions 1 to 14 and of the data groups.
uint16_t frameSum(const std::string& frame) {
  uint32_t sum = 0;
  const size_t end = 15 + 4 * static_cast<size_t>(groupsOf(frame));
  for (size_t i = 1; i < end && i < frame.size(); ++i) sum += static_cast<unsigned char>(frame[i]);
  return static_cast<uint16_t>(sum);
}

bool checksumHolds(const std::string& frame) {
  int32_t written;
  return frame.size() >= 20 && hexField(frame, frame.size() - 5, 4, &written) && written == frameSum(frame);
}

// The length of the whole frame that begins at text (have characters
// there), or 0: "[", 14 header characters with n at 13-14 as two hexadecimal
// digits, 4n more, four of checksum and "]" at 19 + 4n, and no bracket in
// between. The grammar only: frames cannot overlap, so every whole frame of
// a stream is found by trying each "[".
size_t wholeFrameAt(const char* text, size_t have) {
  if (have < 20 || text[0] != '[') return 0;
  const int high = hexValue(text[13]);
  const int low = hexValue(text[14]);
  if (high < 0 || low < 0) return 0;
  const size_t length = 20 + 4 * static_cast<size_t>(high * 16 + low);
  if (length > have || text[length - 1] != ']') return 0;
  for (size_t i = 1; i + 1 < length; ++i) {
    if (text[i] == '[' || text[i] == ']') return 0;
  }
  return length;
}

std::string echoOf(const std::string& frame) { return frame.substr(5, 8); }
std::string typeOf(const std::string& frame) { return frame.substr(1, 2); }
bool isReadRequest(const std::string& request) { return request.compare(0, 5, "[0400") == 0; }

// A reply's type names the other operation: 07 for a read, 05 for a write.
bool namesOtherOperation(const std::string& frame, bool isRead) { return typeOf(frame) == (isRead ? "07" : "05"); }

// The words a read request asks for, or a write request carries.
int32_t countOf(const std::string& request) {
  int32_t n = 0;
  if (isReadRequest(request)) {
    hexField(request, 15, 4, &n);
  } else {
    hexField(request, 13, 2, &n);
  }
  return n;
}

int32_t groupAt(const std::string& frame, int32_t i) {
  int32_t word = -1;
  if (!hexField(frame, 15 + 4 * static_cast<size_t>(i), 4, &word)) return -1;
  return word;
}

// --- The requests ------------------------------------------------------------------

bool memoryCode(int32_t letter, int32_t element, uint32_t* code) {
  static const struct {
    char letter;
    uint32_t code;
  } table[] = {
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

// Why the command may send nothing (the documented ranges), or null.
const char* refusalOf(Operation op, const TransferParams& p) {
  uint32_t code;
  if (p.station < 1 || p.station > 90) return "station outside 1 to 90";
  if (!memoryCode(p.memoryType, p.elementAddress, &code)) return "memory type not known";
  const int32_t last = p.memoryType == 'V' ? 0x1FFFF : 0xFFFF;
  if (p.elementAddress < 0 || p.elementAddress > last) return "element beyond what a request can name";
  const bool bitOk = p.bitNumber == 255 || (p.bitNumber >= 0 && p.bitNumber <= 15);
  switch (op) {
    case OP_READ_WORDS:
      return p.wordCount >= 0 && p.wordCount <= MAX_GROUPS ? nullptr : "word count outside 0 to 255";
    case OP_WRITE_WORDS:
      return p.wordCount >= 1 && p.wordCount <= MAX_GROUPS ? nullptr : "word count outside 1 to 255";
    case OP_READ_BIT:
    case OP_WRITE_BIT:
      return bitOk ? nullptr : "bit number outside 0 to 15";
  }
  return nullptr;
}

std::string withSum(const std::string& frame) { return frame + hex(frameSum(frame), 4) + "]"; }

std::string readRequest(const TransferParams& p, int32_t count) {
  uint32_t code = 0;
  memoryCode(p.memoryType, p.elementAddress, &code);
  return withSum("[0400" + hex(code, 4) + hex(static_cast<uint32_t>(p.elementAddress) & 0xFFFF, 4) + "01" +
                 hex(static_cast<uint32_t>(count) & 0xFFFF, 4));
}

std::string writeRequest(const TransferParams& p, const std::vector<uint16_t>& words) {
  uint32_t code = 0;
  memoryCode(p.memoryType, p.elementAddress, &code);
  std::string frame = "[0601" + hex(code, 4) + hex(static_cast<uint32_t>(p.elementAddress) & 0xFFFF, 4) +
                      hex(static_cast<uint32_t>(words.size()), 2);
  for (uint16_t word : words) frame += hex(word, 4);
  return withSum(frame);
}

std::string address(const TransferParams& p) {
  char text[48];
  const int letter = p.memoryType > 0x20 && p.memoryType < 0x7F ? p.memoryType : '?';  // as messages print it
  std::snprintf(text, sizeof text, "adr=%.2d%c%.5d", p.station, letter, p.elementAddress);
  return text;
}

// --- The peer ------------------------------------------------------------------------

// A link as the peer and the checks see it: from its making on, the
// requests it carried and the characters it brought.
struct LinkSpan {
  int32_t firstSend;    // the first send on it
  int32_t firstEvent;   // its first event in memoryNet.events
  int32_t streamStart;  // where its characters begin in memoryNet.stream
};

// A frame the peer made, where it lies in its segment, and whose answer it
// is: the send it answers, or -1 (made for no request, or a duplicate).
struct MadeFrame {
  int32_t segment;
  int32_t offset;
  int32_t length;
  int32_t owner;
};

struct Peer {
  std::vector<LinkSpan> links;  // the first, then one per link made anew
  int32_t lastAnswered;         // the last send answered (or passed over) on the current link
  std::vector<MadeFrame> made;
};

Peer peer;

// The requests the peer has received on the current link, oldest first.
std::vector<int32_t> requestsHeard() {
  std::vector<int32_t> heard;
  const int32_t sends = memoryNet.sends < PEER_MAX_SENDS ? memoryNet.sends : PEER_MAX_SENDS;
  for (int32_t i = peer.links.back().firstSend; i < sends; ++i) {
    if (!memoryNet.sent[i].failed) heard.push_back(i);
  }
  return heard;
}

// Variations of an answer (param bits 4-7).
enum Variation {
  V_SOUND,       // the answer a module gives
  V_PAIR,        // the answer to the request before, then this one, in one piece
  V_WRONG_TYPE,  // the other operation's type
  V_ERROR,       // status 1 to 9 and an error code
  V_GROUPS_OFF,  // 1 to 4 data groups more or fewer, checksum right
  V_GROUP_CHAR,  // one character of the data groups replaced
  V_BAD_CHECKSUM,
  V_OTHER_ELEMENT,  // echoes a later element
  V_FLIP,           // one character anywhere changed in its lowest bit
  V_HEAD,           // only the first part
  V_TAIL,           // only the rest
  V_TYPE_OF,        // a type from a table
  V_JUNK,           // something before and after it
  V_WRITE_COUNT,    // a write's echoed count off by 1 to 3; a read's other data
  V_LOWER,          // data groups in lower case, checksum right
  V_NO_GROUPS,      // n 0, checksum right
};

std::string reply(const std::string& type, char status, const std::string& echo, const std::vector<uint16_t>& words) {
  std::string frame = "[" + type + status + "0" + echo + hex(static_cast<uint32_t>(words.size()) & 0xFF, 2);
  for (uint16_t word : words) frame += hex(word, 4);
  return withSum(frame);
}

// The sound answer to a request (a sent request's text, or NO_REQUEST). A
// read's data tell the requests apart: they mix in the send's number.
std::string soundAnswer(const std::string& request, int32_t send, bool noEcho, uint8_t value, int32_t delta) {
  const bool isRead = isReadRequest(request);
  const std::string echo = noEcho || request.size() < 13 ? NO_ECHO : request.substr(5, 8);
  const std::string type = noEcho ? "00" : isRead ? "05" : "07";
  const uint16_t mix = static_cast<uint16_t>(0x0B0D * (send + 1));
  int32_t count = 1;
  std::vector<uint16_t> words;
  if (isRead) {
    if (!hexField(request, 15, 4, &count) || count > MAX_GROUPS) count = 1;
    count += delta;
    if (count < 0) count = 0;
    if (count > MAX_GROUPS) count = MAX_GROUPS;
    for (int32_t i = 0; i < count; ++i) {
      words.push_back(static_cast<uint16_t>(((value << 8 | (i & 0xFF)) ^ (i * 0x1357)) ^ mix));
    }
  } else {
    int32_t n = 1;
    if (!hexField(request, 13, 2, &n)) n = 1;
    const int32_t groups = 1 + delta < 0 ? 0 : 1 + delta;
    for (int32_t i = 0; i < groups; ++i) words.push_back(static_cast<uint16_t>(i == 0 ? n : 0));
  }
  return reply(type, '0', echo, words);
}

std::string requestText(int32_t send) { return send >= 0 ? std::string(memoryNet.sent[send].text) : NO_REQUEST; }

// One answer, varied (the variation's damage applied to the sound answer).
std::string variedAnswer(Variation variation, const std::string& request, int32_t send, bool noEcho, uint8_t v) {
  const bool isRead = isReadRequest(request);
  std::string text = soundAnswer(request, send, noEcho, v, 0);
  const size_t length = text.size();
  switch (variation) {
    case V_SOUND:
    case V_PAIR:
    case V_JUNK:
      break;
    case V_WRONG_TYPE:
      text.replace(1, 2, isRead ? "07" : "05");
      text = withSum(text.substr(0, length - 5));
      break;
    case V_ERROR: {
      std::vector<uint16_t> words = {0, 0, static_cast<uint16_t>(v * 0x0101 + 0x31)};
      text = reply(text.substr(1, 2), static_cast<char>('1' + v % 9), echoOf(text), words);
      break;
    }
    case V_GROUPS_OFF: {
      const int32_t delta = (v & 0x80) ? -(1 + v % 4) : 1 + v % 4;
      text = soundAnswer(request, send, noEcho, v, delta);
      break;
    }
    case V_GROUP_CHAR: {
      static const char replacements[] = {' ', '+', '-', 'x', 'g', 'G', '\0', '\x7f'};
      const size_t digits = length - 20;
      if (digits > 0) text[15 + (v / 8) % digits] = replacements[v % 8];
      text = withSum(text.substr(0, length - 5));
      break;
    }
    case V_BAD_CHECKSUM:
      text.replace(length - 5, 4, hex(static_cast<uint16_t>(frameSum(text) + 1 + v), 4));
      break;
    case V_OTHER_ELEMENT: {
      int32_t element = 0;
      if (!noEcho && hexField(text, 9, 4, &element))
        text.replace(9, 4, hex(static_cast<uint32_t>(element + 1 + v % 16), 4));
      text = withSum(text.substr(0, length - 5));
      break;
    }
    case V_FLIP:
      text[(v * length) / 256] ^= 1;
      break;
    case V_HEAD:
      text = text.substr(0, 1 + v % (length - 1));
      break;
    case V_TAIL:
      text = text.substr(1 + v % (length - 1));
      break;
    case V_TYPE_OF: {
      static const char* const types[] = {"00", "04", "06", "05", "07", "0 ", "FF", "5A"};
      text.replace(1, 2, pick(types, v));
      text = withSum(text.substr(0, length - 5));
      break;
    }
    case V_WRITE_COUNT:
      if (isRead) {
        text = soundAnswer(request, send, noEcho, static_cast<uint8_t>(v ^ 0x5A), 0);
      } else {
        int32_t count = 0;
        hexField(text, 15, 4, &count);
        text.replace(15, 4, hex(static_cast<uint32_t>(count + 1 + v % 3), 4));
        text = withSum(text.substr(0, length - 5));
      }
      break;
    case V_LOWER:
      for (size_t i = 15; i + 5 < length; ++i)
        text[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
      text = withSum(text.substr(0, length - 5));
      break;
    case V_NO_GROUPS:
      text = reply(text.substr(1, 2), '0', echoOf(text), {});
      break;
  }
  return text;
}

// Makes an answer segment's bytes from the requests heard so far, and notes
// each frame made and whose answer it is.
int32_t makeAnswer(PeerSegment* segment, unsigned char* out, int32_t capacity) {
  const int32_t segmentIndex = static_cast<int32_t>(segment - memoryNet.segments);
  const int back = (segment->answerParam & 7) + (segment->answerOlder ? 8 : 0);
  const bool noEcho = (segment->answerParam & 8) != 0;
  const Variation variation = static_cast<Variation>(segment->answerParam >> 4);
  const uint8_t v = segment->answerValue;

  // The request named, and the one answered: in order, once each.
  const std::vector<int32_t> heard = requestsHeard();
  const size_t size = heard.size();
  const int32_t named = size == 0 ? -1 : heard[size - 1 - (static_cast<size_t>(back) < size ? back : size - 1)];
  int32_t owner = named > peer.lastAnswered ? named : -1;
  for (size_t i = 0; i < size && owner < 0; ++i) {
    if (heard[i] > peer.lastAnswered) owner = heard[i];
  }
  const int32_t from = owner >= 0 ? owner : named;
  // A pair: the answer to the request before it, when that one is unanswered.
  int32_t pairOwner = -1;
  for (size_t i = 0; i < size && variation == V_PAIR && owner >= 0; ++i) {
    if (heard[i] > peer.lastAnswered && heard[i] < owner) pairOwner = heard[i];
  }

  std::string prefix;
  std::string suffix;
  if (pairOwner >= 0) prefix = soundAnswer(requestText(pairOwner), pairOwner, noEcho, static_cast<uint8_t>(v + 1), 0);
  if (variation == V_JUNK) {
    static const char* const before[] = {"]", "x]", "[", "[05"};
    static const char* const after[] = {"", "[", "[0500", "]"};
    prefix = pick(before, v);
    suffix = pick(after, v / 4);
  }
  const std::string body = variedAnswer(variation, requestText(from), from, noEcho, v);
  std::string text = prefix + body + suffix;
  if (text.empty()) text = "]";
  const int32_t made = static_cast<int32_t>(text.size() < static_cast<size_t>(capacity) ? text.size() : capacity);
  if (made == 0) return 0;
  std::memcpy(out, text.data(), static_cast<size_t>(made));

  auto note = [&](size_t offset, size_t length, int32_t whose) {
    if (static_cast<int32_t>(offset + length) <= made && length > 0) {
      peer.made.push_back(MadeFrame{segmentIndex, static_cast<int32_t>(offset), static_cast<int32_t>(length), whose});
    }
  };
  if (pairOwner >= 0) note(0, prefix.size(), pairOwner);
  note(prefix.size(), body.size(), owner);
  if (owner >= 0) peer.lastAnswered = owner;
  return made;
}

// --- The run, recorded ---------------------------------------------------------

struct CommandRun {
  CommandInput input;
  const char* refusal;  // why nothing may be sent, or null
  GuardedBlock host;    // the host's words, or ValueCell and the words after it
  size_t hostBytes;
  std::vector<unsigned char> hostBefore;
  GuardedBlock params;
  TransferParams paramsBefore;
  int32_t result;
  int32_t firstEvent, endEvent;  // its events in memoryNet.events
  int firstMessage, endMessage;  // its messages in messageLog
  int32_t calls;
  uint64_t startMs, endMs;
  int link;                // its link in peer.links
  int32_t streamEnd;       // characters received by its end
  int32_t heldAfter;       // characters the link's record held afterwards, -1 without a record
  std::string replyAfter;  // replyBuffer afterwards, to its end
};

struct Run {
  RunInput input;
  NetSocket socket;
  GuardedBlock work;
  WorkArea before;  // as set up
  int commands;
  CommandRun command[MAX_COMMANDS];
};

uint16_t loadWord(const unsigned char* at) {
  uint16_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

WorkArea* workOf(const Run& run) { return reinterpret_cast<WorkArea*>(run.work.data()); }

void setUpCommand(CommandRun* c, const CommandInput& input) {
  c->input = input;
  c->refusal = refusalOf(input.op, input.request);
  // The host's data: words for a block read; a ValueCell, followed for a
  // multi-word write by the further words, for the other commands.
  const int32_t count = input.request.wordCount;
  const size_t words = count <= 0 ? 0 : static_cast<size_t>(count) < HOST_WORDS_LIMIT ? count : HOST_WORDS_LIMIT;
  size_t bytes = input.op == OP_READ_WORDS ? 2 * words : 4;
  if (input.op == OP_WRITE_WORDS && words > 1) bytes = 4 + 2 * (words - 1);
  c->hostBytes = bytes;
  c->host = guardedAlloc(bytes, 0xC3);
  unsigned char* host = c->host.data();
  if (input.op != OP_READ_WORDS) {
    const uint16_t head = 0x7E7E;
    std::memcpy(host, &head, 2);
    std::memcpy(host + 2, &input.value, 2);
    for (size_t i = 2; 2 * i < bytes; ++i) {
      const uint16_t word = static_cast<uint16_t>(input.value + 0x1111 * i);
      std::memcpy(host + 2 * i, &word, 2);
    }
  }
  c->hostBefore.assign(host, host + bytes);
  c->hostBefore.resize(bytes + 1);  // never empty: data() must be a pointer

  TransferParams request = input.request;
  request.data = host;
  std::memset(request.unused0, 0x11, sizeof request.unused0);
  std::memset(request.unused1, 0x22, sizeof request.unused1);
  std::memset(request.unused2, 0x33, sizeof request.unused2);
  c->paramsBefore = request;
  c->params = guardedAlloc(sizeof(TransferParams), 0);
  std::memcpy(c->params.data(), &request, sizeof request);
}

void runCommand(Run* run, int index) {
  CommandRun* c = &run->command[index];
  WorkArea* work = workOf(*run);
  const int32_t station = c->input.request.station;
  const bool linked = run->input.mode == LINK_OURS && station >= 1 && station <= 90;
  if (c->input.relink && linked) {
    // The link made anew: the driver's record gets a new entry for it, and
    // the peer a new stream of requests.
    linkRelease(work, station);
    FUZZ_CHECK(linkAdd(work, station, run->socket));
    peer.links.push_back(LinkSpan{memoryNet.sends, memoryNet.eventCount, memoryNet.streamLength});
    peer.lastAnswered = memoryNet.sends - 1;
  }
  c->link = static_cast<int>(peer.links.size()) - 1;
  c->firstEvent = memoryNet.eventCount;
  c->firstMessage = messageLog.count;
  c->startMs = fakeClockMs;
  const int32_t callsBefore = memoryNet.calls;
  DriverRequest call{};
  call.workArea = work;
  call.command = COMMANDS[c->input.op];
  call.params = c->params.data();
  c->result = OrxMain(&call);
  c->calls = memoryNet.calls - callsBefore;
  c->endMs = fakeClockMs;
  c->endEvent = memoryNet.eventCount;
  c->endMessage = messageLog.count;
  c->streamEnd = memoryNet.streamLength;
  // Where the frame the driver took ends: the link's record holds what
  // came after it.
  const CampLink* record = linked ? linkFind(work, station, run->socket) : nullptr;
  c->heldAfter = record != nullptr ? record->held : -1;
  c->replyAfter.assign(work->replyBuffer, sizeof work->replyBuffer);
}

// --- Reading the run -----------------------------------------------------------------

const NetEvent& eventAt(int32_t index) { return memoryNet.events[index]; }

// The receive that brought each character of the stream.
std::vector<int32_t> byteEvent;

void mapStream() {
  byteEvent.assign(static_cast<size_t>(memoryNet.streamLength), -1);
  for (int32_t e = 0; e < memoryNet.eventCount; ++e) {
    const NetEvent& event = eventAt(e);
    if (event.kind != NET_EVENT_RECV || event.result <= 0) continue;
    for (int32_t i = 0; i < event.result && event.streamAt + i < memoryNet.streamLength; ++i) {
      byteEvent[static_cast<size_t>(event.streamAt) + static_cast<size_t>(i)] = e;
    }
  }
}

std::string streamText(int32_t at, size_t length) { return std::string(memoryNet.stream + at, length); }

// The frame the peer made that lies exactly at [at, at + length) of the
// stream, or null.
const MadeFrame* madeAt(int32_t at, size_t length) {
  for (const MadeFrame& m : peer.made) {
    const int32_t start = memoryNet.segments[m.segment].streamAt;
    if (start >= 0 && start + m.offset == at && static_cast<size_t>(m.length) == length) return &m;
  }
  return nullptr;
}

// What a transaction sent: its sends, in order.
struct Transaction {
  bool isRead;
  int32_t words;  // a read: the words the command takes from the answer
  std::vector<int32_t> sendEvents;
};

int32_t sendIndex(int32_t event) { return eventAt(event).result; }
const SentFrame& sentAt(int32_t event) { return memoryNet.sent[sendIndex(event)]; }

bool sentBy(const Transaction& t, int32_t send) {
  for (int32_t e : t.sendEvents) {
    if (sendIndex(e) == send) return true;
  }
  return false;
}

// The first send of t that reached the peer, as an event, or -1.
int32_t firstDelivered(const Transaction& t) {
  for (int32_t e : t.sendEvents) {
    if (!sentAt(e).failed) return e;
  }
  return -1;
}

// A command's sends, split into its transactions: a bit write of one bit
// reads, then writes; every other command has one operation.
std::vector<Transaction> transactionsOf(const CommandRun& c) {
  std::vector<Transaction> ts;
  for (int32_t e = c.firstEvent; e < c.endEvent; ++e) {
    if (eventAt(e).kind != NET_EVENT_SEND) continue;
    FUZZ_CHECK(sendIndex(e) < PEER_MAX_SENDS);
    const bool isRead = isReadRequest(sentAt(e).text);
    const int32_t words = c.input.op == OP_READ_WORDS ? c.input.request.wordCount : 1;
    if (ts.empty() || ts.back().isRead != isRead) ts.push_back(Transaction{isRead, words, {}});
    ts.back().sendEvents.push_back(e);
  }
  return ts;
}

// Whether the peer kept, on this link up to stream position end, to what a
// module does: every whole frame that carries the echo of a request sent on
// the link, or "00000000", is one the peer made as the answer to a request
// of this link, faithful to it (its echo or none, not the other operation's
// type, a sound read reply with the groups asked; an error reply carries its
// own); and for each operation the answers either all echo or none does.
// Otherwise *why says what it did.
bool faithfulAnswer(const std::string& frame, const std::string& request) {
  const bool isRead = isReadRequest(request);
  if (echoOf(frame) != echoOf(request) && echoOf(frame) != NO_ECHO) return false;
  if (frame[3] != '0') return true;
  if (namesOtherOperation(frame, isRead)) return false;
  return !isRead || groupsOf(frame) == countOf(request);
}

bool peerKept(const LinkSpan& link, int32_t end, const char** why) {
  std::vector<std::string> echoes;
  for (int32_t s = link.firstSend; s < memoryNet.sends && s < PEER_MAX_SENDS; ++s)
    echoes.push_back(echoOf(memoryNet.sent[s].text));
  int style[2] = {-1, -1};  // per operation (write, read): 0 without echo, 1 with
  int32_t lastOwner = -1;
  for (int32_t p = link.streamStart; p < end; ++p) {
    const size_t length = wholeFrameAt(memoryNet.stream + p, static_cast<size_t>(end - p));
    if (length == 0) continue;
    const std::string frame = streamText(p, length);
    const MadeFrame* m = madeAt(p, length);
    if (m != nullptr && m->owner >= link.firstSend && faithfulAnswer(frame, memoryNet.sent[m->owner].text)) {
      const bool isRead = isReadRequest(memoryNet.sent[m->owner].text);
      const int echoing = echoOf(frame) == NO_ECHO ? 0 : 1;
      if (style[isRead] >= 0 && style[isRead] != echoing) {
        *why = "its answers of one operation both echo and do not";
        return false;
      }
      style[isRead] = echoing;
      if (m->owner <= lastOwner) {
        *why = "it answered out of order";
        return false;
      }
      lastOwner = m->owner;
    } else {
      bool looksLikeReply = echoOf(frame) == NO_ECHO;
      for (const std::string& echo : echoes) looksLikeReply = looksLikeReply || echoOf(frame) == echo;
      if (looksLikeReply) {
        *why = "a frame it did not make as an answer, or made wrong, looks like a reply";
        return false;
      }
    }
    p += static_cast<int32_t>(length) - 1;
  }
  return true;
}

// A frame judged on its own as the answer to t, from what a reply must be:
// status 0, not the other operation's type; a read's checksum sound and
// exactly the groups one of t's requests asked, those the command takes
// four hexadecimal digits each (the groups of a larger count asked only to
// tell the reply apart are not its words); a write's first group the count
// written. Null when it is; else why not.
const char* notAnAnswer(const Transaction& t, const std::string& f) {
  if (f[3] != '0') return "its status is not 0";
  if (namesOtherOperation(f, t.isRead)) return "it is of the other operation";
  const std::string& request = sentAt(t.sendEvents.front()).text;
  if (t.isRead) {
    if (!checksumHolds(f)) return "its checksum is wrong";
    bool asked = false;
    for (int32_t e : t.sendEvents) asked = asked || countOf(sentAt(e).text) == groupsOf(f);
    if (!asked) return "it has another number of data groups than asked";
    for (int32_t i = 0; i < t.words; ++i) {
      if (groupAt(f, i) < 0) return "a data group is not four hexadecimal digits";
    }
    return nullptr;
  }
  if (groupsOf(f) < 1 || groupAt(f, 0) != countOf(request)) return "it confirms another count";
  return nullptr;
}

// Whose answer the frame at [at, at + length) is, for t: null when it is
// t's (made by the peer as the answer to one of t's requests; or, where the
// peer did not keep to what a module does, begun after t's first request
// went out and echoing it or "00000000"); else why not.
const char* notItsAnswer(const Transaction& t, const LinkSpan& link, int32_t at, size_t length) {
  const std::string f = streamText(at, length);
  if (const char* why = notAnAnswer(t, f)) return why;
  const MadeFrame* m = madeAt(at, length);
  if (m != nullptr && m->owner >= 0 && sentBy(t, m->owner)) return nullptr;
  const char* unkept = nullptr;
  if (peerKept(link, at + static_cast<int32_t>(length), &unkept)) {
    return m == nullptr   ? "the peer made no such answer"
           : m->owner < 0 ? "the peer made it for no request"
                          : "the peer made it as the answer to another request";
  }
  const int32_t first = firstDelivered(t);
  if (first < 0 || byteEvent[static_cast<size_t>(at)] < first) return "it began to arrive before the request went out";
  const std::string& request = sentAt(t.sendEvents.front()).text;
  if (echoOf(f) != echoOf(request) && echoOf(f) != NO_ECHO) return "it echoes another request";
  return nullptr;
}

// --- Properties --------------------------------------------------------------------

// Every result is one of the three.
void checkResultRange(const Run& run) {
  for (int c = 0; c < run.commands; ++c) {
    const int32_t result = run.command[c].result;
    FUZZ_CHECK(result == DRV_OK || result == DRV_ERROR || result == DRV_FAIL);
  }
}

// The guards around the work area and the host's records hold.
void checkGuards(const Run& run) {
  guardedCheck(run.work);
  for (int c = 0; c < run.commands; ++c) {
    guardedCheck(run.command[c].host);
    guardedCheck(run.command[c].params);
  }
}

// The parts of the work area no command owns: all but requestFrame and
// replyBuffer; and no call makes a link.
void checkWorkAreaKept(const Run& run) {
  const WorkArea* work = workOf(run);
  FUZZ_CHECK(std::memcmp(work, &run.before, offsetof(WorkArea, requestFrame)) == 0);
  FUZZ_CHECK(std::memcmp(work->stationAddress, run.before.stationAddress, sizeof work->stationAddress) == 0);
  FUZZ_CHECK(std::memcmp(work->stationSocket, run.before.stationSocket, sizeof work->stationSocket) == 0);
  FUZZ_CHECK(memoryNet.linkCalls == 0);
  FUZZ_CHECK(!memoryNet.eventsLost);
}

// TransferParams: the word commands change nothing; the bit commands leave
// wordCount at 1 and everything else as it was.
void checkParamsKept(const Run& run) {
  for (int c = 0; c < run.commands; ++c) {
    const CommandRun& command = run.command[c];
    TransferParams expected = command.paramsBefore;
    if (command.input.op == OP_READ_BIT || command.input.op == OP_WRITE_BIT) expected.wordCount = 1;
    FUZZ_CHECK(std::memcmp(command.params.data(), &expected, sizeof expected) == 0);
  }
}

bool reported(const CommandRun& c, MessageId kind, const std::string& text) {
  for (int i = c.firstMessage; i < c.endMessage && i < MESSAGE_LOG_CAPACITY; ++i) {
    if (messageLog.kinds[i] == kind && text == messageLog.texts[i]) return true;
  }
  return false;
}

// A request that cannot be sent, or a slot without the driver's link: no
// call at all, and the result and message say which.
void checkNothingSentWithoutLink(const Run& run) {
  FUZZ_CHECK(messageLog.count <= MESSAGE_LOG_CAPACITY);
  for (int c = 0; c < run.commands; ++c) {
    const CommandRun& command = run.command[c];
    if (command.refusal == nullptr && run.input.mode == LINK_OURS) continue;
    FUZZ_CHECK(command.calls == 0);
    FUZZ_CHECK(command.endEvent == command.firstEvent);
    const TransferParams& p = command.input.request;
    if (command.refusal != nullptr) {
      FUZZ_CHECK(command.result == DRV_ERROR);
      FUZZ_CHECK(reported(command, MSG_REFUSED, "OrxTIP: Refused, " + address(p) + ": " + command.refusal));
    } else {
      FUZZ_CHECK(command.result == DRV_FAIL);
      if (run.input.mode != LINK_NONE) {
        FUZZ_CHECK(reported(command, MSG_REFUSED_NO_LINK,
                            "OrxTIP: Refused, " + address(p) + ": no link of this driver to the station"));
      }
    }
  }
}

// The words the host's records give a write: the value and the words after it.
std::vector<uint16_t> hostWordsWritten(const CommandRun& c) {
  const int32_t count = c.input.op == OP_WRITE_WORDS ? c.input.request.wordCount : 1;
  std::vector<uint16_t> words;
  for (int32_t i = 0; i < count; ++i) words.push_back(loadWord(c.hostBefore.data() + 2 + 2 * i));
  return words;
}

bool isBitWriteOfOneBit(const CommandRun& c) { return c.input.op == OP_WRITE_BIT && c.input.request.bitNumber != 255; }

// Every frame sent is exactly the command's request: a read of the words
// asked (or more, up to 255), a write of the host's words (a bit write of
// one bit: of a word checked by checkBitWriteWord, the same in every
// attempt); reads before writes only in a bit write of one bit; at most six
// sends per transaction.
void checkRequests(const Run& run) {
  for (int c = 0; c < run.commands; ++c) {
    const CommandRun& command = run.command[c];
    const TransferParams& p = command.input.request;
    const Operation op = command.input.op;
    const std::vector<Transaction> ts = transactionsOf(command);
    FUZZ_CHECK(ts.size() <= (isBitWriteOfOneBit(command) ? 2u : 1u));
    for (size_t i = 0; i < ts.size(); ++i) {
      const Transaction& t = ts[i];
      FUZZ_CHECK(t.sendEvents.size() <= static_cast<size_t>(ATTEMPTS));
      const bool readExpected = op == OP_READ_WORDS || op == OP_READ_BIT || (isBitWriteOfOneBit(command) && i == 0);
      FUZZ_CHECK(t.isRead == readExpected);
      const int32_t asked = op == OP_READ_WORDS ? p.wordCount : 1;
      for (int32_t e : t.sendEvents) {
        const SentFrame& sent = sentAt(e);
        std::string expected;
        if (t.isRead) {
          const int32_t count = countOf(sent.text);
          FUZZ_CHECK(count >= asked && count <= MAX_GROUPS);
          expected = readRequest(p, count);
        } else if (isBitWriteOfOneBit(command)) {
          int32_t word = 0;
          FUZZ_CHECK(hexField(sent.text, 15, 4, &word));
          expected = writeRequest(p, {static_cast<uint16_t>(word)});
          FUZZ_CHECK(std::strcmp(sent.text, sentAt(t.sendEvents.front()).text) == 0);
        } else {
          expected = writeRequest(p, hostWordsWritten(command));
        }
        if (expected != sent.text)
          std::fprintf(stderr, "command %d sent %s, its request is %s\n", c, sent.text, expected.c_str());
        FUZZ_CHECK(sent.length == static_cast<int32_t>(expected.size()));
        FUZZ_CHECK(expected == sent.text);
      }
    }
  }
}

// The frame the driver took as a command's answer: in replyBuffer, followed
// by a NUL, and in the stream right before what the link's record still
// holds. Its place in the stream.
int32_t answerPlace(int c, const CommandRun& command, size_t* length) {
  const std::string& reply = command.replyAfter;
  int32_t groups = 0;
  FUZZ_CHECK(hexField(reply, 13, 2, &groups));
  *length = 20 + 4 * static_cast<size_t>(groups);
  FUZZ_CHECK(*length < reply.size() && reply[*length] == '\0');
  FUZZ_CHECK(command.heldAfter >= 0);
  const int32_t at = command.streamEnd - command.heldAfter - static_cast<int32_t>(*length);
  FUZZ_CHECK(at >= peer.links[static_cast<size_t>(command.link)].streamStart);
  if (reply.compare(0, *length, memoryNet.stream + at, *length) != 0) {
    std::fprintf(stderr, "command %d: replyBuffer holds %.*s, the stream before what is held %.*s\n", c,
                 static_cast<int>(*length), reply.c_str(), static_cast<int>(*length), memoryNet.stream + at);
  }
  FUZZ_CHECK(reply.compare(0, *length, memoryNet.stream + at, *length) == 0);
  return at;
}

// DRV_OK only with the answer to the command's own request (notItsAnswer),
// and a read's words are that frame's data groups.
void checkOkAnswersItsRequest(const Run& run) {
  for (int c = 0; c < run.commands; ++c) {
    const CommandRun& command = run.command[c];
    if (command.result != DRV_OK) continue;
    const std::vector<Transaction> ts = transactionsOf(command);
    FUZZ_CHECK(!ts.empty());
    size_t length = 0;
    const int32_t at = answerPlace(c, command, &length);
    const char* why = notItsAnswer(ts.back(), peer.links[static_cast<size_t>(command.link)], at, length);
    if (why != nullptr) {
      std::fprintf(stderr, "command %d: DRV_OK with %s, not the answer to %s: %s\n", c, streamText(at, length).c_str(),
                   sentAt(ts.back().sendEvents.front()).text, why);
    }
    FUZZ_CHECK(why == nullptr);
    const std::string answer = streamText(at, length);
    const unsigned char* host = command.host.data();
    const int32_t bit = command.input.request.bitNumber;
    if (command.input.op == OP_READ_WORDS) {
      for (int32_t i = 0; i < command.input.request.wordCount; ++i)
        FUZZ_CHECK(loadWord(host + 2 * i) == groupAt(answer, i));
    }
    if (command.input.op == OP_READ_BIT) {
      const int32_t word = groupAt(answer, 0);
      FUZZ_CHECK(loadWord(host + 2) == (bit == 255 ? word : (word >> bit) & 1));
    }
  }
}

// The bit write of one bit: the word it writes, whenever it writes, is the
// word of an answer to its own read (received before the write went out),
// with the one bit as the host asked.
uint16_t bitWritten(int32_t word, uint16_t value, int32_t bit) {
  const uint16_t mask = static_cast<uint16_t>(1u << bit);
  return static_cast<uint16_t>((value & 1) ? static_cast<uint16_t>(word) | mask : static_cast<uint16_t>(word) & ~mask);
}

void checkBitWriteWord(const Run& run) {
  for (int c = 0; c < run.commands; ++c) {
    const CommandRun& command = run.command[c];
    if (!isBitWriteOfOneBit(command)) continue;
    const std::vector<Transaction> ts = transactionsOf(command);
    if (ts.size() < 2) continue;
    const Transaction& read = ts[0];
    const NetEvent& writeSent = eventAt(ts[1].sendEvents.front());
    int32_t written = -1;
    hexField(sentAt(ts[1].sendEvents.front()).text, 15, 4, &written);
    const LinkSpan& link = peer.links[static_cast<size_t>(command.link)];
    bool found = false;
    for (int32_t p = link.streamStart; p < writeSent.streamAt && !found; ++p) {
      const size_t length = wholeFrameAt(memoryNet.stream + p, static_cast<size_t>(writeSent.streamAt - p));
      if (length == 0 || notItsAnswer(read, link, p, length) != nullptr) continue;
      found = bitWritten(groupAt(streamText(p, length), 0), command.input.value, command.input.request.bitNumber) ==
              written;
    }
    if (!found) std::fprintf(stderr, "command %d: wrote %04X, from no answer to its read\n", c, written);
    FUZZ_CHECK(found);
  }
}

// The host's words: untouched unless DRV_OK (checked above), but for the bit
// read's mask of a request that was not refused. A write never changes
// them; ValueCell's head is never touched.
void checkHostWords(const Run& run) {
  for (int c = 0; c < run.commands; ++c) {
    const CommandRun& command = run.command[c];
    const unsigned char* host = command.host.data();
    const unsigned char* before = command.hostBefore.data();
    const bool ok = command.result == DRV_OK;
    const int32_t bit = command.input.request.bitNumber;
    if (command.input.op != OP_READ_WORDS) FUZZ_CHECK(loadWord(host) == 0x7E7E);
    switch (command.input.op) {
      case OP_READ_WORDS: {
        const size_t from = ok ? 2 * static_cast<size_t>(command.input.request.wordCount) : 0;
        FUZZ_CHECK(from > command.hostBytes || std::memcmp(host + from, before + from, command.hostBytes - from) == 0);
        break;
      }
      case OP_READ_BIT:
        if (!ok) {
          uint16_t expected = loadWord(before + 2);
          if (command.refusal == nullptr && bit != 255) expected = static_cast<uint16_t>((expected >> bit) & 1);
          FUZZ_CHECK(loadWord(host + 2) == expected);
        }
        break;
      case OP_WRITE_WORDS:
      case OP_WRITE_BIT:
        FUZZ_CHECK(std::memcmp(host, before, command.hostBytes) == 0);
        break;
    }
  }
}

// Bounded: the fake time of CAMP_CALL_BOUND_TIMEOUTS reply time-outs per
// transaction (a bit write of one bit has two) and a margin; calls in
// proportion to what was received and sent, plus a fixed number per
// transaction.
void checkBounds(const Run& run) {
  const uint64_t timeout = run.input.timeoutMs > 0 ? static_cast<uint64_t>(run.input.timeoutMs) : 0;
  for (int c = 0; c < run.commands; ++c) {
    const CommandRun& command = run.command[c];
    int32_t receives = 0;
    int32_t others = 0;
    for (int32_t e = command.firstEvent; e < command.endEvent; ++e) {
      (eventAt(e).kind == NET_EVENT_RECV ? receives : others) += 1;
    }
    const uint64_t transactions = isBitWriteOfOneBit(command) ? 2 : 1;
    const uint64_t took = command.endMs - command.startMs;
    const uint64_t bound = transactions * (CAMP_CALL_BOUND_TIMEOUTS * timeout + BOUND_MARGIN_MS);
    if (took > bound) {
      std::fprintf(stderr, "command %d took %llu ms, the bound is %llu\n", c, static_cast<unsigned long long>(took),
                   static_cast<unsigned long long>(bound));
    }
    FUZZ_CHECK(took <= bound);
    // A busy loop let through (ORX_FUZZ_POLLS_MOVE_CLOCK) makes its polls on top.
    FUZZ_CHECK(command.calls <= 2 * receives + others + memoryNet.spinPolls +
                                    static_cast<int32_t>(transactions) * (2 * PEER_MAX_SENDS + 4 * ATTEMPTS + 8));
  }
}

void printRun(const Run& run) {
  for (int32_t e = 0; e < memoryNet.eventCount; ++e) {
    const NetEvent& event = eventAt(e);
    std::fprintf(stderr, "  %4d %8llu ms %s%s %d", e, static_cast<unsigned long long>(event.atMs - CLOCK_START_MS),
                 event.kind == NET_EVENT_SEND   ? "send"
                 : event.kind == NET_EVENT_RECV ? "recv"
                                                : "wait-fail",
                 event.ready ? " (ready)" : "", event.result);
    if (event.kind == NET_EVENT_SEND && event.result < PEER_MAX_SENDS) {
      std::fprintf(stderr, " %s%s", memoryNet.sent[event.result].text,
                   memoryNet.sent[event.result].failed ? " failed" : "");
    }
    if (event.kind == NET_EVENT_RECV && event.result > 0) {
      std::fprintf(stderr, " @%d \"%.*s\"", event.streamAt, event.result, memoryNet.stream + event.streamAt);
    }
    std::fprintf(stderr, "\n");
  }
  for (const MadeFrame& m : peer.made) {
    const int32_t start = memoryNet.segments[m.segment].streamAt;
    std::fprintf(stderr, "  made: segment %d at %d, %d characters, answers send %d\n", m.segment,
                 start >= 0 ? start + m.offset : -1, m.length, m.owner);
  }
  for (int c = 0; c < run.commands; ++c) {
    const CommandRun& command = run.command[c];
    std::fprintf(stderr, "command %d (op %d): events %d-%d, link %d, result %d, %llu ms, held %d\n", c,
                 command.input.op, command.firstEvent, command.endEvent, command.link, command.result,
                 static_cast<unsigned long long>(command.endMs - command.startMs), command.heldAfter);
    for (int i = command.firstMessage; i < command.endMessage && i < MESSAGE_LOG_CAPACITY; ++i) {
      std::fprintf(stderr, "  message at %d: %s\n", messageLog.marks[i], messageLog.texts[i]);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteSource in{data, size, 0};
  static Run run;
  run = Run{};
  readHead(&in, &run.input);
  run.commands = run.input.commands;
  fakeClockMs = CLOCK_START_MS;

  // The work area: every station's slot holds a socket number of its own,
  // so that a command using the wrong slot is seen; the frames hold junk.
  // Only the station under test is the driver's link (or not, as the head says).
  run.work = guardedAlloc(sizeof(WorkArea), 0);
  WorkArea* work = workOf(run);
  work->replyTimeoutMs = run.input.timeoutMs;
  work->active = 1;
  std::memset(work->requestFrame, '?', sizeof work->requestFrame);
  std::memset(work->replyBuffer, 'Z', sizeof work->replyBuffer);
  for (int32_t s = 0; s < STATION_SLOTS; ++s) {
    std::snprintf(work->stationAddress[s], STATION_ADDRESS_CAPACITY, "10.0.%d.%d", s / 256, s % 256);
    work->stationSocket[s] = 1000 + s;
  }
  const int32_t station = run.input.command[0].request.station;
  const bool stationValid = station >= 1 && station <= 90;
  run.socket = NET_NO_SOCKET;
  if (stationValid) {
    if (run.input.mode == LINK_NONE) work->stationSocket[station] = NET_NO_SOCKET;
    run.socket = work->stationSocket[station];
    if (run.input.mode == LINK_OURS) FUZZ_CHECK(linkAdd(work, station, run.socket));
    if (run.input.mode == LINK_OTHER_SOCKET) FUZZ_CHECK(linkAdd(work, station, run.socket + 1));
  }
  std::memcpy(&run.before, work, sizeof run.before);

  memoryNetReset(work, run.socket);
  memoryNet.sendFailMask = run.input.failMask;
  memoryNet.answerMaker = makeAnswer;
  // ORX_FUZZ_POLLS_MOVE_CLOCK set: a driver that polls without end moves
  // the clock as a real one would, so that a run can go past a busy loop
  // already known.
  static const bool pollsMoveClock = std::getenv("ORX_FUZZ_POLLS_MOVE_CLOCK") != nullptr;
  memoryNet.pollsMoveClock = pollsMoveClock;
  messageMark = &memoryNet.eventCount;
  peer.links.assign(1, LinkSpan{0, 0, 0});
  peer.lastAnswered = -1;
  peer.made.clear();
  for (int c = 0; c < run.commands; ++c) setUpCommand(&run.command[c], run.input.command[c]);
  readScript(&in);
  messageLogClear();
  for (int c = 0; c < run.commands; ++c) runCommand(&run, c);
  mapStream();

  // ORX_FUZZ_VERBOSE set: the run as recorded.
  static const bool verbose = std::getenv("ORX_FUZZ_VERBOSE") != nullptr;
  if (verbose) printRun(run);

  checkResultRange(run);
  checkGuards(run);
  checkWorkAreaKept(run);
  checkParamsKept(run);
  checkNothingSentWithoutLink(run);
  checkRequests(run);
  checkOkAnswersItsRequest(run);
  checkBitWriteWord(run);
  checkHostWords(run);
  checkBounds(run);

  if (stationValid && run.input.mode != LINK_NONE) linkRelease(work, station);
  for (int c = 0; c < run.commands; ++c) {
    guardedCheckAndFree(&run.command[c].params);
    guardedCheckAndFree(&run.command[c].host);
  }
  guardedCheckAndFree(&run.work);
  messageMark = nullptr;
  return 0;
}
