// Moving CAMP frames over a station's link: sending a request and
// collecting its reply into the work area's replyBuffer.
#pragma once

#include <cstdint>

#include "entry/driver_api.h"
#include "platform/net.h"

// Sends length characters of text (length taken modulo 65536) in one send.
// 1 when the send did not fail (a short send counts as done), 0 after
// "OrxTIP: Fail to send" at level 8.
int32_t campSend(WorkArea* work, NetSocket socket, const char* text, int32_t length);

// Waits at most work->replyTimeoutMs for the reply to start, then collects
// it into work->replyBuffer from position 0: the 15-character header, then
// the rest that the header's data-group count n announces (4n + 5
// characters; each receive asks for 5 more). The rest of a started reply
// must come within one more reply time-out. 1 when a reply was received,
// 0 after "OrxTIP: No response from PLC (Select Failed)" (with a drain of
// the socket) or "OrxTIP: Fail to recv, rc=%d". Never stores past 1045
// characters, never clears the buffer.
int32_t campReceive(WorkArea* work, NetSocket socket);

// What the read and write handlers check before they send anything: a
// station 1 to 90, a memory type letter of the table and an element address
// that the request can name without naming another element. False: the
// command is refused with DRV_ERROR.
bool campTransferValid(const TransferParams* params);
