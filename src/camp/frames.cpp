// CAMP request frames and the frame checksum.
//
// The builders write a request into the instance's requestFrame, field by
// field at fixed positions:
//   0      "["
//   1-4    operation: 0400 read words, 0601 write words
//   5-8    memory type code of the letter
//   9-12   element address, low 16 bits
//   13-14  n, the number of four-digit data groups
//   15-    the n data groups (word count for a read, the words for a write)
//   then   the four-digit checksum, "]" and a NUL.
// All numbers go through formatHexField, not sprintf: this is the hot path
// of every read and write.

#include "camp/frames.h"

#include <cstring>

#include "base/text_scan.h"
#include "camp/frame_geometry.h"

namespace {

// The memory type letters a request can name, matched by character code
// exactly (upper case only), and the code that goes into positions 5 to 8.
// The driver sends a 16-bit code and a 16-bit element, with V's one
// extended code for the elements past 65535; campsim and the dissector read
// the same eight digits as a type byte and a 24-bit element. The difference
// is on purpose: the driver speaks only the codes it sends, while they must
// make sense of any request.
struct MemoryTypeEntry {
  int32_t letter;  // character code of the letter
  uint16_t code;   // memory type code in the frame
};

constexpr MemoryTypeEntry MEMORY_TYPES[] = {
    {'1', 0x0900},  // "0900"
    {'2', 0x0A00},  // "0A00"
    {'3', 0x0E00},  // "0E00"
    {'4', 0x0F00},  // "0F00"
    {'C', 0x0800},  // "0800"
    {'V', 0x0100},  // "0100"; 0x0101 for element addresses above 65535
    {'X', 0x0600},  // "0600"
    {'Y', 0x0700},  // "0700"
};

// The same table by character code, 0 for a letter that has no code: one
// look-up in every read and write, twice (the check, then the header).
constexpr int32_t MEMORY_TYPE_CHARACTERS = 128;

struct MemoryTypeCodes {
  uint16_t code[MEMORY_TYPE_CHARACTERS];
};

constexpr MemoryTypeCodes makeMemoryTypeCodes() {
  MemoryTypeCodes table{};
  for (const MemoryTypeEntry& entry : MEMORY_TYPES) table.code[entry.letter] = entry.code;
  return table;
}

constexpr MemoryTypeCodes MEMORY_TYPE_CODES = makeMemoryTypeCodes();

constexpr uint16_t V_EXTENDED_CODE = 0x0101;   // V memory beyond the first 65536 words
constexpr int32_t LAST_PLAIN_ADDRESS = 65535;  // the address field holds 16 bits
constexpr int32_t MAX_DATA_GROUPS = CAMP_MAX_GROUPS;
constexpr int HEADER_LENGTH = CAMP_HEADER_LENGTH;
constexpr int GROUP_DIGITS = CAMP_GROUP_DIGITS;

// Positions 0 to 14: "[", the operation, the memory type code, the element
// address and n. For a letter outside the table positions 5 to 8 keep what
// the frame held there.
void putHeader(char* frame, const char* operation, int32_t memoryType, int32_t elementAddress, int32_t groups) {
  frame[0] = '[';
  std::memcpy(frame + 1, operation, 4);  // without its NUL
  uint16_t code;
  if (memoryTypeCode(memoryType, elementAddress, &code)) formatHexField(frame + 5, code, 4);
  formatHexField(frame + 9, static_cast<uint32_t>(elementAddress) & 0xFFFF, 4);
  formatHexField(frame + 13, static_cast<uint32_t>(groups), 2);
}

// Closes a frame of `groups` data groups: checksum, "]" and the NUL.
void putTrailer(char* frame, int32_t groups) {
  char* tail = frame + HEADER_LENGTH + GROUP_DIGITS * groups;
  formatHexField(tail, campChecksum(frame), 4);
  tail[4] = ']';
  tail[5] = '\0';
}

// Eight characters taken as one 64-bit word, added in pairs into four 16-bit
// lanes of at most 510 each. The order of the characters in the word does
// not matter to a sum.
constexpr uint64_t LOW_BYTES = 0x00FF00FF00FF00FFull;

uint64_t pairLanes(const unsigned char* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return (word & LOW_BYTES) + ((word >> 8) & LOW_BYTES);
}

uint32_t laneSum(uint64_t lanes) {
  return static_cast<uint32_t>((lanes & 0xFFFF) + ((lanes >> 16) & 0xFFFF) + ((lanes >> 32) & 0xFFFF) + (lanes >> 48));
}

}  // namespace

uint16_t campChecksum(const char* text) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  // Only its low 16 bits are the checksum: the sum wraps. Positions 1 to
  // 14: eight from 1, eight from 7, less the two counted twice.
  uint32_t sum = laneSum(pairLanes(bytes + 1) + pairLanes(bytes + 7)) - bytes[7] - bytes[8];
  // n as "%2X" reads it: like the C library, white space at position 13
  // would be skipped and the digits taken from further on; a frame never
  // has any there, and a reply's n is at most 0xFF, so the groups summed
  // lie within the first 1035 characters of the text whatever it holds.
  int32_t groups = 0;
  if (!scanHexField(text + 13, 2, &groups)) groups = 0;
  // A sign is admitted by the conversion: n of 0 or less adds nothing.
  // Two groups at a time into the lanes (at most 127 pairs: 64,770 a lane,
  // no carry), then the odd one.
  const unsigned char* group = bytes + HEADER_LENGTH;
  uint64_t lanes = 0;
  int32_t i = 0;
  for (; i + 2 <= groups; i += 2, group += 2 * GROUP_DIGITS) lanes += pairLanes(group);
  sum += laneSum(lanes);
  if (i < groups) sum += group[0] + group[1] + group[2] + group[3];
  return static_cast<uint16_t>(sum);
}

bool memoryTypeCode(int32_t memoryType, int32_t elementAddress, uint16_t* code) {
  if (memoryType < 0 || memoryType >= MEMORY_TYPE_CHARACTERS) return false;
  const uint16_t found = MEMORY_TYPE_CODES.code[memoryType];
  if (found == 0) return false;
  *code = memoryType == 'V' && elementAddress > LAST_PLAIN_ADDRESS ? V_EXTENDED_CODE : found;
  return true;
}

// The count field is four digits wide; only its low 16 bits are sent, so
// the request stays 24 characters for any count the host passes (a wider
// field would shift the checksum out of its place).
void buildReadFrame(WorkArea* work, int32_t memoryType, int32_t elementAddress, int32_t wordCount) {
  char* frame = work->requestFrame;
  putHeader(frame, "0400", memoryType, elementAddress, 1);
  formatHexField(frame + HEADER_LENGTH, static_cast<uint32_t>(wordCount) & 0xFFFF, 4);
  putTrailer(frame, 1);
}

// A count outside 1 to 255 is brought into 0 to 255, so that n stays two
// digits and the frame (at most 1040 characters) inside requestFrame; the
// write handler checks the count before it gets here.
void buildWriteFrameWords(WorkArea* work, int32_t memoryType, int32_t elementAddress, const uint16_t* words,
                          int32_t count) {
  if (count < 0) count = 0;
  if (count > MAX_DATA_GROUPS) count = MAX_DATA_GROUPS;
  char* frame = work->requestFrame;
  putHeader(frame, "0601", memoryType, elementAddress, count);
  for (int32_t i = 0; i < count; ++i) formatHexField(frame + HEADER_LENGTH + GROUP_DIGITS * i, words[i], 4);
  putTrailer(frame, count);
}
