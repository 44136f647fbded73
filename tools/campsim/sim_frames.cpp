// CAMP frames on the simulator's side: framing a byte stream, decoding
// requests, building replies, and the log decode.

#include "sim_frames.h"

#include <cstdio>

#include "campsim.h"

namespace campsim {

// The driver's memory type letters and the module's memory type bytes.
const MemoryTypeCode SIM_MEMORY_TYPES[8] = {
    {'1', 0x09},  // WX
    {'2', 0x0A},  // WY
    {'3', 0x0E},  // TCP
    {'4', 0x0F},  // TCC
    {'C', 0x08},  //
    {'V', 0x01},  // V memory; the address high byte 01 reaches 65536 and up
    {'X', 0x06},  //
    {'Y', 0x07},  //
};

// The match is exact and case counts: 'V' gives 5, 'v' gives -1.
int memoryTypeIndex(char letter) {
  for (int i = 0; i < 8; ++i) {
    if (SIM_MEMORY_TYPES[i].letter == letter) return i;
  }
  return -1;
}

static int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The value of width hex digits at pos, or -1 when one is missing or not hex.
static long hexField(const std::string& text, size_t pos, size_t width) {
  // This bounds test comes before any indexing, so callers may pass positions beyond the end of a
  // short frame and simply get -1.
  if (pos + width > text.size()) return -1;
  long value = 0;
  for (size_t i = 0; i < width; ++i) {
    int digit = hexDigit(text[pos + i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// Digit by digit: a reply of 250 words builds 251 of these, and snprintf
// made that campsim's largest cost per request.
std::string hex4(unsigned value) {
  // Only the low 16 bits are kept, so 0x12345 gives "2345". shiftedEcho relies on this to wrap.
  static const char DIGITS[] = "0123456789ABCDEF";
  const char text[4] = {DIGITS[(value >> 12) & 0xF], DIGITS[(value >> 8) & 0xF], DIGITS[(value >> 4) & 0xF],
                        DIGITS[value & 0xF]};
  // The array has no terminating zero, so the length must be given.
  return std::string(text, 4);
}

// n as the driver reads it: up to two hex digits at 13-14, 0 when none.
static int groupCount(const std::string& frame) {
  // Unlike hexField, this keeps the digits before a missing or bad one: "1]" at 13-14 counts as 1.
  // frameChecksum therefore has a result even for a frame cut short.
  int n = 0;
  for (size_t pos = 13; pos < 15 && pos < frame.size(); ++pos) {
    int digit = hexDigit(frame[pos]);
    if (digit < 0) break;
    n = n * 16 + digit;
  }
  return n;
}

// Adds the character codes from position 1, after "[", through the last data group, and keeps the
// low 16 bits. With n = 2 that is positions 1 to 22. The checksum field itself is outside the sum,
// so the result is the same whether the field is still to be appended (buildReply) or already
// there (decodeRequest, withChecksum).
uint16_t frameChecksum(const std::string& frame) {
  size_t end = 15 + 4 * static_cast<size_t>(groupCount(frame));
  unsigned sum = 0;
  for (size_t pos = 1; pos < end && pos < frame.size(); ++pos) {
    sum += static_cast<unsigned char>(frame[pos]);
  }
  return static_cast<uint16_t>(sum);
}

// The order of the tests decides which code a request with several faults gets: shape, checksum,
// operation, hex fields, memory type, then count and address.
const char* decodeRequest(const std::string& frame, SimRequest& request) {
  // Clears whatever an earlier request left in a reused object.
  request = SimRequest{};
  long n = hexField(frame, 13, 2);
  // The size test stands first so that frame[0] and back() are reached only in a frame of 20
  // characters or more, and n < 0 is ruled out before n is cast to an unsigned size.
  if (frame.size() < 20 || frame[0] != '[' || n < 0 || frame.size() != 20 + 4 * static_cast<size_t>(n) ||
      frame.back() != ']') {
    return SIM_ERR_FORMAT;
  }
  size_t sumAt = 15 + 4 * static_cast<size_t>(n);
  // Taken before the checksum test, so that the refusal of a damaged frame can still carry the
  // echo. After a wrong length it stays "00000000".
  if (hexField(frame, 5, 8) >= 0) request.echo = frame.substr(5, 8);
  long sum = hexField(frame, sumAt, 4);
  if (sum < 0 || static_cast<uint16_t>(sum) != frameChecksum(frame)) return SIM_ERR_CHECKSUM;

  std::string operation = frame.substr(1, 4);
  if (operation == "0400") {
    request.op = SimOp::Read;
  } else if (operation == "0601") {
    request.op = SimOp::Write;
  } else {
    return SIM_ERR_OPERATION;
  }
  long code = hexField(frame, 5, 2);
  long element = hexField(frame, 7, 6);
  if (code < 0 || element < 0) return SIM_ERR_FORMAT;
  request.element = static_cast<int32_t>(element);
  // An unknown byte leaves memoryType at 0 and is reported only after the data groups are read, so
  // a group that is not hex wins with SIM_ERR_FORMAT.
  for (const MemoryTypeCode& type : SIM_MEMORY_TYPES) {
    if (type.code == code) request.memoryType = type.letter;
  }
  for (long i = 0; i < n; ++i) {
    long word = hexField(frame, 15 + 4 * static_cast<size_t>(i), 4);
    if (word < 0) return SIM_ERR_FORMAT;
    request.words.push_back(static_cast<uint16_t>(word));
  }
  if (request.memoryType == 0) return SIM_ERR_MEMORY_TYPE;

  // For a read, the single group moves from words to count, and words ends up empty. A count of 0
  // is accepted.
  if (request.op == SimOp::Read) {
    // One group, the count; a reply has room for 255 words (n is two digits).
    if (n != 1 || request.words[0] > 255) return SIM_ERR_COUNT;
    request.count = request.words[0];
    request.words.clear();
  } else {
    if (n == 0) return SIM_ERR_COUNT;
    request.count = static_cast<int>(n);
  }
  // The last element touched is element + count - 1: at 0xFFFFFF a count of 1 passes and 2 is
  // refused.
  if (request.count > 0 && element + request.count - 1 > 0xFFFFFF) return SIM_ERR_ADDRESS;
  return nullptr;
}

// Codes are compared by address, so code must be one of the SIM_ERR_* arrays themselves; a copy
// with the same text would not match. Memory type, count and address errors, and nullptr, fall
// through to the type that fits op.
const char* errorReplyType(const char* code, SimOp op) {
  if (code == SIM_ERR_FORMAT || code == SIM_ERR_CHECKSUM || code == SIM_ERR_OPERATION || op == SimOp::Unknown) {
    return SIM_TYPE_PROTOCOL_ERROR;
  }
  return op == SimOp::Read ? SIM_TYPE_READ_REPLY : SIM_TYPE_WRITE_REPLY;
}

// type must be two characters and echo eight, which puts the count at positions 13-14, where
// frameChecksum looks for it. At most 255 groups fit the two-digit count.
std::string buildReply(const char* type, char status, const std::string& echo, const std::vector<std::string>& groups) {
  char count[4];
  std::snprintf(count, sizeof count, "%.2X", static_cast<unsigned>(groups.size() & 0xFF));
  std::string frame = std::string("[") + type + status + "0" + echo + count;
  for (const std::string& group : groups) frame += group;
  // Must follow the count and the groups, since the sum covers both.
  frame += hex4(frameChecksum(frame));
  frame += "]";
  return frame;
}

std::string buildErrorReply(const char* type, const std::string& echo, const std::string& code) {
  // The error code is four characters whatever the caller gave: padded
  // with "0" in front, or its first four.
  std::string four = code.size() >= 4 ? code.substr(0, 4) : std::string(4 - code.size(), '0') + code;
  // The third group lands at positions 23-26, where describeFrame reads the code.
  return buildReply(type, '1', echo, {"0000", "0000", four});
}

std::string withChecksum(std::string frame) {
  // Below five characters, size() - 5 would wrap to a huge position.
  if (frame.size() < 5) return frame;
  frame.replace(frame.size() - 5, 4, hex4(frameChecksum(frame)));
  return frame;
}

std::string echolessReply(std::string reply) {
  if (reply.size() < 20) return reply;
  // Both replacements keep the length, so later positions hold. They change summed characters, so
  // the checksum has to be made last.
  reply.replace(1, 2, "00");
  reply.replace(5, 8, "00000000");
  return withChecksum(reply);
}

std::string shiftedEcho(const std::string& echo, int delta) {
  long low = hexField(echo, 4, 4);
  if (echo.size() != 8 || low < 0) return echo;
  // A negative sum wraps through the unsigned cast: "01000000" moved by -1 gives "0100FFFF", and
  // moving that by 1 gives "01000000" again.
  return echo.substr(0, 4) + hex4(static_cast<unsigned>(low + delta));
}

// Each call cuts at most one piece, so a caller repeats it until Need to drain the buffer.
Cut cutFrame(std::string& buffer, std::string& piece) {
  // Where the header gives no length (not yet complete, or not hex), the
  // next bracket ends the frame; the longest well-formed frame, 20 + 4 * 255
  // characters, bounds the wait for one.
  constexpr size_t LONGEST_FRAME = 1040;
  piece.clear();
  if (buffer.empty()) return Cut::Need;
  size_t start = buffer.find('[');
  // Without any "[", find gives npos, which also differs from 0, and the whole buffer goes as
  // junk.
  if (start != 0) {
    size_t end = start == std::string::npos ? buffer.size() : start;
    piece = buffer.substr(0, end);
    buffer.erase(0, end);
    return Cut::Junk;
  }
  long n = hexField(buffer, 13, 2);
  size_t length = n < 0 ? LONGEST_FRAME : 20 + 4 * static_cast<size_t>(n);
  size_t end = 0;
  // Stops at the first bracket after the opening one. With n = 1 the length is 24, so a "]" at 23
  // is the regular end and is left to the length test below, while one at 20 cuts the frame to 21
  // characters.
  for (size_t pos = 1; pos < buffer.size() && pos < length && end == 0; ++pos) {
    if (buffer[pos] == '[') end = pos;                          // the next frame starts
    if (buffer[pos] == ']' && pos + 1 < length) end = pos + 1;  // this one ended early
  }
  // The cut goes by length alone; decodeRequest checks that the last character is "]".
  if (end == 0 && buffer.size() >= length) end = length;
  if (end == 0) return Cut::Need;
  piece = buffer.substr(0, end);
  buffer.erase(0, end);
  return Cut::Frame;
}

// Pads to five digits, so V and 12 give "V00012"; a letter of 0 shows as "?".
static std::string elementText(char letter, long element) {
  char text[24];
  std::snprintf(text, sizeof text, "%c%.5ld", letter ? letter : '?', element);
  return text;
}

std::string describeFrame(const std::string& frame, bool fromDriver) {
  if (frame.empty()) return "not a frame";
  long n = hexField(frame, 13, 2);
  // n is tested first because a negative one would turn into a huge position.
  long sum = n < 0 ? -1 : hexField(frame, 15 + 4 * static_cast<size_t>(n), 4);
  std::string check = sum >= 0 && static_cast<uint16_t>(sum) == frameChecksum(frame) ? "sum ok" : "SUM BAD";
  if (n < 0 || frame[0] != '[') return "not a frame";
  size_t length = 20 + 4 * static_cast<size_t>(n);
  if (frame.size() != length) {
    return "partial frame, " + std::to_string(frame.size()) + " of " + std::to_string(length) + " characters";
  }
  long code = hexField(frame, 5, 2);
  char letter = 0;
  for (const MemoryTypeCode& type : SIM_MEMORY_TYPES) {
    if (type.code == code) letter = type.letter;
  }
  long element = hexField(frame, 7, 6);
  std::string where = elementText(letter, element);
  std::string words;
  for (long i = 0; i < n && 19 + 4 * static_cast<size_t>(i) <= frame.size(); ++i) {
    words += " " + frame.substr(15 + 4 * static_cast<size_t>(i), 4);
  }
  std::string operation = frame.substr(1, 4);
  if (fromDriver) {
    // A read with n other than 1 has no single count to show and is logged as unknown.
    if (operation == "0400" && n == 1) {
      return "read " + where + " count " + std::to_string(hexField(frame, 15, 4)) + ", " + check;
    }
    if (operation == "0601") return "write " + where + " words" + words + ", " + check;
    return "request " + operation + " (unknown), " + check;
  }
  // A std::string compares by text here, unlike the address comparison in errorReplyType.
  std::string type = frame.substr(1, 2);
  std::string kind = type == SIM_TYPE_READ_REPLY    ? "read reply"
                     : type == SIM_TYPE_WRITE_REPLY ? "write reply"
                     : type == "FF"                 ? "protocol error"
                                                    : "reply type " + type;
  std::string status = "status " + frame.substr(3, 1);
  if (frame[3] != '0') {
    // With only two groups, positions 23-26 hold the checksum, hence the test for three.
    std::string errorCode = n >= 3 ? frame.substr(23, 4) : "none";
    return kind + " " + where + " " + status + " code " + errorCode + ", " + check;
  }
  if (type == SIM_TYPE_WRITE_REPLY) {
    return kind + " " + where + " " + status + " count " + std::to_string(hexField(frame, 15, 4)) + ", " + check;
  }
  return kind + " " + where + " " + status + " words" + (words.empty() ? " none" : words) + ", " + check;
}

}  // namespace campsim
