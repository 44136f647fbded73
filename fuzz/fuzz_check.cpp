// The checks, guard blocks and message log shared by the fuzz programs, and
// the host's message function err: the fuzz programs link no host library,
// so every message the driver reports arrives here and is held against the
// list of formats the driver is known to use.

#include "fuzz_check.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr unsigned char GUARD_PATTERN = 0xA5;

struct KnownMessage {
  const char* format;  // exactly as the driver passes it
  int32_t level;       // the level it must come with
};

// Indexed by MessageId.
constexpr KnownMessage KNOWN_MESSAGES[MESSAGE_KINDS] = {
    {"OrxTIP: Fail to send", 8},                                  // MSG_FAIL_TO_SEND
    {"OrxTIP: No response from PLC (Select Failed)", 32},         // MSG_NO_RESPONSE
    {"OrxTIP: Fail to recv, rc=%d", 32},                          // MSG_FAIL_TO_RECV
    {"OrxTIP: Got Illegal BCC", 32},                              // MSG_ILLEGAL_BCC
    {"OrxTIP: Got Err code %s, adr=%.2d%c%.5d", 32},              // MSG_READ_ERROR_CODE
    {"OrxTIP: Write error code %s, adr=%.2d%c%.5d", 32},          // MSG_WRITE_ERROR_CODE
    {"OrxTIP: Write not completed, %d,(%d)", 32},                 // MSG_WRITE_NOT_COMPLETED
    {"OrxTIP: File OrxTIP.int not found !", 32},                  // MSG_FILE_NOT_FOUND
    {"OrxTIP: Illegat Plc Address (valid 01..90)", 32},           // MSG_ILLEGAL_STATION
    {"OrxTIP: Fail to initialize Tcp/Ip(%d)", 32},                // MSG_TCP_INIT_FAILED
    {"OrxTIP; Create socket fail sd = %d", 32},                   // MSG_CREATE_SOCKET_FAILED_OPEN
    {"OrxTIP: Create socket fail sd = %d", 32},                   // MSG_CREATE_SOCKET_FAILED_RECONNECT
    {"OrxTIP: Can't connect to PLC %d ipaddr = %s", 32},          // MSG_CANNOT_CONNECT_OPEN
    {"OrxTIP: Can't connect to PLC %d ipaddr = %s rc = %d", 32},  // MSG_CANNOT_CONNECT_RECONNECT
    {"OrxTIP: Connect to PLC %.2d (%s) success !!!", 32},         // MSG_CONNECTED
    {"OrxTIP: %d more station lines refused, not reported", 32},  // MSG_MORE_STATIONS_REFUSED
    {"OrxTIP: Refused, adr=%.2d%c%.5d: %s", 32},                  // MSG_REFUSED
    {"OrxTIP: Refused, adr=%.2d%c%.5d: no link of this driver to the station", 32},  // MSG_REFUSED_NO_LINK
    {"OrxTIP: Reply incomplete, %d of %d characters", 32},                           // MSG_REPLY_INCOMPLETE
    {"OrxTIP: Reply does not answer the request, adr=%.2d%c%.5d: %s", 32},           // MSG_NOT_ANSWER
    {"OrxTIP: Reply does not answer the request, adr=%.2d%c%.5d: %d data groups for %d words", 32},
    {"OrxTIP: Reply does not answer the request, adr=%.2d%c%.5d: data group %d is not four hexadecimal digits",
     32},                                                              // MSG_NOT_ANSWER_GROUP_DIGITS
    {"OrxTIP: Reply to no request thrown away, echo %s", 32},          // MSG_STRAY_REPLY
    {"OrxTIP: Reply to an earlier request thrown away, echo %s", 32},  // MSG_EARLIER_REPLY
    {"OrxTIP: Thrown away: %d replies to earlier requests, %d replies to no request", 32},  // MSG_THROWN_AWAY
    {"OrxTIP: Link to PLC %.2d out of step: %d requests owed a reply; CMD_RECONNECT makes it anew", 32},
    {"OrxTIP: Can't connect to PLC %d ipaddr = %s: the driver's table of %d links is full", 32},
};

bool guardIntact(const unsigned char* guard) {
  for (size_t i = 0; i < GUARD_BYTES; ++i) {
    if (guard[i] != GUARD_PATTERN) return false;
  }
  return true;
}

}  // namespace

MessageLog messageLog;
const int32_t* messageMark = nullptr;

void fuzzCheckFailed(const char* file, int line, const char* condition) {
  std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", file, line, condition);
  std::abort();
}

GuardedBlock guardedAlloc(size_t size, unsigned char fill) {
  GuardedBlock block;
  block.size = size;
  block.base = static_cast<unsigned char*>(std::malloc(size + 2 * GUARD_BYTES));
  FUZZ_CHECK(block.base != nullptr);
  std::memset(block.base, GUARD_PATTERN, GUARD_BYTES);
  std::memset(block.base + GUARD_BYTES, fill, size);
  std::memset(block.base + GUARD_BYTES + size, GUARD_PATTERN, GUARD_BYTES);
  return block;
}

void guardedCheck(const GuardedBlock& block) {
  FUZZ_CHECK(guardIntact(block.base));
  FUZZ_CHECK(guardIntact(block.base + GUARD_BYTES + block.size));
}

void guardedCheckAndFree(GuardedBlock* block) {
  guardedCheck(*block);
  std::free(block->base);
  block->base = nullptr;
}

void messageLogClear() { messageLog.count = 0; }

int messageLogCount(MessageId kind) {
  int found = 0;
  const int held = messageLog.count < MESSAGE_LOG_CAPACITY ? messageLog.count : MESSAGE_LOG_CAPACITY;
  for (int i = 0; i < held; ++i) found += messageLog.kinds[i] == kind;
  return found;
}

// The host's message function. A format the driver is not known to use, or
// a known one at the wrong level, stops the run. Each message is formatted
// as the host would, so that an argument that does not fit its conversion
// (a text without its NUL, say) is seen by the sanitizers.
extern "C" void err(int32_t level, const char* format, ...) {
  FUZZ_CHECK(format != nullptr);
  int kind = -1;
  for (int i = 0; i < MESSAGE_KINDS; ++i) {
    if (std::strcmp(format, KNOWN_MESSAGES[i].format) == 0) kind = i;
  }
  if (kind < 0) std::fprintf(stderr, "unknown message format: \"%s\"\n", format);
  FUZZ_CHECK(kind >= 0);
  FUZZ_CHECK(level == KNOWN_MESSAGES[kind].level);

  char text[1024];
  va_list args;
  va_start(args, format);
  // The format is one of the list above, checked just now.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int length = std::vsnprintf(text, sizeof text, format, args);
#pragma GCC diagnostic pop
  va_end(args);
  FUZZ_CHECK(length > 0 && length < static_cast<int>(sizeof text));
  FUZZ_CHECK(std::strncmp(text, "OrxTIP", 6) == 0);

  if (messageLog.count < MESSAGE_LOG_CAPACITY) {
    messageLog.kinds[messageLog.count] = static_cast<MessageId>(kind);
    char* kept = messageLog.texts[messageLog.count];
    std::strncpy(kept, text, MESSAGE_TEXT_CAPACITY - 1);
    kept[MESSAGE_TEXT_CAPACITY - 1] = '\0';
    messageLog.marks[messageLog.count] = messageMark != nullptr ? *messageMark : 0;
  }
  ++messageLog.count;
}
