// The in-memory network of the fuzz programs: the routines of platform/net.h
// answered from the script in memoryNet (see net_memory.h).

#include "net_memory.h"

#include <cstdio>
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

NetEvent* record(NetEventKind kind, int32_t result) {
  if (memoryNet.eventCount >= NET_MAX_EVENTS) {
    memoryNet.eventsLost = true;
    return nullptr;
  }
  NetEvent* event = &memoryNet.events[memoryNet.eventCount++];
  *event = NetEvent{kind, memoryNet.inReady, result, memoryNet.streamLength, 0, fakeClockMs};
  return event;
}

// The head segment when it is available; an answer is made on the way.
PeerSegment* headSegment() {
  if (memoryNet.head >= memoryNet.segmentCount) return nullptr;
  PeerSegment* segment = &memoryNet.segments[memoryNet.head];
  if (memoryNet.sends < segment->releasedAfterSends) return nullptr;
  if (segment->kind == PEER_ANSWER) {
    FUZZ_CHECK(memoryNet.answerMaker != nullptr);
    static const unsigned char spent[] = "]";  // the arena is full: a character that starts nothing
    segment->kind = PEER_DATA;
    segment->bytes = spent;
    segment->length = 1;
    const int32_t room = PEER_ANSWER_ARENA - memoryNet.answerUsed;
    if (room > 0) {
      unsigned char* out = memoryNet.answerArena + memoryNet.answerUsed;
      const int32_t made = memoryNet.answerMaker(segment, out, room);
      FUZZ_CHECK(made >= 1 && made <= room);
      memoryNet.answerUsed += made;
      segment->bytes = out;
      segment->length = made;
    }
  }
  return segment;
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

}  // namespace

void memoryNetReset(const WorkArea* work, NetSocket peerSocket) {
  // Field by field: the records are large, and only their counts matter.
  memoryNet.workArea = work;
  memoryNet.peerSocket = peerSocket;
  memoryNet.sendFailMask = 0;
  memoryNet.answerMaker = nullptr;
  memoryNet.segmentCount = 0;
  memoryNet.head = 0;
  memoryNet.headTaken = 0;
  memoryNet.closed = false;
  memoryNet.inReady = false;
  memoryNet.sends = 0;
  memoryNet.calls = 0;
  memoryNet.linkCalls = 0;
  memoryNet.lastError = 0;
  memoryNet.answerUsed = 0;
  memoryNet.eventCount = 0;
  memoryNet.eventsLost = false;
  memoryNet.streamLength = 0;
  memoryNet.emptyPolls = 0;
  memoryNet.spinPolls = 0;
}

bool memoryNetAdd(PeerSegmentKind kind, int32_t releasedAfterSends, const unsigned char* bytes, int32_t length) {
  if (memoryNet.segmentCount >= PEER_MAX_SEGMENTS) return false;
  memoryNet.segments[memoryNet.segmentCount++] =
      PeerSegment{kind, releasedAfterSends, bytes, length, 0, 0, 0, false, -1};
  return true;
}

