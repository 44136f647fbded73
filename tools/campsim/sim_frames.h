// The simulator's side of CAMP framing, kept apart from the sockets so tests
// and the command line can use it: cutting requests out of a byte stream,
// decoding a request, building replies, and a one-line decode for the log.
// Positions count from 0 at "["; the layout is in README.md.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace campsim {

// Error codes the simulator puts in the third data group of an error reply
// for requests it cannot carry out. (An injected error reply carries the
// code its Behaviour names.)
// (inline: one object each, so a code returned by decodeRequest can be
// compared by address.)
inline constexpr char SIM_ERR_CHECKSUM[] = "0010";     // checksum field differs from the sum
inline constexpr char SIM_ERR_OPERATION[] = "0011";    // positions 1-4 neither 0400 nor 0601
inline constexpr char SIM_ERR_MEMORY_TYPE[] = "0012";  // memory type byte not in the table
inline constexpr char SIM_ERR_COUNT[] = "0013";        // read: n not 1 or count above 255; write: n 0
inline constexpr char SIM_ERR_ADDRESS[] = "0014";      // the words run past element 0xFFFFFF
inline constexpr char SIM_ERR_FORMAT[] = "0015";       // not hex where hex belongs, wrong length, no "]"

// Message types (positions 1-2).
inline constexpr char SIM_TYPE_READ_REPLY[] = "05";
inline constexpr char SIM_TYPE_WRITE_REPLY[] = "07";
inline constexpr char SIM_TYPE_PROTOCOL_ERROR[] = "FF";

// The memory type letters in their table order, and their one-byte codes
// (request positions 5-6). The driver's 16-bit codes with V's extended one
// are these bytes and the element's high byte: it speaks only what it
// sends, the simulator reads any request.
struct MemoryTypeCode {
  char letter;   // the driver's letter
  uint8_t code;  // the byte on the wire
};
extern const MemoryTypeCode SIM_MEMORY_TYPES[8];
int memoryTypeIndex(char letter);  // 0 to 7, -1 for none

enum class SimOp { Unknown, Read, Write };

struct SimRequest {
  SimOp op = SimOp::Unknown;
  char memoryType = 0;            // letter; 0 when the byte is not in the table
  int32_t element = 0;            // 24-bit element address, positions 7-12
  int count = 0;                  // read: words asked for; write: words carried
  std::vector<uint16_t> words;    // write: the data groups
  std::string echo = "00000000";  // positions 5-12 as received when all hex
};

// Decodes a whole request frame. Returns nullptr for a request the module
// can carry out, otherwise the error code (one of SIM_ERR_*). The fields
// are filled as far as they could be read.
const char* decodeRequest(const std::string& frame, SimRequest& request);

// The message type of the error reply for a refusal with this code (nullptr
// for a sound request refused on purpose): FF when the frame was not
// understood, 05 / 07 when its operation was.
const char* errorReplyType(const char* code, SimOp op);

// A reply frame: "[" type status "0" echo(8) n groups checksum "]".
std::string buildReply(const char* type, char status, const std::string& echo, const std::vector<std::string>& groups);
std::string buildErrorReply(const char* type, const std::string& echo, const std::string& code);
std::string hex4(unsigned value);

// The frame with its checksum field (the four characters before the last)
// made to fit its text again.
std::string withChecksum(std::string frame);
// The reply of an echo-less module: "00" at positions 1-2, "00000000" at
// 5-12, the checksum made to fit.
std::string echolessReply(std::string reply);
// An echo (request positions 5-12, eight hex digits) for another element:
// the element's low 16 bits (positions 9-12) moved by delta, wrapping
// within them; the memory type byte and the high byte stay.
std::string shiftedEcho(const std::string& echo, int delta);

// Stream framing. Looks at the front of buffer and either leaves it alone
// (Need: wait for more bytes), or cuts off bytes that precede the next "["
// (Junk), or cuts off one frame (Frame). A frame is "[" + 15-character
// header + 4n + 5, or, when a bracket turns up before that length, the
// characters up to it (decodeRequest then refuses it).
enum class Cut { Need, Junk, Frame };
Cut cutFrame(std::string& buffer, std::string& piece);

// One line describing a frame for the log: operation, memory type letter
// and element, count or words, status, error code, whether the checksum
// holds. fromDriver says which side sent it.
std::string describeFrame(const std::string& frame, bool fromDriver);

}  // namespace campsim
