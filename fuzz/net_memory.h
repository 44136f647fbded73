// An in-memory network behind the driver's TCP routines (platform/net.h),
// linked into the fuzz programs in place of the real backend, and a fake
// clock behind platform/system.h.
//
// One socket has a scripted peer behind it. What the peer sends is a list
// of segments in stream order; a segment becomes available once the driver
// has made a given number of sends (so a reply can follow its request, come
// late, or be waiting before the first request). A receive returns at most
// the rest of the segment at the head of the stream (and at most its piece
// limit), so the segments are the pieces in which the replies arrive. "Wait
// readable" says yes exactly when the head segment is available or the peer
// has closed; otherwise it times out at once and moves the fake clock on by
// the time-out: nothing sleeps. A segment marked PEER_DURING_WAIT arrives
// while the driver waits with a time-out (after half of it), whatever the
// sends. A PEER_ANSWER segment is made by the target's answer maker when it
// first becomes available, from the requests sent by then.
//
// Every call is checked: it must name the peer's socket (or 0, "no link",
// which fails as the real backend fails it), send from the work area's
// requestFrame, and receive either outside the work area or inside its
// replyBuffer without going past the 1045 characters a reply can take. A
// receive with nothing available would block a real socket for good, and
// stops the run; so does a driver that polls (waits with a zero time-out)
// more than PEER_EMPTY_POLL_LIMIT times in a row and finds nothing, which on
// a real clock is a busy loop. Sends, receives (with the bytes, in order)
// and failed waits are recorded, with the fake time, for the target to judge
// the run by.
#pragma once

#include <cstdint>

#include "entry/driver_api.h"
#include "platform/net.h"

constexpr int PEER_MAX_SEGMENTS = 512;
constexpr int PEER_MAX_SENDS = 40;            // three commands of two phases of six attempts, and spare
constexpr int32_t REPLY_STORE_LIMIT = 1045;   // 15 + 4 x 255 + 10: the most a reply's receives may ask for
constexpr int32_t PEER_DURING_WAIT = 31;      // releasedAfterSends: arrives during a wait
constexpr int32_t PEER_ANSWER_ARENA = 32768;  // bytes the answer maker may make in one run
constexpr int32_t NET_MAX_EVENTS = 1 << 18;
constexpr int32_t NET_STREAM_CAPACITY = 1 << 18;  // bytes received in one run, at most
constexpr int32_t PEER_EMPTY_POLL_LIMIT = 10000;  // zero-time waits in a row that find nothing: a busy loop

enum PeerSegmentKind : uint8_t {
  PEER_DATA,        // bytes
  PEER_CLOSE,       // the peer closes: every receive from then on gives 0
  PEER_RECV_ERROR,  // one receive fails (connection reset)
  PEER_WAIT_ERROR,  // one wait fails
  PEER_ANSWER,      // bytes made by the answer maker when the segment becomes available
};

struct PeerSegment {
  PeerSegmentKind kind;
  int32_t releasedAfterSends;  // available once this many sends were made
  const unsigned char* bytes;  // PEER_DATA: the bytes
  int32_t length;              // PEER_DATA: how many (at least 1)
  int32_t pieceLimit;          // at most this many bytes per receive; 0: no limit
  uint8_t answerParam;         // PEER_ANSWER: for the maker
  uint8_t answerValue;
  bool answerOlder;
  int32_t streamAt;  // where its first byte is in memoryNet.stream, -1 before it is received
};

// Makes a PEER_ANSWER segment's bytes, at most capacity of them into out, and
// may set its piece limit. Returns how many (at least 1). The segment's place
// in memoryNet.segments tells the maker which one it makes.
using PeerAnswerMaker = int32_t (*)(PeerSegment* segment, unsigned char* out, int32_t capacity);

// A request as the driver sent it.
struct SentFrame {
  char text[FRAME_CAPACITY + 1];  // the characters sent and a NUL
  int32_t length;                 // characters asked to send
  bool failed;                    // the send was made to fail
};

enum NetEventKind : uint8_t {
  NET_EVENT_SEND,  // result: index of the send
  NET_EVENT_RECV,  // result: what netRecv returned; bytes at stream + streamAt
  NET_EVENT_WAIT,  // a wait that failed; result: what it returned
};

struct NetEvent {
  NetEventKind kind;
  bool ready;  // RECV, WAIT: inside netRecvReady (no wait of its own)
  int32_t result;
  int32_t streamAt;   // RECV: where its bytes are in memoryNet.stream
  int64_t timeoutUs;  // WAIT
  uint64_t atMs;      // fake time of the call
};

struct MemoryNet {
  const WorkArea* workArea;     // the instance under test
  NetSocket peerSocket;         // the one socket with the peer behind it
  uint64_t sendFailMask;        // bit k set: the k-th send (from 0) fails
  PeerAnswerMaker answerMaker;  // for PEER_ANSWER segments
  PeerSegment segments[PEER_MAX_SEGMENTS];
  int32_t segmentCount;
  int32_t head;                    // next segment of the stream
  int32_t headTaken;               // bytes of the head segment already received
  bool closed;                     // the peer has closed
  bool inReady;                    // inside netRecvReady
  int32_t sends;                   // send calls made
  SentFrame sent[PEER_MAX_SENDS];  // the first PEER_MAX_SENDS of them
  int32_t calls;                   // calls of every routine
  int32_t linkCalls;               // calls that set up links (none expected on the reply path)
  int32_t lastError;               // what netLastError gives
  unsigned char answerArena[PEER_ANSWER_ARENA];
  int32_t answerUsed;
  NetEvent events[NET_MAX_EVENTS];
  int32_t eventCount;
  bool eventsLost;  // the record overflowed (the target keeps inputs small enough)
  char stream[NET_STREAM_CAPACITY];
  int32_t streamLength;
  int32_t emptyPolls;   // zero-time waits in a row that found nothing
  bool pollsMoveClock;  // past the limit each moves the clock by 1 ms instead of stopping the run
  int32_t spinPolls;    // polls of such busy loops, the first PEER_EMPTY_POLL_LIMIT included
};

extern MemoryNet memoryNet;

// Empties the script and the record of calls; the peer is then silent.
void memoryNetReset(const WorkArea* work, NetSocket peerSocket);

// Appends a segment to the script. False when the script is full.
bool memoryNetAdd(PeerSegmentKind kind, int32_t releasedAfterSends, const unsigned char* bytes, int32_t length);
// Appends a PEER_ANSWER segment. False when the script is full.
bool memoryNetAddAnswer(int32_t releasedAfterSends, uint8_t param, uint8_t value);

// The fake clock: milliseconds since the program started; moved on only by
// waits that time out and by platformSleep.
extern uint64_t fakeClockMs;
