// The request and reply exchange on a station's link.
//
// A reply is taken in at most three receives after the header: the header
// (completed when it arrives in pieces), the rest, and one more receive when
// the rest came short. A part that stays missing does not hold the host's
// thread: once the reply has started, everything after the first wait
// shares one further reply time-out, and a receive that runs out of it
// fails as a receive does (rc=-1).

#include "camp/exchange.h"

#include "camp/frames.h"
#include "core/host_message.h"
#include "core/text_scan.h"
#include "platform/system.h"
#include "stations/station_links.h"

namespace {

constexpr int32_t HEADER_LENGTH = 15;  // "[" and 14 header characters; n at 13 and 14
constexpr int32_t TRAILER_LENGTH = 5;  // four checksum digits and "]"
constexpr int32_t EXTRA_ASKED = 5;     // each receive of the rest asks for this much more
constexpr int32_t MAX_GROUPS = 255;    // n is two hexadecimal digits

constexpr int32_t LAST_PLAIN_ELEMENT = 0xFFFF;      // the address field holds 16 bits
constexpr int32_t LAST_EXTENDED_ELEMENT = 0x1FFFF;  // V: code 0101 adds 65536, no more

// Microseconds to wait for ms milliseconds; a negative time-out (an
// instance that was never opened) fails the wait.
int64_t waitMicros(int64_t ms) { return ms * 1000; }

// One receive that waits for data until deadlineMs at most. What recv
// returned, or -1 when the deadline passed first or the wait failed. A
// reply arrives whole as a rule, so what is already there is taken first
// and the wait is made only when nothing is: the usual reply then costs no
// system call besides its receives.
int32_t receiveBefore(NetSocket socket, char* buffer, int32_t length, uint64_t deadlineMs) {
  const int32_t ready = netRecvReady(socket, buffer, length);
  if (ready != NET_NOTHING_YET) return ready;
  const uint64_t now = platformMonotonicMs();
  const int64_t leftMs = deadlineMs > now ? static_cast<int64_t>(deadlineMs - now) : 0;
  if (netWaitReadable(socket, waitMicros(leftMs)) <= 0) return -1;
  return netRecv(socket, buffer, length);
}

int32_t failedReceive(int32_t result) {
  err(MSG_LEVEL_NOTICE, "OrxTIP: Fail to recv, rc=%d", result);
  return 0;
}

// n from positions 13 and 14 like "%2X", kept within 0 to 255: nothing
// readable gives 0, and so does a negative number (the conversion admits a
// sign).
int32_t dataGroupsOf(const char* reply) {
  int32_t groups = 0;
  if (!scanHexField(reply + 13, 2, &groups) || groups < 0) return 0;
  return groups > MAX_GROUPS ? MAX_GROUPS : groups;
}

}  // namespace

int32_t campSend(WorkArea*, NetSocket socket, const char* text, int32_t length) {
  if (netSend(socket, text, length & 0xFFFF) < 0) {
    err(MSG_LEVEL_SEND, "OrxTIP: Fail to send");
    return 0;
  }
  return 1;
}

int32_t campReceive(WorkArea* work, NetSocket socket) {
  char* reply = work->replyBuffer;
  const int32_t timeoutMs = work->replyTimeoutMs;
  if (netWaitReadable(socket, waitMicros(timeoutMs)) <= 0) {
    err(MSG_LEVEL_NOTICE, "OrxTIP: No response from PLC (Select Failed)");
    drainSocket(socket);
    return 0;
  }
  const uint64_t deadlineMs = platformMonotonicMs() + static_cast<uint64_t>(timeoutMs);

  // The header, in as many pieces as it comes: n and the place of the rest
  // depend on all 15 characters being there.
  int32_t header = 0;
  while (header < HEADER_LENGTH) {
    const int32_t got = receiveBefore(socket, reply + header, HEADER_LENGTH - header, deadlineMs);
    if (got <= 0) return failedReceive(got);
    header += got;
  }

  const int32_t groups = dataGroupsOf(reply);
  const int32_t rest = 4 * groups + TRAILER_LENGTH;
  const int32_t first = receiveBefore(socket, reply + HEADER_LENGTH, rest + EXTRA_ASKED, deadlineMs);
  if (first <= 0) return failedReceive(first);
  if (first >= rest) return 1;

  // One more receive, right after the first part; whatever it brings ends
  // the reply, and the checksum judges it.
  const int32_t second = receiveBefore(socket, reply + HEADER_LENGTH + first, rest - first + EXTRA_ASKED, deadlineMs);
  if (second <= 0) return failedReceive(second);
  return 1;
}

bool campTransferValid(const TransferParams* params) {
  if (params->station < FIRST_STATION || params->station > LAST_STATION) return false;
  uint16_t code;
  if (!memoryTypeCode(params->memoryType, params->elementAddress, &code)) return false;
  // The frame carries 16 address bits, and for V one more through its
  // extended code: any other address would be sent as another element's.
  const int32_t last = params->memoryType == 'V' ? LAST_EXTENDED_ELEMENT : LAST_PLAIN_ELEMENT;
  return params->elementAddress >= 0 && params->elementAddress <= last;
}
