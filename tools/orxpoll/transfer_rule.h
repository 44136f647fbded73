// What the driver refuses before it sends anything. The address check
// admits tags that no request can carry (01X70000: the frame's address
// field holds 16 bits), and the read and write commands refuse those and
// a few more. orxpoll applies the same rule, so that `check` can tell a tag
// the check accepts from one that can also be read or written, and so that
// a refusal the driver did not explain still gets its reason.
#pragma once

#include <cstdint>
#include <string>

enum class TransferKind { Read, Write };

// The fields of one read or write, as TransferParams carries them.
struct TransferFields {
  int32_t station = 0;
  int32_t memoryType = 0;  // the letter's character code
  int32_t element = 0;
  int32_t bitNumber = 255;  // 0 to 15, or 255 for the whole word
  int32_t wordCount = 1;
};

// Empty when the driver sends the request; otherwise the reason in the
// driver's own words ("element beyond what a request can name"), checked
// in this order: station, memory type, element, bit number, word count.
std::string transferRefusal(const TransferFields& fields, TransferKind kind);

// The last element a request can name for a memory type letter: 65535,
// and 131071 for V (its extended code adds 65536); -1 for an unknown letter.
int32_t lastSendableElement(int32_t memoryType);
