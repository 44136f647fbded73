// An in-memory network behind the driver's TCP routines (platform/net.h),
// linked into the fuzz programs in place of the real backend, and a fake
// clock behind platform/system.h.
//
// One socket has a scripted peer behind it. What the peer sends is a list
// of segments in stream order; a segment becomes available once the driver
// has made a given number of sends (so a reply can follow its request, come
// late, or be waiting before the first request). A receive returns at most
// the rest of the segment at the head of the stream, so the segments are the
// pieces in which the reply arrives. "Wait readable" says yes exactly when
// the head segment is available or the peer has closed; otherwise it times
// out at once and moves the fake clock on by the time-out: nothing sleeps.
// A segment marked PEER_DURING_WAIT arrives while the driver waits with a
// time-out (after half of it), whatever the sends.
//
// Every call is checked: it must name the peer's socket (or 0, "no link",
// which fails as the real backend fails it), send from the work area's
// requestFrame, and receive either outside the work area or inside its
// replyBuffer without going past the 1045 characters a reply can take. A
// receive with nothing available would block a real socket for good, and
// stops the run.
#pragma once

#include <cstdint>

#include "entry/driver_api.h"
#include "platform/net.h"

constexpr int PEER_MAX_SEGMENTS = 512;
constexpr int PEER_MAX_SENDS = 16;
constexpr int32_t REPLY_STORE_LIMIT = 1045;
constexpr int32_t PEER_DURING_WAIT = 31;     // releasedAfterSends: arrives during a wait  // 15 + 4 x 255 + 10: the most a reply's receives ask for

enum PeerSegmentKind : uint8_t {
  PEER_DATA,        // bytes
  PEER_CLOSE,       // the peer closes: every receive from then on gives 0
  PEER_RECV_ERROR,  // one receive fails (connection reset)
  PEER_WAIT_ERROR,  // one wait fails
};

struct PeerSegment {
  PeerSegmentKind kind;
  int32_t releasedAfterSends;  // available once this many sends were made
  const unsigned char* bytes;  // PEER_DATA: the bytes
  int32_t length;              // PEER_DATA: how many
};

// A request as the driver sent it.
struct SentFrame {
  char text[FRAME_CAPACITY + 1];  // the characters sent and a NUL
  int32_t length;                 // characters asked to send
  bool failed;                    // the send was made to fail
};

struct MemoryNet {
  const WorkArea* workArea;       // the instance under test
  NetSocket peerSocket;           // the one socket with the peer behind it
  uint32_t sendFailMask;          // bit k set: the k-th send (from 0) fails
  PeerSegment segments[PEER_MAX_SEGMENTS];
  int32_t segmentCount;
  int32_t head;                   // next segment of the stream
  int32_t headTaken;              // bytes of the head segment already received
  bool closed;                    // the peer has closed
  int32_t sends;                  // send calls made
  SentFrame sent[PEER_MAX_SENDS]; // the first PEER_MAX_SENDS of them
  int32_t calls;                  // calls of every routine
  int32_t linkCalls;              // calls that set up links (none expected on the reply path)
  int32_t lastError;              // what netLastError gives
  // What the driver's receives wrote into replyBuffer, kept apart: cleared
  // where a new exchange phase starts (the first send, and every send whose
  // operation differs from the one before), so that it mirrors the buffer.
  char shadowReply[FRAME_CAPACITY];
  char previousPhaseReply[FRAME_CAPACITY];  // the shadow as the last phase left it
};

extern MemoryNet memoryNet;

// Empties the script and the record of calls; the peer is then silent.
void memoryNetReset(const WorkArea* work, NetSocket peerSocket);

// Appends a segment to the script. False when the script is full.
bool memoryNetAdd(PeerSegmentKind kind, int32_t releasedAfterSends, const unsigned char* bytes, int32_t length);

// The fake clock: milliseconds since the program started; moved on only by
// waits that time out and by platformSleep.
extern uint64_t fakeClockMs;
