// The driver's refusals before sending, as a table of limits.

#include "transfer_rule.h"

#include <cstring>

namespace {

constexpr char MEMORY_TYPES[] = "1234VCXY";         // the letters that have a memory type code
constexpr int32_t LAST_PLAIN_ELEMENT = 0xFFFF;      // the address field holds 16 bits
constexpr int32_t LAST_EXTENDED_ELEMENT = 0x1FFFF;  // V: its extended code adds 65536
constexpr int32_t MAX_READ_WORDS = 255;             // a reply carries at most 255 data groups
constexpr int32_t MAX_WRITE_WORDS = 255;            // so does a write request
constexpr int32_t WHOLE_WORD = 255;

}  // namespace

int32_t lastSendableElement(int32_t memoryType) {
  if (memoryType <= 0 || memoryType > 0x7F || std::strchr(MEMORY_TYPES, static_cast<char>(memoryType)) == nullptr)
    return -1;
  return memoryType == 'V' ? LAST_EXTENDED_ELEMENT : LAST_PLAIN_ELEMENT;
}

std::string transferRefusal(const TransferFields& fields, TransferKind kind) {
  if (fields.station < 1 || fields.station > 90) return "station outside 1 to 90";
  const int32_t last = lastSendableElement(fields.memoryType);
  if (last < 0) return "memory type not known";
  if (fields.element < 0 || fields.element > last) return "element beyond what a request can name";
  if (fields.bitNumber != WHOLE_WORD && (fields.bitNumber < 0 || fields.bitNumber > 15))
    return "bit number outside 0 to 15";
  if (kind == TransferKind::Read && (fields.wordCount < 0 || fields.wordCount > MAX_READ_WORDS))
    return "word count outside 0 to 255";
  if (kind == TransferKind::Write && (fields.wordCount < 1 || fields.wordCount > MAX_WRITE_WORDS))
    return "word count outside 1 to 255";
  return "";
}