bool memoryNetAddAnswer(int32_t releasedAfterSends, uint8_t param, uint8_t value) {
  if (memoryNet.segmentCount >= PEER_MAX_SEGMENTS) return false;
  memoryNet.segments[memoryNet.segmentCount++] =
      PeerSegment{PEER_ANSWER, releasedAfterSends, nullptr, 0, 0, param, value, false, -1};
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
  if (timeoutUs < 0) {
    if (NetEvent* event = record(NET_EVENT_WAIT, -1)) event->timeoutUs = timeoutUs;
    return fail(10022);  // WSAEINVAL
  }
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
    if (timeoutUs > 0) {
      memoryNet.emptyPolls = 0;
    } else if (++memoryNet.emptyPolls > PEER_EMPTY_POLL_LIMIT) {
      // The clock stands still until something waits: a driver that only
      // polls would spin for good here, and for the rest of its wait on a
      // real clock, at full speed on the host's thread.
      if (!memoryNet.pollsMoveClock) {
        std::fprintf(stderr, "the driver polls without waiting: %d zero-time waits in a row found nothing\n",
                     memoryNet.emptyPolls);
      }
      FUZZ_CHECK(memoryNet.pollsMoveClock);
      memoryNet.spinPolls += memoryNet.emptyPolls == PEER_EMPTY_POLL_LIMIT + 1 ? memoryNet.emptyPolls : 1;
      fakeClockMs += 1;
    }
    return 0;
  }
  memoryNet.emptyPolls = 0;
  if (segment->kind == PEER_WAIT_ERROR) {
    nextSegment();
    if (NetEvent* event = record(NET_EVENT_WAIT, -1)) event->timeoutUs = timeoutUs;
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
  bool failed = !linked || (index < 64 && ((memoryNet.sendFailMask >> index) & 1));
  if (index < PEER_MAX_SENDS) {
    SentFrame* frame = &memoryNet.sent[index];
    std::memcpy(frame->text, data, static_cast<size_t>(length));
    frame->text[length] = '\0';
    frame->length = length;
    frame->failed = failed;
  }
  record(NET_EVENT_SEND, index);
  if (failed) return fail(linked ? CONNECTION_RESET : NET_ENOTSOCK);
  return length;
}

int32_t netRecv(NetSocket socket, char* buffer, int32_t length) {
  if (!peerSocketOrFail(socket)) return fail(NET_ENOTSOCK);
  FUZZ_CHECK(length >= 0);
  const WorkArea* work = memoryNet.workArea;
  // Inside the work area only replyBuffer may take what arrives, and never
  // past what the longest reply's receives can ask for.
  if (inside(buffer, work, sizeof *work)) {
    FUZZ_CHECK(buffer >= work->replyBuffer);
    FUZZ_CHECK(buffer + length <= work->replyBuffer + REPLY_STORE_LIMIT);
  }
  if (memoryNet.closed) {
    record(NET_EVENT_RECV, 0);
    return 0;
  }
  const PeerSegment* segment = headSegment();
  // A blocking receive with nothing on its way never returns.
  FUZZ_CHECK(segment != nullptr && segment->kind != PEER_WAIT_ERROR);
  if (segment->kind == PEER_CLOSE) {
    memoryNet.closed = true;
    nextSegment();
    record(NET_EVENT_RECV, 0);
    return 0;
  }
  if (segment->kind == PEER_RECV_ERROR) {
    nextSegment();
    record(NET_EVENT_RECV, -1);
    return fail(CONNECTION_RESET);
  }
  int32_t count = segment->length - memoryNet.headTaken;
  if (count > length) count = length;
  if (segment->pieceLimit > 0 && count > segment->pieceLimit) count = segment->pieceLimit;
  // Through memcpy, so that AddressSanitizer checks the driver's buffer.
  std::memcpy(buffer, segment->bytes + memoryNet.headTaken, static_cast<size_t>(count));
  if (count > 0 && memoryNet.streamLength + count <= NET_STREAM_CAPACITY) {
    if (record(NET_EVENT_RECV, count) != nullptr) {
      if (memoryNet.headTaken == 0) memoryNet.segments[memoryNet.head].streamAt = memoryNet.streamLength;
      std::memcpy(memoryNet.stream + memoryNet.streamLength, segment->bytes + memoryNet.headTaken,
                  static_cast<size_t>(count));
      memoryNet.streamLength += count;
    }
  } else {
    record(NET_EVENT_RECV, count);
    if (count > 0) memoryNet.eventsLost = true;
  }
  memoryNet.headTaken += count;
  if (memoryNet.headTaken >= segment->length) nextSegment();
  return count;
}

// What is there without waiting: the wait and the receive above, with a
// zero time-out.
int32_t netRecvReady(NetSocket socket, char* buffer, int32_t length) {
  memoryNet.inReady = true;
  const int32_t ready = netWaitReadable(socket, 0);
  int32_t got = NET_NOTHING_YET;
  if (ready < 0) got = -1;
  if (ready > 0) got = netRecv(socket, buffer, length);
  memoryNet.inReady = false;
  return got;
}

void netClose(NetSocket) { ++memoryNet.calls; }
