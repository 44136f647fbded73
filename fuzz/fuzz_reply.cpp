// Fuzz target: the reply path. One to three read or write commands in a row,
// through OrxMain, on one station's link, against a peer whose every byte,
// piece boundary, delay, close and failure comes from the input, carried by
// the in-memory network (net_memory.h). Late replies between commands are
// the point: the driver promises that a value reported with DRV_OK is the
// answer to its own request.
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
//   An answer's param: bits 0-2 which request (0: the last one sent when
//   the segment becomes available, 1 the one before, ...), bit 3 without
//   echo (type and echo "00"), bits 4-7 the variation (see makeAnswer); its
//   value byte varies the data, the damage or the cut.
//
// The model: the run is recorded (sends, receives with their bytes, failed
// waits, messages, each with the fake time and its place in the record), and
// replayed through a model of the link written from the exchange's rules:
// whole frames are found in the received characters; each goes to the
// oldest owed request whose echo it carries (of its type where 05/07 tells),
// or, without echo on a link that never echoed, to the oldest owed one; the
// requests before it are no longer owed; before a request goes out, owed
// ones are forgotten once the link has been quiet since they went out for
// seven time-outs (on an echoing link, one whose echo differs from the new
// request's after a time-out more than the slowest reply seen, two to seven
// time-outs); and a frame is a command's answer only when its owner was sent
// by that command. The model says, for every command, which frame is the
// answer (or that none came), what the command must report, what it must
// store and what it returns.
//
// Checked after the run, besides the sanitizers (one function each, see
// "Properties"): the result is 0 to 2; the guards around the host's records
// and the work area hold; the parts of the work area and TransferParams the
// command does not own are as they were; a refused request sends nothing and
// says why; every frame sent is exactly the request, six attempts at most and
// six exactly when no answer came; on DRV_OK the words stored are the data
// groups of a frame received during the command, begun after its request went
// out, that echoes that request (or carries no echo), of its operation and
// with exactly the words asked (a write: the count echoed); on any other
// result the host's words are untouched (but for the bit read's mask); the
// result, the stored words and every message are the model's; the driver
// stops at the answer; the calls and the fake time are bounded.

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "entry/driver_api.h"
#include "fuzz_check.h"
#include "net_memory.h"
#include "camp/link.h"

namespace {

constexpr int ATTEMPTS = 6;
constexpr int MAX_COMMANDS = 3;
constexpr int32_t MAX_GROUPS = 255;
constexpr int32_t MAX_FRAME = 20 + 4 * MAX_GROUPS;  // 1040
constexpr size_t OWED_LIMIT = 24;                   // requests the driver keeps owed on a link (more than three commands send)
constexpr uint64_t PATIENCE = 7;                    // time-outs of quiet before a request is forgotten
constexpr int READY_ROUNDS = 64;                    // receives without a wait, at most, in one go
constexpr size_t SCRIPT_LIMIT = 65536;              // input bytes read as script, at most
constexpr size_t HOST_WORDS_LIMIT = 4096;           // largest host buffer made for a count
constexpr uint64_t CLOCK_START_MS = 1000;
const std::string NO_ECHO = "00000000";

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
      case 5: added = memoryNetAdd(PEER_CLOSE, released, nullptr, 0); break;
      case 6: added = memoryNetAdd(PEER_RECV_ERROR, released, nullptr, 0); break;
      case 7: added = memoryNetAdd(PEER_WAIT_ERROR, released, nullptr, 0); break;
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

// --- Frames, as the rules define them ----------------------------------------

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
  return hexField(frame, frame.size() - 5, 4, &written) && written == frameSum(frame);
}

// What position p of text can be: the start of a whole frame (*length set),
// the start of one still arriving, or no start at all. A frame is "[", 14
// header characters with n at 13-14 as two hexadecimal digits, 4n more,
// four of checksum and "]" at 19 + 4n, and no bracket in between.
enum FrameStart { NO_FRAME, FRAME_SO_FAR, WHOLE_FRAME };

FrameStart frameStart(const std::string& text, size_t p, size_t* length) {
  if (text[p] != '[') return NO_FRAME;
  const size_t have = text.size() - p;
  size_t need = MAX_FRAME;
  if (have >= 15) {
    int32_t n;
    if (!hexField(text, p + 13, 2, &n)) return NO_FRAME;
    need = 20 + 4 * static_cast<size_t>(n);
  }
  const size_t inner = have < need ? have : need - 1;
  const char* inside = text.data() + p;
  for (size_t i = 1; i < inner; ++i) {
    if (inside[i] == '[' || inside[i] == ']') return NO_FRAME;
  }
  if (have < need) return FRAME_SO_FAR;
  if (text[p + need - 1] != ']') return NO_FRAME;
  *length = need;
  return WHOLE_FRAME;
}

std::string echoOf(const std::string& frame) { return frame.substr(5, 8); }
std::string typeOf(const std::string& frame) { return frame.substr(1, 2); }

// A reply's type names its operation where it says 05 (read) or 07 (write).
bool typeFits(const std::string& frame, bool isRead) { return typeOf(frame) != (isRead ? "07" : "05"); }

// --- The requests ------------------------------------------------------------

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

// Why the command sends nothing, or null when it sends.
const char* refusalOf(Operation op, const TransferParams& p) {
  uint32_t code;
  if (p.station < 1 || p.station > 90) return "station outside 1 to 90";
  if (!memoryCode(p.memoryType, p.elementAddress, &code)) return "memory type not known";
  const int32_t last = p.memoryType == 'V' ? 0x1FFFF : 0xFFFF;
  if (p.elementAddress < 0 || p.elementAddress > last) return "element beyond what a request can name";
  const bool bitOk = p.bitNumber == 255 || (p.bitNumber >= 0 && p.bitNumber <= 15);
  switch (op) {
    case OP_READ_WORDS: return p.wordCount >= 0 && p.wordCount <= MAX_GROUPS ? nullptr : "word count outside 0 to 255";
    case OP_WRITE_WORDS: return p.wordCount >= 1 && p.wordCount <= MAX_GROUPS ? nullptr : "word count outside 1 to 255";
    case OP_READ_BIT:
    case OP_WRITE_BIT: return bitOk ? nullptr : "bit number outside 0 to 15";
  }
  return nullptr;
}

std::string withSum(std::string frame) { return frame + hex(frameSum(frame), 4) + "]"; }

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

// --- The answers the peer makes ------------------------------------------------

