// The in-memory network of the fuzz programs: the routines of platform/net.h
// answered from the script in memoryNet (see net_memory.h).

#include "net_memory.h"

#include <cstring>

#include "fuzz_check.h"

MemoryNet memoryNet;

namespace {

constexpr int32_t CONNECTION_RESET = 10054;  // WSAECONNRESET

int32_t fail(int32_t error) {
  memoryNet.lastError = error;
  return -1;
}

// A call on a socket: 0 fails as "not a socket"; any socket but the peer's
// is one the driver had no business using (another station's slot, say).
bool peerSocketOrFail(NetSocket socket) {
  ++memoryNet.calls;
  if (socket == NET_NO_SOCKET) return false;
  FUZZ_CHECK(socket == memoryNet.peerSocket);
  return true;
}

const PeerSegment* headSegment() {
  if (memoryNet.head >= memoryNet.segmentCount) return nullptr;
  const PeerSegment* segment = &memoryNet.segments[memoryNet.head];
  return memoryNet.sends >= segment->releasedAfterSends ? segment : nullptr;
}

void nextSegment() {
  ++memoryNet.head;
  memoryNet.headTaken = 0;
}

bool inside(const void* pointer, const void* base, size_t size) {
  const char* p = static_cast<const char*>(pointer);
  const char* b = static_cast<const char*>(base);
  return p >= b && p < b + size;
}

// Four characters of operation at position 1: a new one starts a phase.
bool samePhase(const char* frame, const char* previous) { return std::memcmp(frame + 1, previous + 1, 4) == 0; }

}  // namespace

void memoryNetReset(const WorkArea* work, NetSocket peerSocket) {
  std::memset(&memoryNet, 0, sizeof memoryNet);
  memoryNet.workArea = work;
  memoryNet.peerSocket = peerSocket;
}

bool memoryNetAdd(PeerSegmentKind kind, int32_t releasedAfterSends, const unsigned char* bytes, int32_t length) {
  if (memoryNet.segmentCount >= PEER_MAX_SEGMENTS) return false;
  memoryNet.segments[memoryNet.segmentCount++] = PeerSegment{kind, releasedAfterSends, bytes, length};
  return true;
}

int32_t netStartup() { return 0; }

// The reply path makes no links; these only count and refuse.
NetSocket netSocket() {
  ++memoryNet.calls;
  ++memoryNet.linkCalls;
  return fail(10024);  // WSAEMFILE
}

int32_t netSetNonBlocking(NetSocket socket, bool) {
  ++memoryNet.linkCalls;
  if (!peerSocketOrFail(socket)) return fail(NET_ENOTSOCK);
  return 0;
}

int32_t netConnect(NetSocket socket, const char*, uint16_t) {
  ++memoryNet.linkCalls;
  if (!peerSocketOrFail(socket)) return fail(NET_ENOTSOCK);
  return fail(10061);  // WSAECONNREFUSED
}

int32_t netLastError() { return memoryNet.lastError; }

int32_t netWaitReadable(NetSocket socket, int64_t timeoutUs) {
  if (!peerSocketOrFail(socket)) return fail(NET_ENOTSOCK);
  if (timeoutUs < 0) return fail(10022);  // WSAEINVAL
  if (memoryNet.closed) return 1;
  const PeerSegment* segment = headSegment();
  if (segment == nullptr && timeoutUs > 0 && memoryNet.head < memoryNet.segmentCount &&
      memoryNet.segments[memoryNet.head].releasedAfterSends == PEER_DURING_WAIT) {
    // It comes in the middle of this wait.
    memoryNet.segments[memoryNet.head].releasedAfterSends = 0;
    fakeClockMs += static_cast<uint64_t>(timeoutUs / 2000);
    segment = headSegment();
  }
  if (segment == nullptr) {
    fakeClockMs += static_cast<uint64_t>((timeoutUs + 999) / 1000);
    return 0;
  }
  if (segment->kind == PEER_WAIT_ERROR) {
    nextSegment();
    return fail(10022);
  }
  return 1;
}

// The frame is recorded even on socket 0: the driver's attempt is what the
// target checks.
int32_t netSend(NetSocket socket, const char* data, int32_t length) {
  const bool linked = peerSocketOrFail(socket);
  const WorkArea* work = memoryNet.workArea;
  FUZZ_CHECK(length >= 0);
  // Every request goes out of requestFrame, and no further than its end.
  FUZZ_CHECK(data == work->requestFrame);
  FUZZ_CHECK(length <= FRAME_CAPACITY);

  const int32_t index = memoryNet.sends++;
  bool failed = !linked;
  if (index < PEER_MAX_SENDS) {
    SentFrame* frame = &memoryNet.sent[index];
    std::memcpy(frame->text, data, static_cast<size_t>(length));
    frame->text[length] = '\0';
    frame->length = length;
    frame->failed = !linked || (memoryNet.sendFailMask >> index) & 1;
    failed = frame->failed;
    if (index == 0 || !samePhase(frame->text, memoryNet.sent[index - 1].text)) {
      std::memcpy(memoryNet.previousPhaseReply, memoryNet.shadowReply, sizeof memoryNet.shadowReply);
      std::memset(memoryNet.shadowReply, 0, sizeof memoryNet.shadowReply);
    }
  }
  if (failed) return fail(linked ? CONNECTION_RESET : NET_ENOTSOCK);
  return length;
}

int32_t netRecv(NetSocket socket, char* buffer, int32_t length) {
  if (!peerSocketOrFail(socket)) return fail(NET_ENOTSOCK);
  FUZZ_CHECK(length >= 0);
  const WorkArea* work = memoryNet.workArea;
  // Inside the work area only replyBuffer takes what arrives, and never
  // past what the longest reply's receives can ask for.
  const bool intoWorkArea = inside(buffer, work, sizeof *work);
  if (intoWorkArea) {
    FUZZ_CHECK(buffer >= work->replyBuffer);
    FUZZ_CHECK(buffer + length <= work->replyBuffer + REPLY_STORE_LIMIT);
  }
  if (memoryNet.closed) return 0;
  const PeerSegment* segment = headSegment();
  // A blocking receive with nothing on its way never returns.
  FUZZ_CHECK(segment != nullptr && segment->kind != PEER_WAIT_ERROR);
  if (segment->kind == PEER_CLOSE) {
    memoryNet.closed = true;
    nextSegment();
    return 0;
  }
  if (segment->kind == PEER_RECV_ERROR) {
    nextSegment();
    return fail(CONNECTION_RESET);
  }
  int32_t count = segment->length - memoryNet.headTaken;
  if (count > length) count = length;
  // Through memcpy, so that AddressSanitizer checks the driver's buffer.
  std::memcpy(buffer, segment->bytes + memoryNet.headTaken, static_cast<size_t>(count));
  if (intoWorkArea) {
    std::memcpy(memoryNet.shadowReply + (buffer - work->replyBuffer), segment->bytes + memoryNet.headTaken,
                static_cast<size_t>(count));
  }
  memoryNet.headTaken += count;
  if (memoryNet.headTaken >= segment->length) nextSegment();
  return count;
}

// What is there without waiting: the wait and the receive above, with a
// zero time-out.
int32_t netRecvReady(NetSocket socket, char* buffer, int32_t length) {
  const int32_t ready = netWaitReadable(socket, 0);
  if (ready < 0) return -1;
  if (ready == 0) return NET_NOTHING_YET;
  return netRecv(socket, buffer, length);
}

void netClose(NetSocket) { ++memoryNet.calls; }
