// What every fuzz program shares: a check that stops the run with a message
// (the fuzzer keeps the input that tripped it), guard bytes around the
// host's records, and the host's message function err with a log of what
// the driver reported.
#pragma once

#include <cstddef>
#include <cstdint>

// Stops the program with the place and the condition. Used for every check
// of a target: a failed check is a finding, like a sanitizer's report.
#define FUZZ_CHECK(condition)                                          \
  do {                                                                 \
    if (!(condition)) fuzzCheckFailed(__FILE__, __LINE__, #condition); \
  } while (0)

[[noreturn]] void fuzzCheckFailed(const char* file, int line, const char* condition);

// A block of host memory with guard bytes on both sides, in a heap block of
// exactly that size (so AddressSanitizer also sees an access beyond it):
//   [GUARD_BYTES of guard][size bytes for the driver][GUARD_BYTES of guard]
constexpr size_t GUARD_BYTES = 16;

struct GuardedBlock {
  unsigned char* base;  // the whole heap block
  size_t size;          // bytes between the guards
  unsigned char* data() const { return base + GUARD_BYTES; }
};

// Allocates size bytes between guards; the inner bytes are set to fill.
GuardedBlock guardedAlloc(size_t size, unsigned char fill);
// Checks that both guards still hold their pattern, then frees the block.
void guardedCheckAndFree(GuardedBlock* block);
// Checks both guards, keeps the block.
void guardedCheck(const GuardedBlock& block);

// The messages the driver may report: every format string it hands to err,
// with its level. A format outside this list is a finding.
enum MessageId : int {
  MSG_FAIL_TO_SEND,
  MSG_NO_RESPONSE,
  MSG_FAIL_TO_RECV,
  MSG_ILLEGAL_BCC,
  MSG_READ_ERROR_CODE,
  MSG_WRITE_ERROR_CODE,
  MSG_WRITE_NOT_COMPLETED,
  MSG_FILE_NOT_FOUND,
  MSG_ILLEGAL_STATION,
  MSG_TCP_INIT_FAILED,
  MSG_CREATE_SOCKET_FAILED_OPEN,
  MSG_CREATE_SOCKET_FAILED_RECONNECT,
  MSG_CANNOT_CONNECT_OPEN,
  MSG_CANNOT_CONNECT_RECONNECT,
  MSG_CONNECTED,
  MSG_MORE_STATIONS_REFUSED,
  MSG_REFUSED,
  MSG_REFUSED_NO_LINK,
  MSG_REPLY_INCOMPLETE,
  MSG_NOT_ANSWER,
  MSG_NOT_ANSWER_GROUP_COUNT,
  MSG_NOT_ANSWER_GROUP_DIGITS,
  MSG_STRAY_REPLY,
  MSG_EARLIER_REPLY,
  MSG_THROWN_AWAY,
  MSG_OUT_OF_STEP,
  MSG_TABLE_FULL,
  MESSAGE_KINDS,
};

// What err recorded since the last messageLogClear: the kinds in order, the
// text as the host would print it, and where in its own record the program
// was when the message came (messageMark, when set).
constexpr int MESSAGE_LOG_CAPACITY = 128;
constexpr int MESSAGE_TEXT_CAPACITY = 160;

struct MessageLog {
  int count;                                                // messages reported (may exceed the capacity)
  MessageId kinds[MESSAGE_LOG_CAPACITY];                    // the first MESSAGE_LOG_CAPACITY of them
  char texts[MESSAGE_LOG_CAPACITY][MESSAGE_TEXT_CAPACITY];  // cut to fit, NUL-ended
  int32_t marks[MESSAGE_LOG_CAPACITY];                      // *messageMark at the time
};

extern MessageLog messageLog;
extern const int32_t* messageMark;

void messageLogClear();

// Messages of a kind in the log.
int messageLogCount(MessageId kind);