// Variations of an answer (param bits 4-7).
enum Variation {
  V_SOUND,          // the answer a module gives
  V_PAIR,           // the answer to the request before, then this one, in one piece
  V_WRONG_TYPE,     // the other operation's type
  V_ERROR,          // status 1 to 9 and an error code
  V_GROUPS_OFF,     // 1 to 4 data groups more or fewer, checksum right
  V_GROUP_CHAR,     // one character of the data groups replaced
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

// The sound answer to a request (another request's text, or any).
std::string soundAnswer(const std::string& request, bool noEcho, uint8_t value, int32_t delta) {
  const bool isRead = request.compare(0, 5, "[0400") == 0;
  const std::string echo = noEcho || request.size() < 13 ? NO_ECHO : request.substr(5, 8);
  const std::string type = noEcho ? "00" : isRead ? "05" : "07";
  int32_t count = 1;
  std::vector<uint16_t> words;
  if (isRead) {
    if (!hexField(request, 15, 4, &count) || count > MAX_GROUPS) count = 1;
    count += delta;
    if (count < 0) count = 0;
    if (count > MAX_GROUPS) count = MAX_GROUPS;
    for (int32_t i = 0; i < count; ++i) words.push_back(static_cast<uint16_t>((value << 8 | (i & 0xFF)) ^ (i * 0x1357)));
  } else {
    int32_t n = 1;
    if (!hexField(request, 13, 2, &n)) n = 1;
    const int32_t groups = 1 + delta < 0 ? 0 : 1 + delta;
    for (int32_t i = 0; i < groups; ++i) words.push_back(static_cast<uint16_t>(i == 0 ? n : 0));
  }
  return reply(type, '0', echo, words);
}

// The request a segment answers: the back-th before the last one sent, or a
// read of V100 when there is none.
std::string requestAnswered(int back) {
  const int32_t index = (memoryNet.sends < PEER_MAX_SENDS ? memoryNet.sends : PEER_MAX_SENDS) - 1 - back;
  if (index < 0) return "[040001000064010001XXXX]";
  return memoryNet.sent[index].text;
}

int32_t makeAnswer(PeerSegment* segment, unsigned char* out, int32_t capacity) {
  const int back = (segment->answerParam & 7) + (segment->answerOlder ? 8 : 0);
  const bool noEcho = (segment->answerParam & 8) != 0;
  const Variation variation = static_cast<Variation>(segment->answerParam >> 4);
  const uint8_t v = segment->answerValue;
  const std::string request = requestAnswered(back);
  const bool isRead = request.compare(0, 5, "[0400") == 0;
  std::string text = soundAnswer(request, noEcho, v, 0);
  const size_t length = text.size();
  switch (variation) {
    case V_SOUND: break;
    case V_PAIR: text = soundAnswer(requestAnswered(back + 1), noEcho, static_cast<uint8_t>(v + 1), 0) + text; break;
    case V_WRONG_TYPE: text.replace(1, 2, isRead ? "07" : "05"); text = withSum(text.substr(0, length - 5)); break;
    case V_ERROR: {
      std::vector<uint16_t> words = {0, 0, static_cast<uint16_t>(v * 0x0101 + 0x31)};
      text = reply(text.substr(1, 2), static_cast<char>('1' + v % 9), echoOf(text), words);
      break;
    }
    case V_GROUPS_OFF: {
      const int32_t delta = (v & 0x80) ? -(1 + v % 4) : 1 + v % 4;
      text = soundAnswer(request, noEcho, v, delta);
      break;
    }
    case V_GROUP_CHAR: {
      static const char replacements[] = {' ', '+', '-', 'x', 'g', 'G', '\0', '\x7f'};
      const size_t digits = length - 20;
      if (digits > 0) text[15 + (v / 8) % digits] = replacements[v % 8];
      text = withSum(text.substr(0, length - 5));
      break;
    }
    case V_BAD_CHECKSUM: text.replace(length - 5, 4, hex(static_cast<uint16_t>(frameSum(text) + 1 + v), 4)); break;
    case V_OTHER_ELEMENT: {
      int32_t element = 0;
      if (!noEcho && hexField(text, 9, 4, &element)) text.replace(9, 4, hex(static_cast<uint32_t>(element + 1 + v % 16), 4));
      text = withSum(text.substr(0, length - 5));
      break;
    }
    case V_FLIP: text[(v * length) / 256] ^= 1; break;
    case V_HEAD: text = text.substr(0, 1 + v % (length - 1)); break;
    case V_TAIL: text = text.substr(1 + v % (length - 1)); break;
    case V_TYPE_OF: {
      static const char* const types[] = {"00", "04", "06", "05", "07", "0 ", "FF", "5A"};
      text.replace(1, 2, pick(types, v));
      text = withSum(text.substr(0, length - 5));
      break;
    }
    case V_JUNK: {
      static const char* const before[] = {"]", "x]", "[", "[05"};
      static const char* const after[] = {"", "[", "[0500", "]"};
      text = pick(before, v) + text + pick(after, v / 4);
      break;
    }
    case V_WRITE_COUNT:
      if (isRead) {
        text = soundAnswer(request, noEcho, static_cast<uint8_t>(v ^ 0x5A), 0);
      } else {
        int32_t count = 0;
        hexField(text, 15, 4, &count);
        text.replace(15, 4, hex(static_cast<uint32_t>(count + 1 + v % 3), 4));
        text = withSum(text.substr(0, length - 5));
      }
      break;
    case V_LOWER:
      for (size_t i = 15; i + 5 < length; ++i) text[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
      text = withSum(text.substr(0, length - 5));
      break;
    case V_NO_GROUPS: text = reply(text.substr(1, 2), '0', echoOf(text), {}); break;
  }
  if (text.empty()) text = "]";
  const size_t made = text.size() < static_cast<size_t>(capacity) ? text.size() : static_cast<size_t>(capacity);
  if (made == 0) return 0;
  std::memcpy(out, text.data(), made);
  return static_cast<int32_t>(made);
}

// --- The run, recorded ---------------------------------------------------------

struct CommandRun {
  CommandInput input;
  const char* refusal;         // why nothing may be sent, or null
  GuardedBlock host;           // the host's words, or ValueCell and the words after it
  size_t hostBytes;
  std::vector<unsigned char> hostBefore;
  GuardedBlock params;
  TransferParams paramsBefore;
  int32_t result;
  int32_t firstEvent, endEvent;      // its events in memoryNet.events
  int firstMessage, endMessage;      // its messages in messageLog
  int32_t calls;
  uint64_t startMs, endMs;
  std::string replyAfter;            // replyBuffer afterwards, to its end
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

// --- The model -------------------------------------------------------------------

struct Frame {
  std::string text;
  int32_t firstEvent;  // the receive that brought its first character
};

struct Owed {
  std::string echo;
  bool isRead;
  int transaction;  // index in Model::transactions
  uint64_t sentMs;
};

struct Link {
  std::vector<Owed> owed;        // oldest first
  bool echoes = false;           // a frame has echoed an owed request
  std::string held;              // received, not yet a frame
  std::vector<int32_t> heldFrom; // the receive of each held character
  uint64_t lastReceiveMs = 0;
  uint64_t slowestReplyMs = 0;   // the longest a reply has taken
};

constexpr int32_t ANYWHERE = -1;

struct Expected {  // a message the command must report
  int32_t mark;    // where in the record of calls, or ANYWHERE
  MessageId kind;
  std::string text;
};

struct Attempt {
  int32_t sendEvent;
  bool sendFailed;
  int32_t lastEvent;
  bool received;  // characters came during it
};

struct Transaction {
  int command;
  bool isRead;
  std::string request;           // what it must send
  int32_t count;                 // words asked, or written
  uint64_t startMs;
  int32_t firstEvent;
  int32_t endEvent;              // one past its last (drain included)
  std::vector<Attempt> attempts;
  bool answered = false;
  Frame answer;
  int32_t answerEvent = -1;
  std::vector<Frame> frames;     // every whole frame cut during it
  // The judgement.
  int32_t result = DRV_FAIL;
  bool hasEnding = false;
  Expected ending;
  std::vector<uint16_t> words;   // a read judged sound: the data groups
  // Where a reply to no request may be reported: frames that answered
  // nothing, and characters thrown away that the driver may have read as
  // frames first (text unknown). Only the first that happens is reported.
  std::vector<Expected> strays;
  std::vector<bool> strayCertain;
  bool settleDisagrees = false;  // the driver waited for owed replies when none were owed
};

struct CommandModel {
  std::vector<int> transactions;
  int32_t result = DRV_ERROR;
  std::vector<Expected> messages;  // all but the stray-reply ones, in order
  bool consumedAll = true;         // every event of the command belongs to a transaction
  int32_t unexplainedEvent = -1;
};

struct Model {
  Link link;
  std::vector<Transaction> transactions;
  CommandModel command[MAX_COMMANDS];
};

const NetEvent& eventAt(int32_t index) { return memoryNet.events[index]; }

std::string printableEcho(const std::string& echo) {
  std::string text = echo;
  for (char& c : text) c = c > 0x20 && c < 0x7F ? c : '?';
  return text;
}

// Whose reply a whole frame is: the index of the owed request, or -1. A
// frame whose first character came before transaction x first sent its
// request (firstSend) answers none of x's requests.
int ownerOf(Link& link, const Frame& whole, int x, int32_t firstSend) {
  const std::string& frame = whole.text;
  const bool begunBefore = firstSend >= 0 && whole.firstEvent < firstSend;
  auto candidate = [&](const Owed& owed) { return !(begunBefore && owed.transaction == x); };
  const std::string echo = echoOf(frame);
  if (echo != NO_ECHO) {
    for (int pass = 0; pass < 2; ++pass) {
      for (size_t i = 0; i < link.owed.size(); ++i) {
        if (candidate(link.owed[i]) && link.owed[i].echo == echo &&
            (pass == 1 || typeFits(frame, link.owed[i].isRead))) {
          link.echoes = true;
          return static_cast<int>(i);
        }
      }
    }
    return -1;
  }
  return link.echoes || link.owed.empty() || !candidate(link.owed.front()) ? -1 : 0;
}

// The next whole frame off the front of what is held. What lies before it,
// and what cannot begin a frame, goes.
bool cutFrame(Link& link, Frame* frame) {
  for (size_t p = link.held.find('['); p != std::string::npos; p = link.held.find('[', p + 1)) {
    size_t length = 0;
    const FrameStart start = frameStart(link.held, p, &length);
    if (start == NO_FRAME) continue;
    link.held.erase(0, p);
    link.heldFrom.erase(link.heldFrom.begin(), link.heldFrom.begin() + static_cast<long>(p));
    if (start == FRAME_SO_FAR) return false;
    frame->text = link.held.substr(0, length);
    frame->firstEvent = link.heldFrom.front();
    link.held.erase(0, length);
    link.heldFrom.erase(link.heldFrom.begin(), link.heldFrom.begin() + static_cast<long>(length));
    return true;
  }
  link.held.clear();
  link.heldFrom.clear();
  return false;
}

void clearHeld(Link& link) {
  link.held.clear();
  link.heldFrom.clear();
}

void noteStray(Transaction& t, int32_t mark, const std::string& text, bool certain) {
  t.strays.push_back({mark, MSG_STRAY_REPLY, certain ? "OrxTIP: Reply to no request thrown away, echo " + text : ""});
  t.strayCertain.push_back(certain);
}

// Cuts and places every whole frame held, up to one that answers
// transaction x: true then (the rest stays held). mark: where the driver is
// in the record when it does the same.
bool takeFrames(Model& model, int x, int32_t mark) {
  Link& link = model.link;
  Transaction& t = model.transactions[static_cast<size_t>(x)];
  Frame frame;
  while (cutFrame(link, &frame)) {
    t.frames.push_back(frame);
    const int32_t firstSend = t.attempts.empty() ? -1 : t.attempts.front().sendEvent;
    const int owner = ownerOf(link, frame, x, firstSend);
    if (owner < 0) {
      noteStray(t, mark, printableEcho(echoOf(frame.text)), true);
      continue;
    }
    const int answered = link.owed[static_cast<size_t>(owner)].transaction;
    // How long the reply took: to the receive that brought the last of it.
    const uint64_t took = link.lastReceiveMs - link.owed[static_cast<size_t>(owner)].sentMs;
    if (took > link.slowestReplyMs) link.slowestReplyMs = took;
    link.owed.erase(link.owed.begin(), link.owed.begin() + owner + 1);
    if (answered == x) {
      t.answered = true;
      t.answer = frame;
      return true;
    }
  }
  return false;
}

void appendReceived(Link& link, int32_t event) {
  const NetEvent& e = eventAt(event);
  link.held.append(memoryNet.stream + e.streamAt, static_cast<size_t>(e.result));
  link.heldFrom.insert(link.heldFrom.end(), static_cast<size_t>(e.result), event);
  link.lastReceiveMs = e.atMs;
}

uint64_t timeoutOf(const Run& run) { return static_cast<uint64_t>(run.input.timeoutMs > 0 ? run.input.timeoutMs : 0); }

// When owed requests may be forgotten while a transaction waits for them:
// once the link has been quiet since the request went out for seven
// time-outs, whatever its echo (on an echoing link the wait for one whose
// echo differs from the new request's ends sooner, but it stays owed).
// Never before the wait began.
struct ForgetRule {
  uint64_t startMs;
  uint64_t patienceMs;
  uint64_t toldApartMs;
  std::string echo;  // the new request's
};

ForgetRule forgetRule(const Link& link, const Run& run, uint64_t startMs, const std::string& request) {
  const uint64_t timeout = timeoutOf(run);
  uint64_t toldApart = link.slowestReplyMs + timeout;
  if (toldApart < 2 * timeout) toldApart = 2 * timeout;
  if (toldApart > PATIENCE * timeout) toldApart = PATIENCE * timeout;
  return ForgetRule{startMs, PATIENCE * timeout, toldApart, request.substr(5, 8)};
}

uint64_t dueOf(const Link& link, const ForgetRule& rule, const Owed& owed) {
  const uint64_t quietSince = owed.sentMs > link.lastReceiveMs ? owed.sentMs : link.lastReceiveMs;
  const uint64_t due = quietSince + rule.patienceMs;
  return due > rule.startMs ? due : rule.startMs;
}

// The first owed request (in order) due by limit (strictly before it when
// strict: a receive at that moment comes first), or -1.
int firstDue(const Link& link, const ForgetRule& rule, uint64_t limit, bool strict) {
  for (size_t i = 0; i < link.owed.size(); ++i) {
    const uint64_t due = dueOf(link, rule, link.owed[i]);
    if (strict ? due < limit : due <= limit) return static_cast<int>(i);
  }
  return -1;
}

// Forgets every owed request due by limit. How many.
int forgetDue(Link& link, const ForgetRule& rule, uint64_t limit, bool strict) {
  int forgotten = 0;
  for (int due = firstDue(link, rule, limit, strict); due >= 0; due = firstDue(link, rule, limit, strict)) {
    link.owed.erase(link.owed.begin() + due);
    ++forgotten;
  }
  return forgotten;
}

// The judgement of an answer, from the rules.
void judge(Transaction& t, const TransferParams& p) {
  const std::string& f = t.answer.text;
  const int32_t mark = t.answerEvent + 1;
  const std::string where = address(p);
  std::string code = (f + std::string(4, '\0')).substr(23, 4);
  code = code.substr(0, strnlen(code.c_str(), 4));
  t.result = DRV_ERROR;
  t.hasEnding = true;
  const std::string notAnswer = "OrxTIP: Reply does not answer the request, " + where + ": ";
  if (t.isRead) {
    if (!checksumHolds(f)) {
      t.ending = {mark, MSG_ILLEGAL_BCC, "OrxTIP: Got Illegal BCC"};
    } else if (f[3] != '0') {
      t.ending = {mark, MSG_READ_ERROR_CODE, "OrxTIP: Got Err code " + code + ", " + where};
    } else if (!typeFits(f, true)) {
      t.ending = {mark, MSG_NOT_ANSWER, notAnswer + "write reply to a read"};
    } else if (groupsOf(f) != t.count) {
      t.ending = {mark, MSG_NOT_ANSWER_GROUP_COUNT,
                  notAnswer + std::to_string(groupsOf(f)) + " data groups for " + std::to_string(t.count) + " words"};
    } else {
      t.hasEnding = false;
      for (int32_t i = 0; i < t.count && !t.hasEnding; ++i) {
        int32_t word;
        if (hexField(f, 15 + 4 * static_cast<size_t>(i), 4, &word)) {
          t.words.push_back(static_cast<uint16_t>(word));
        } else {
          t.hasEnding = true;
          t.ending = {mark, MSG_NOT_ANSWER_GROUP_DIGITS,
                      notAnswer + "data group " + std::to_string(i + 1) + " is not four hexadecimal digits"};
        }
      }
      if (!t.hasEnding) t.result = DRV_OK;
    }
    return;
  }
  int32_t echoed = 0;
  if (groupsOf(f) < 1 || !hexField(f, 15, 4, &echoed)) echoed = 0;
  if (f[3] != '0') {
    t.ending = {mark, MSG_WRITE_ERROR_CODE, "OrxTIP: Write error code " + code + ", " + where};
  } else if (!typeFits(f, false)) {
    t.ending = {mark, MSG_NOT_ANSWER, notAnswer + "read reply to a write"};
  } else if (echoed != t.count) {
    t.ending = {mark, MSG_WRITE_NOT_COMPLETED,
                "OrxTIP: Write not completed, " + std::to_string(echoed) + ",(" + std::to_string(t.count) + ")"};
  } else {
    t.hasEnding = false;
    t.result = DRV_OK;
  }
}

// The message that ends an attempt that got no answer.
Expected attemptFailure(const Transaction& t, const Attempt& a, const Link& link) {
  const NetEvent& last = eventAt(a.lastEvent);
  const int32_t mark = a.lastEvent + 1;
  if (last.kind == NET_EVENT_RECV && last.result <= 0) {
    return {mark, MSG_FAIL_TO_RECV, "OrxTIP: Fail to recv, rc=" + std::to_string(last.result)};
  }
  if (last.kind == NET_EVENT_WAIT || !a.received || link.held.empty()) {
    return {mark, MSG_NO_RESPONSE, "OrxTIP: No response from PLC (Select Failed)"};
  }
  int32_t n;
  const int32_t length = link.held.size() >= 15 && hexField(link.held, 13, 2, &n) ? 20 + 4 * n
                         : t.isRead                                               ? 20 + 4 * t.count
                                                                                  : 24;
  return {mark, MSG_REPLY_INCOMPLETE,
          "OrxTIP: Reply incomplete, " + std::to_string(link.held.size()) + " of " + std::to_string(length) +
              " characters"};
}

// One transaction on the link, from event *at on, the command's events
// ending at end: the wait for owed replies, then the attempts.
void runTransaction(Model& model, const Run& run, int x, int32_t* at, int32_t end, uint64_t endMs) {
  Link& link = model.link;
  Transaction& t = model.transactions[static_cast<size_t>(x)];
  std::vector<Expected>& messages = model.command[t.command].messages;
  t.firstEvent = *at;
  const size_t owedBefore = link.owed.size();
  int forgotten = 0;
  // What is held from before is taken first (nothing of this one is owed).
  takeFrames(model, x, t.firstEvent);

  // The wait for owed replies, up to the first send.
  const ForgetRule rule = forgetRule(link, run, t.startMs, t.request);
  const uint64_t giveUpMs = t.startMs + rule.patienceMs;
  bool broken = false;
  int readyRun = 0;  // receives in the current round of taking what has arrived
  int32_t e = *at;
  for (; e < end && eventAt(e).kind != NET_EVENT_SEND; ++e) {
    const NetEvent& event = eventAt(e);
    const bool previousReady = e > t.firstEvent && eventAt(e - 1).kind == NET_EVENT_RECV && eventAt(e - 1).ready &&
                               eventAt(e - 1).result > 0 && eventAt(e - 1).atMs == event.atMs;
    const bool failed = event.result <= 0;
    if (!failed && event.kind == NET_EVENT_RECV) {
      if (!broken && !link.owed.empty()) forgotten += forgetDue(link, rule, event.atMs, true);
      if (broken || link.owed.empty()) {
        // Nothing owed: read and thrown away (or taken and thrown away).
        if (!event.ready) t.settleDisagrees = true;
        noteStray(t, e + 1, "", false);
        continue;
      }
      if (event.ready) readyRun = previousReady && readyRun < READY_ROUNDS ? readyRun + 1 : 1;
      appendReceived(link, e);
      takeFrames(model, x, e + 1);
      continue;
    }
    if (broken || link.owed.empty()) continue;
    if (event.ready) {
      // Nothing could be taken: the oldest is forgotten, unless this ends a
      // round that took something.
      forgotten += forgetDue(link, rule, event.atMs, true);
      const int due = firstDue(link, rule, event.atMs, false);
      if (!(previousReady && readyRun < READY_ROUNDS) && due >= 0) {
        link.owed.erase(link.owed.begin() + due);
        ++forgotten;
      }
      readyRun = 0;
      continue;
    }
    forgotten += forgetDue(link, rule, event.atMs, false);
    broken = true;
  }
  if (!broken) {
    const uint64_t settledMs = e < end ? eventAt(e).atMs : endMs;
    forgotten += forgetDue(link, rule, settledMs < giveUpMs ? settledMs : giveUpMs, false);
  }
  if (owedBefore > 0) {
    // What became of the replies it waited for.
    const size_t owed = link.owed.size();
    messages.push_back({ANYWHERE, MSG_THROWN_AWAY,
                        "OrxTIP: Late replies to earlier requests: " +
                            std::to_string(owedBefore - owed - static_cast<size_t>(forgotten)) + " thrown away, " +
                            std::to_string(forgotten) + " never came, " + std::to_string(owed) + " still owed"});
  }
  if (link.owed.empty()) clearHeld(link);

  // The attempts, each from its send on.
  for (; e < end && !t.answered; ++e) {
    const NetEvent& event = eventAt(e);
    if (event.kind == NET_EVENT_SEND) {
      const bool failed = event.result >= PEER_MAX_SENDS || memoryNet.sent[event.result].failed;
      t.attempts.push_back(Attempt{e, failed, e, false});
      if (failed) {
        messages.push_back({e + 1, MSG_FAIL_TO_SEND, "OrxTIP: Fail to send"});
      } else {
        if (link.owed.size() == OWED_LIMIT) link.owed.erase(link.owed.begin());
        link.owed.push_back(Owed{t.request.substr(5, 8), t.isRead, x, event.atMs});
      }
    } else if (!t.attempts.empty()) {
      Attempt& attempt = t.attempts.back();
      attempt.lastEvent = e;
      if (event.kind == NET_EVENT_RECV && event.result > 0) {
        attempt.received = true;
        appendReceived(link, e);
        if (takeFrames(model, x, e + 1)) t.answerEvent = e;
      }
    }
    // An attempt without its answer says why when it ends, before the next send.
    const bool attemptEnds = e + 1 >= end || eventAt(e + 1).kind == NET_EVENT_SEND;
    if (attemptEnds && !t.answered && !t.attempts.empty()) messages.push_back(attemptFailure(t, t.attempts.back(), link));
  }
  if (t.answered) {
    judge(t, run.command[t.command].input.request);
    if (t.isRead && checksumHolds(t.answer.text) && t.answer.text[3] != '0') {
      // An error reply to a read: what is held goes, and one receive (or
      // its failed wait) throws away what waits.
      clearHeld(link);
      if (e < end && eventAt(e).kind != NET_EVENT_SEND) ++e;
    }
  }
  t.endEvent = e;
  *at = e;
}

// The words the bit write writes: the word read, with the one bit as the
// host asked.
uint16_t bitWritten(uint16_t word, uint16_t value, int32_t bit) {
  const uint16_t mask = static_cast<uint16_t>(1u << bit);
  return static_cast<uint16_t>((value & 1) ? word | mask : word & ~mask);
}

std::vector<uint16_t> wordsWritten(const CommandRun& c) {
  const int32_t count = c.input.op == OP_WRITE_WORDS ? c.input.request.wordCount : 1;
  std::vector<uint16_t> words;
  for (int32_t i = 0; i < count; ++i) words.push_back(loadWord(c.hostBefore.data() + 2 + 2 * i));
  return words;
}

void modelCommand(Model& model, const Run& run, int index) {
  const CommandRun& c = run.command[index];
  CommandModel& m = model.command[index];
  const TransferParams& p = c.input.request;
  const Operation op = c.input.op;
  if (c.input.relink) model.link = Link{};
  if (c.refusal != nullptr) {
    m.result = DRV_ERROR;
    m.messages.push_back({ANYWHERE, MSG_REFUSED, "OrxTIP: Refused, " + address(p) + ": " + c.refusal});
    return;
  }
  if (run.input.mode == LINK_NONE) {
    m.result = DRV_FAIL;
    for (int i = 0; i < ATTEMPTS; ++i) {
      m.messages.push_back({ANYWHERE, MSG_FAIL_TO_SEND, "OrxTIP: Fail to send"});
      m.messages.push_back({ANYWHERE, MSG_NO_RESPONSE, "OrxTIP: No response from PLC (Select Failed)"});
    }
    return;
  }
  if (run.input.mode != LINK_OURS) {
    m.result = DRV_FAIL;
    m.messages.push_back(
        {ANYWHERE, MSG_REFUSED_NO_LINK, "OrxTIP: Refused, " + address(p) + ": no link of this driver to the station"});
    return;
  }

  const bool readsFirst = op == OP_READ_WORDS || op == OP_READ_BIT || (op == OP_WRITE_BIT && p.bitNumber != 255);
  int32_t at = c.firstEvent;
  uint64_t startMs = c.startMs;
  for (int phase = 0; phase < 2; ++phase) {
    Transaction t;
    t.command = index;
    t.isRead = phase == 0 && readsFirst;
    t.startMs = startMs;
    if (t.isRead) {
      t.count = op == OP_READ_WORDS ? p.wordCount : 1;
      t.request = readRequest(p, t.count);
    } else {
      std::vector<uint16_t> words = wordsWritten(c);
      if (op == OP_WRITE_BIT && p.bitNumber != 255) {
        const Transaction& read = model.transactions.back();
        words[0] = bitWritten(read.words.empty() ? 0 : read.words[0], c.input.value, p.bitNumber);
      }
      t.count = static_cast<int32_t>(words.size());
      t.request = writeRequest(p, words);
    }
    const int x = static_cast<int>(model.transactions.size());
    model.transactions.push_back(t);
    m.transactions.push_back(x);
    runTransaction(model, run, x, &at, c.endEvent, c.endMs);
    const Transaction& done = model.transactions[static_cast<size_t>(x)];
    if (done.hasEnding) m.messages.push_back(done.ending);
    m.result = done.result;
    if (!(phase == 0 && t.isRead && op == OP_WRITE_BIT && done.result == DRV_OK)) break;
    startMs = eventAt(done.answerEvent).atMs;
  }
  if (at < c.endEvent) {
    m.consumedAll = false;
    m.unexplainedEvent = at;
  }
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

// A request that cannot be sent, or a slot without the driver's link: no
// call at all.
void checkNothingSentWithoutLink(const Run& run) {
  for (int c = 0; c < run.commands; ++c) {
    const CommandRun& command = run.command[c];
    if (command.refusal == nullptr && run.input.mode == LINK_OURS) continue;
    FUZZ_CHECK(command.calls == 0);
    FUZZ_CHECK(command.endEvent == command.firstEvent);
  }
}

// Every frame sent is exactly its transaction's request; six attempts at
// most, and six exactly when no answer came.
void checkRequests(const Model& model) {
  for (const Transaction& t : model.transactions) {
    FUZZ_CHECK(!t.attempts.empty());
    FUZZ_CHECK(t.attempts.size() <= static_cast<size_t>(ATTEMPTS));
    if (!t.answered) FUZZ_CHECK(t.attempts.size() == static_cast<size_t>(ATTEMPTS));
    for (const Attempt& a : t.attempts) {
      const int32_t index = eventAt(a.sendEvent).result;
      FUZZ_CHECK(index < PEER_MAX_SENDS);
      const SentFrame& frame = memoryNet.sent[index];
      FUZZ_CHECK(frame.length == static_cast<int32_t>(t.request.size()));
      FUZZ_CHECK(t.request == frame.text);
    }
  }
}

// The driver stops at the answer: no event of a command is left over.
void checkStopsAtTheAnswer(const Run& run, const Model& model) {
  for (int c = 0; c < run.commands; ++c) {
    if (!model.command[c].consumedAll) {
      std::fprintf(stderr, "command %d: event %d comes after its answer\n", c, model.command[c].unexplainedEvent);
    }
    FUZZ_CHECK(model.command[c].consumedAll);
  }
}

// A frame judged on its own as the answer to transaction t: received during
// it, begun after its request first went out, echoing that request or
// carrying no echo, status 0, of its operation, with the words asked (a
// write: the count echoed). Null when it is; else why not. *firstWord: a
// read's first word.
const char* notItsAnswer(const Transaction& t, const Frame& frame, uint16_t* firstWord) {
  int32_t firstSend = -1;
  for (const Attempt& a : t.attempts) {
    if (!a.sendFailed && firstSend < 0) firstSend = a.sendEvent;
  }
  const std::string& f = frame.text;
  if (firstSend < 0 || frame.firstEvent < firstSend) return "it began to arrive before the request went out";
  const std::string echo = echoOf(f);
  if (echo != t.request.substr(5, 8) && echo != NO_ECHO) return "it echoes another request";
  if (f[3] != '0') return "its status is not 0";
  if (!typeFits(f, t.isRead)) return "it is of the other operation";
  int32_t word = 0;
  if (t.isRead) {
    if (!checksumHolds(f)) return "its checksum is wrong";
    if (groupsOf(f) != t.count) return "it has another number of data groups";
    for (int32_t i = 0; i < t.count; ++i) {
      if (!hexField(f, 15 + 4 * static_cast<size_t>(i), 4, &word)) return "a data group is not four hexadecimal digits";
      if (i == 0) *firstWord = static_cast<uint16_t>(word);
    }
    return nullptr;
  }
  if (groupsOf(f) < 1 || !hexField(f, 15, 4, &word) || word != t.count) return "it echoes another count";
  return nullptr;
}

// Whether the reply buffer holds a frame received during t that answers it
// on its own (several frames may have the same text). *frame: its text.
bool replyBufferAnswers(int command, const Transaction& t, const std::string& replyBuffer, std::string* frame,
                        uint16_t* firstWord) {
  const char* why = "replyBuffer holds no frame received during it";
  for (const Frame& f : t.frames) {
    if (replyBuffer.compare(0, f.text.size(), f.text) != 0 || replyBuffer[f.text.size()] != '\0') continue;
    why = notItsAnswer(t, f, firstWord);
    if (why == nullptr) {
      *frame = f.text;
      return true;
    }
  }
  std::fprintf(stderr, "command %d: DRV_OK, but not with the answer to %s: %s\n", command, t.request.c_str(), why);
  return false;
}

// DRV_OK only with the words of a reply that answers the request sent,
// judged from what the driver left, not from the model's choice: the frame
// in replyBuffer (and for a bit write, the word it wrote) must be a frame
// received during the command that answers its request on its own, and the
// words stored its data groups.
void checkOkAnswersItsRequest(const Run& run, const Model& model) {
  for (int c = 0; c < run.commands; ++c) {
    const CommandRun& command = run.command[c];
    if (command.result != DRV_OK) continue;
    const std::vector<int>& xs = model.command[c].transactions;
    FUZZ_CHECK(!xs.empty());
    const Transaction& last = model.transactions[static_cast<size_t>(xs.back())];
    std::string answer;
    uint16_t firstWord = 0;
    FUZZ_CHECK(replyBufferAnswers(c, last, command.replyAfter, &answer, &firstWord));
    const Operation op = command.input.op;
    const int32_t bit = command.input.request.bitNumber;
    if (op == OP_WRITE_BIT && bit != 255) {
      // The word written is one the read's answer gave, with the bit set.
      FUZZ_CHECK(xs.size() == 2);
      const Transaction& read = model.transactions[static_cast<size_t>(xs[0])];
      int32_t written = -1;
      hexField(last.request, 15, 4, &written);
      bool found = false;
      for (const Frame& f : read.frames) {
        uint16_t word = 0;
        if (notItsAnswer(read, f, &word) == nullptr && bitWritten(word, command.input.value, bit) == written) found = true;
      }
      FUZZ_CHECK(found);
    }
    const unsigned char* host = command.host.data();
    if (op == OP_READ_WORDS) {
      for (int32_t i = 0; i < last.count; ++i) {
        int32_t word = 0;
        hexField(answer, 15 + 4 * static_cast<size_t>(i), 4, &word);
        FUZZ_CHECK(loadWord(host + 2 * i) == word);
      }
    }
    if (op == OP_READ_BIT) FUZZ_CHECK(loadWord(host + 2) == (bit == 255 ? firstWord : (firstWord >> bit) & 1));
  }
}

// The host's words: on DRV_OK the model's; otherwise untouched, but for the
// bit read's mask of a request that was not refused. A write never changes
// them; ValueCell's head is never touched.
void checkHostWords(const Run& run, const Model& model) {
  for (int c = 0; c < run.commands; ++c) {
    const CommandRun& command = run.command[c];
    const unsigned char* host = command.host.data();
    const unsigned char* before = command.hostBefore.data();
    const Operation op = command.input.op;
    const std::vector<int>& xs = model.command[c].transactions;
    const Transaction* last = xs.empty() ? nullptr : &model.transactions[static_cast<size_t>(xs.back())];
    const bool ok = command.result == DRV_OK && last != nullptr;
    if (op != OP_READ_WORDS) FUZZ_CHECK(loadWord(host) == 0x7E7E);
    switch (op) {
      case OP_READ_WORDS:
        for (int32_t i = 0; i < static_cast<int32_t>(command.hostBytes / 2); ++i) {
          const uint16_t expected = ok && i < static_cast<int32_t>(last->words.size()) ? last->words[i]
                                                                                      : loadWord(before + 2 * i);
          FUZZ_CHECK(loadWord(host + 2 * i) == expected);
        }
        break;
      case OP_READ_BIT: {
        uint16_t expected = ok && !last->words.empty() ? last->words[0] : loadWord(before + 2);
        const int32_t bit = command.input.request.bitNumber;
        if (command.refusal == nullptr && bit != 255) expected = static_cast<uint16_t>((expected >> bit) & 1);
        FUZZ_CHECK(loadWord(host + 2) == expected);
        break;
      }
      case OP_WRITE_WORDS:
      case OP_WRITE_BIT:
        FUZZ_CHECK(std::memcmp(host, before, command.hostBytes) == 0);
        break;
    }
  }
}

// The result is the model's.
void checkResultAsModelled(const Run& run, const Model& model) {
  for (int c = 0; c < run.commands; ++c) {
    if (run.command[c].result != model.command[c].result) {
      std::fprintf(stderr, "command %d: result %d, the model says %d\n", c, run.command[c].result,
                   model.command[c].result);
    }
    FUZZ_CHECK(run.command[c].result == model.command[c].result);
  }
}

// Where a transaction's one report of a reply to no request may be: at any
// uncertain place before the first frame that surely answered nothing, or
// at that frame. Must when there is such a frame.
bool strayAllowed(const Transaction& t, int32_t mark, const std::string& text) {
  for (size_t i = 0; i < t.strays.size(); ++i) {
    if (t.strays[i].mark == mark && (!t.strayCertain[i] || t.strays[i].text == text)) return true;
    if (t.strayCertain[i]) return false;
  }
  return false;
}

bool strayRequired(const Transaction& t) {
  for (bool certain : t.strayCertain) {
    if (certain) return true;
  }
  return false;
}

// Every message is the model's, in order, at its place among the calls; a
// reply to no request is reported once per transaction where one surely
// came, at most once where one may have.
void checkMessages(const Run& run, const Model& model) {
  FUZZ_CHECK(messageLog.count <= MESSAGE_LOG_CAPACITY);
  for (int c = 0; c < run.commands; ++c) {
    const CommandRun& command = run.command[c];
    const CommandModel& m = model.command[c];
    size_t next = 0;
    std::vector<int> strays;
    for (int i = command.firstMessage; i < command.endMessage; ++i) {
      const MessageId kind = messageLog.kinds[i];
      const std::string text = messageLog.texts[i];
      const int32_t mark = messageLog.marks[i];
      if (kind == MSG_STRAY_REPLY) {
        strays.push_back(i);
        continue;
      }
      const bool matches = next < m.messages.size() && m.messages[next].kind == kind && m.messages[next].text == text &&
                           (m.messages[next].mark == ANYWHERE || m.messages[next].mark == mark);
      if (!matches) {
        std::fprintf(stderr, "command %d: message \"%s\" at %d, the model says \"%s\" at %d\n", c, text.c_str(), mark,
                     next < m.messages.size() ? m.messages[next].text.c_str() : "(none)",
                     next < m.messages.size() ? m.messages[next].mark : -1);
      }
      FUZZ_CHECK(matches);
      ++next;
    }
    if (next != m.messages.size()) {
      std::fprintf(stderr, "command %d: message \"%s\" missing\n", c, m.messages[next].text.c_str());
    }
    FUZZ_CHECK(next == m.messages.size());
    // The stray reports, given to the transactions in order.
    size_t taken = 0;
    for (int x : m.transactions) {
      const Transaction& t = model.transactions[static_cast<size_t>(x)];
      const bool reported = taken < strays.size() &&
                            strayAllowed(t, messageLog.marks[strays[taken]], messageLog.texts[strays[taken]]);
      if (strayRequired(t) && !reported) std::fprintf(stderr, "command %d: a reply to no request not reported\n", c);
      FUZZ_CHECK(reported || !strayRequired(t));
      taken += reported;
    }
    if (taken != strays.size()) {
      std::fprintf(stderr, "command %d: \"%s\" at %d unexpected\n", c, messageLog.texts[strays[taken]],
                   messageLog.marks[strays[taken]]);
    }
    FUZZ_CHECK(taken == strays.size());
  }
}

// The wait for owed replies receives, with a wait of its own, only while a
// reply is owed.
void checkSettle(const Model& model) {
  for (const Transaction& t : model.transactions) FUZZ_CHECK(!t.settleDisagrees);
}

// Bounded: calls in proportion to what was received, plus a fixed number
// per transaction; fake time of seven time-outs waiting for owed replies and
// two per attempt, plus a millisecond for a drain.
void checkBounds(const Run& run, const Model& model) {
  const uint64_t timeout = run.input.timeoutMs > 0 ? static_cast<uint64_t>(run.input.timeoutMs) : 0;
  for (int c = 0; c < run.commands; ++c) {
    const CommandRun& command = run.command[c];
    int32_t receives = 0;
    int32_t others = 0;
    for (int32_t e = command.firstEvent; e < command.endEvent; ++e) {
      (eventAt(e).kind == NET_EVENT_RECV ? receives : others) += 1;
    }
    const int32_t transactions = static_cast<int32_t>(model.command[c].transactions.size());
    FUZZ_CHECK(command.calls <= 2 * receives + others + transactions * (2 * PEER_MAX_SENDS + 4 * ATTEMPTS + 8));
    FUZZ_CHECK(command.endMs - command.startMs <=
               static_cast<uint64_t>(transactions) * ((PATIENCE + 2 * ATTEMPTS) * timeout + 2));
  }
  // Each attempt that timed out waited its time-out, and no more than two.
  for (const Transaction& t : model.transactions) {
    for (size_t i = 0; i < t.attempts.size(); ++i) {
      const uint64_t from = eventAt(t.attempts[i].sendEvent).atMs;
      const uint64_t to = i + 1 < t.attempts.size() ? eventAt(t.attempts[i + 1].sendEvent).atMs
                          : t.answered              ? eventAt(t.answerEvent).atMs
                                                    : run.command[t.command].endMs;
      const bool answeredHere = t.answered && i + 1 == t.attempts.size();
      FUZZ_CHECK(to - from <= 2 * timeout);
      if (!t.attempts[i].received && !answeredHere) FUZZ_CHECK(to - from <= timeout);
    }
  }
}

void printRun(const Run& run, const Model& model) {
  for (int32_t e = 0; e < memoryNet.eventCount; ++e) {
    const NetEvent& event = eventAt(e);
    std::fprintf(stderr, "  %4d %8llu ms %s%s %d", e, static_cast<unsigned long long>(event.atMs - CLOCK_START_MS),
                 event.kind == NET_EVENT_SEND ? "send" : event.kind == NET_EVENT_RECV ? "recv" : "wait-fail",
                 event.ready ? " (ready)" : "", event.result);
    if (event.kind == NET_EVENT_SEND && event.result < PEER_MAX_SENDS) {
      std::fprintf(stderr, " %s%s", memoryNet.sent[event.result].text, memoryNet.sent[event.result].failed ? " failed" : "");
    }
    if (event.kind == NET_EVENT_RECV && event.result > 0) {
      std::fprintf(stderr, " \"%.*s\"", event.result, memoryNet.stream + event.streamAt);
    }
    std::fprintf(stderr, "\n");
  }
  for (int c = 0; c < run.commands; ++c) {
    const CommandRun& command = run.command[c];
    std::fprintf(stderr, "command %d (op %d): events %d-%d, result %d, model %d\n", c, command.input.op,
                 command.firstEvent, command.endEvent, command.result, model.command[c].result);
    for (int x : model.command[c].transactions) {
      const Transaction& t = model.transactions[static_cast<size_t>(x)];
      std::fprintf(stderr, "  transaction %d %s: %zu attempts, answer %s at %d\n", x, t.request.c_str(),
                   t.attempts.size(), t.answered ? t.answer.text.c_str() : "(none)", t.answerEvent);
    }
    for (int i = command.firstMessage; i < command.endMessage && i < MESSAGE_LOG_CAPACITY; ++i) {
      std::fprintf(stderr, "  message at %d: %s\n", messageLog.marks[i], messageLog.texts[i]);
    }
  }
}

// --- The run ---------------------------------------------------------------------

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
  if (c->input.relink && run->input.mode == LINK_OURS && station >= 1 && station <= 90) {
    // The link made anew: the driver's record gets a new entry for it.
    linkRelease(work, station);
    FUZZ_CHECK(linkAdd(work, station, run->socket));
  }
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
  c->replyAfter.assign(work->replyBuffer, sizeof work->replyBuffer);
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
  messageMark = &memoryNet.eventCount;
  for (int c = 0; c < run.commands; ++c) setUpCommand(&run.command[c], run.input.command[c]);
  readScript(&in);
  messageLogClear();
  for (int c = 0; c < run.commands; ++c) runCommand(&run, c);

  static Model model;
  model = Model{};
  for (int c = 0; c < run.commands; ++c) modelCommand(model, run, c);

  // ORX_FUZZ_VERBOSE set: the run and the model's reading of it.
  static const bool verbose = std::getenv("ORX_FUZZ_VERBOSE") != nullptr;
  if (verbose) printRun(run, model);

  checkResultRange(run);
  checkGuards(run);
  checkWorkAreaKept(run);
  checkParamsKept(run);
  checkNothingSentWithoutLink(run);
  checkRequests(model);
  checkStopsAtTheAnswer(run, model);
  checkOkAnswersItsRequest(run, model);
  checkHostWords(run, model);
  checkResultAsModelled(run, model);
  checkMessages(run, model);
  checkSettle(model);
  checkBounds(run, model);

  if (stationValid && run.input.mode != LINK_NONE) linkRelease(work, station);
  for (int c = 0; c < run.commands; ++c) {
    guardedCheckAndFree(&run.command[c].params);
    guardedCheckAndFree(&run.command[c].host);
  }
  guardedCheckAndFree(&run.work);
  messageMark = nullptr;
  return 0;
}
