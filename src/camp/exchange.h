// One CAMP transaction on a station's link: the request goes out, and the one
// reply that answers it comes back into the work area's replyBuffer, or the
// command learns why none did. Reads and writes keep only their own
// decisions (what to ask, what to do with the answer).
#pragma once

#include <cstdint>

#include "base/host_records.h"

// What a command asks of the transaction. The request is already built in
// work->requestFrame.
struct CampTransaction {
  int32_t station;               // selects the link; 1 to 90, checked by the caller
  int32_t memoryType;            // for messages: the letter
  int32_t elementAddress;        // for messages
  int32_t requestLength;         // characters of requestFrame to send
  bool isRead;                   // a read request (0400), else a write (0601)
  int32_t groups;                // a read: the data groups the answer carries; a write: ignored
  const char* errorReplyFormat;  // for an error reply: code, station, letter, element
  uint16_t* words;               // a read: room for CAMP_MAX_GROUPS words, the answer's first; a write: null
};

// The longest a transaction takes, in reply time-outs: six attempts' worth
// in all, waits for replies owed to earlier requests included, and one more
// for a frame that was under way when the time was up. A bit write is two
// transactions. docs/security.md states it; the tests hold every call to it.
constexpr int32_t CAMP_CALL_BOUND_TIMEOUTS = 7;

// Sends the request, up to six times while no answer comes, and takes off the
// link, frame by frame, whatever comes until the answer to this request:
// replies still owed to earlier requests and frames that answer nothing sent
// are thrown away. An answer is a whole frame that arrives in time, carries
// the request's echo where the module echoes, and has the other operation's
// message type nowhere. Then:
//   DRV_OK     status "0"; a read's answer has a sound checksum and exactly
//              the data groups asked for, each four hexadecimal digits;
//   DRV_ERROR  a read's answer with a bad checksum ("Got Illegal BCC"), an
//              error reply (its code reported with errorReplyFormat; after a
//              read, what else waits on the link is thrown away), or a reply
//              that does not answer the request (reported with the reason);
//   DRV_FAIL   no answer in six attempts (the messages of each attempt), or
//              a slot whose socket is not a link this driver made for this
//              work area and station (nothing is sent).
// On DRV_OK the answer is in replyBuffer from position 0, followed by a NUL.
int32_t campTransact(WorkArea* work, const CampTransaction& transaction);

// Why the driver cannot send a read or write of these parameters, or null
// when it can: a station outside 1 to 90, a memory type letter outside the
// table, or an element address that the request cannot name without naming
// another element.
const char* campTransferRefusal(const TransferParams* params);

// Reports that a read or write was refused before anything was sent:
// "OrxTIP: Refused, adr=%.2d%c%.5d: <reason>".
void campReportRefusal(const TransferParams* params, const char* reason);

// The bit commands' check before sending: campTransferRefusal's, and a bit
// number that names a bit of the word (0 to 15) or the whole word (255).
// True, after the message, when the command is refused.
bool campBitTransferRefused(const TransferParams* params);

// The word commands' check before sending: campTransferRefusal's, and a
// word count from fewestWords (0 for a read, 1 for a write) to 255, the
// most data groups one frame carries. True, after the message, when the
// command is refused.
bool campWordTransferRefused(const TransferParams* params, int32_t fewestWords);
