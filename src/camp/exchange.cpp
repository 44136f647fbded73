// The CAMP transaction.
//
// A link is a byte stream: TCP keeps no frame boundaries, a reply may come in
// any number of pieces, several may come in one, and a module answers its
// requests in order, however late. So every link has a memory of its own,
// kept in the driver (the host's work area has no room for it and is not to
// be trusted with it) and forgotten when the link is made anew:
//   - the characters received and not yet taken as a frame: frames are cut
//     off the front one at a time, exactly, and whatever comes after a frame
//     stays for the next one;
//   - the requests sent whose replies have not come (owed), oldest first: a
//     frame that arrives while an earlier request is owed its reply is that
//     request's, not the current one's; a reply to an earlier attempt of the
//     current command answers it as well as its own would;
//   - whether the module echoes its requests (positions 5 to 12 of a reply):
//     on such a link a frame is the reply to the owed request whose echo it
//     carries, so a reply that never came (a dropped request) costs nothing
//     later, and a frame that echoes nothing owed is thrown away.
// A module that gives no echo ("00000000") is served by order alone. Before
// a request goes out, the replies still owed are waited for (settleLink).

#include "camp/exchange.h"

#include <cstring>

#include "base/host_message.h"
#include "camp/frame_geometry.h"
#include "camp/frames.h"
#include "platform/net.h"
#include "platform/system.h"
#include "stations/link_record.h"
#include "stations/station_links.h"

namespace {

constexpr int ATTEMPTS = 6;           // tries while no answer comes
constexpr int32_t OWED_LIMIT = 24;    // four commands' six attempts; when full, nothing more is sent

// How long, in reply time-outs, a link must have been quiet before a request
// whose reply has not come is forgotten, and the longest wait for owed
// replies before a request goes out: longer than the six attempts of a
// command whose module answers up to six time-outs late. A request whose
// reply the module's echo tells from the next one's is waited for less
// (it stays owed all the same): a module that drops a request then costs
// the next call little.
constexpr uint64_t PATIENCE = 7;
constexpr uint64_t PATIENCE_TOLD_APART = 2;

// Unasked input taken without waiting on a link without echo before a
// request, at most: what a module that keeps talking cannot hold us past.
constexpr int32_t UNASKED_ROUNDS = 64;

constexpr char NO_ECHO[CAMP_ECHO_LENGTH + 1] = "00000000";  // a module that gives no echo
constexpr char READ_REPLY_TYPE[] = "05";
constexpr char WRITE_REPLY_TYPE[] = "07";

struct OwedReply {
  char echo[CAMP_ECHO_LENGTH];  // the request's positions 5 to 12
  bool isRead;                  // the request's operation
  uint32_t command;             // the command that sent it
  uint64_t sentMs;              // when
};

struct LinkMemory {
  uint32_t generation;                   // the link this memory is of
  uint32_t command;                      // commands served on the link, numbered
  bool echoes;                           // the module has echoed a request
  bool strayReported;                    // this command has reported a reply to no request
  uint64_t slowestReplyMs;               // the longest a reply has taken on this link
  int32_t owedCount;                     // requests whose replies have not come
  OwedReply owed[OWED_LIMIT];            // oldest first
  int32_t held;                          // characters received, not yet taken
  int32_t heldBeforeRequest;             // of those, the first ones: held when this command's request first went out
  uint64_t heldSinceMs;                  // when the characters at the front came
  uint64_t lastReceiveMs;                // when the last of them came
  char input[CAMP_MAX_FRAME_LENGTH];     // from position 0; a whole frame fits
};

// One per entry of the link record, used only by the commands of the entry's
// work area, which the host never runs two at a time.
LinkMemory linkMemory[LINK_RECORD_CAPACITY];

LinkMemory* memoryOf(const LinkIdentity& identity) {
  LinkMemory& link = linkMemory[identity.index];
  if (link.generation != identity.generation) {
    link = LinkMemory{};
    link.generation = identity.generation;
  }
  return &link;
}

int64_t micros(int64_t ms) { return ms * 1000; }

// The letter for messages: a code that prints as nothing would end the text.
int printableLetter(int32_t memoryType) { return memoryType > 0x20 && memoryType < 0x7F ? memoryType : '?'; }

// --- Owed replies ---------------------------------------------------------

void forgetOwed(LinkMemory& link, int32_t index) {
  for (int32_t i = index + 1; i < link.owedCount; ++i) link.owed[i - 1] = link.owed[i];
  --link.owedCount;
}

void noteOwed(LinkMemory& link, const char* request, bool isRead, uint32_t command, uint64_t sentMs) {
  OwedReply& owed = link.owed[link.owedCount++];
  std::memcpy(owed.echo, request + CAMP_ECHO_POSITION, CAMP_ECHO_LENGTH);
  owed.isRead = isRead;
  owed.command = command;
  owed.sentMs = sentMs;
}

bool sameEcho(const char* a, const char* b) { return std::memcmp(a, b, CAMP_ECHO_LENGTH) == 0; }

// A reply's message type names the operation it answers where the module
// gives one: 05 a read, 07 a write.
bool typeFits(const char* frame, bool isRead) {
  const char* type = frame + CAMP_TYPE_POSITION;
  const char* other = isRead ? WRITE_REPLY_TYPE : READ_REPLY_TYPE;
  return !(type[0] == other[0] && type[1] == other[1]);
}

// How long the module took to answer: what the wait for owed replies goes
// by on an echoing link.
void noteReplyTime(LinkMemory& link, const OwedReply& owed) {
  const uint64_t took = link.lastReceiveMs - owed.sentMs;  // the frame came with the last receive
  if (took > link.slowestReplyMs) link.slowestReplyMs = took;
}

// A frame that answers no request owed on the link: once per command, so
// that a module that fills positions 5 to 12 with something of its own, or
// keeps talking unasked, shows in the log.
bool strayFrame(LinkMemory& link, const char* echo) {
  if (!link.strayReported) {
    link.strayReported = true;
    char text[CAMP_ECHO_LENGTH + 1];
    for (int32_t i = 0; i < CAMP_ECHO_LENGTH; ++i) text[i] = echo[i] > 0x20 && echo[i] < 0x7F ? echo[i] : '?';
    text[CAMP_ECHO_LENGTH] = '\0';
    err(MSG_LEVEL_NOTICE, "OrxTIP: Reply to no request thrown away, echo %s", text);
  }
  return false;
}

// Whose reply a whole frame is. True when it answers the current command;
// otherwise it belongs to an earlier request or to none, and is thrown away.
// Either way the requests it shows to be answered, or never to be, are no
// longer owed.
bool answersCommand(LinkMemory& link, const char* frame, uint32_t command) {
  const char* echo = frame + CAMP_ECHO_POSITION;
  // A frame that had begun to arrive before this command's request went out
  // cannot be its answer, whatever it says.
  const bool begunBefore = link.heldBeforeRequest > 0;
  auto candidate = [&](const OwedReply& owed) { return !(begunBefore && owed.command == command); };
  if (!sameEcho(echo, NO_ECHO)) {
    // By echo: the oldest owed request it echoes (of its operation, where the
    // type tells). Those before it never had their reply.
    int32_t match = -1;
    for (int32_t i = 0; i < link.owedCount && match < 0; ++i) {
      const OwedReply& owed = link.owed[i];
      if (candidate(owed) && sameEcho(owed.echo, echo) && typeFits(frame, owed.isRead)) match = i;
    }
    for (int32_t i = 0; i < link.owedCount && match < 0; ++i) {
      if (candidate(link.owed[i]) && sameEcho(link.owed[i].echo, echo)) match = i;  // of the other type: judged as such
    }
    if (match < 0) return strayFrame(link, echo);  // stale, unasked, or not an echo
    const bool ours = link.owed[match].command == command;
    noteReplyTime(link, link.owed[match]);
    for (int32_t i = 0; i <= match; ++i) forgetOwed(link, 0);
    link.echoes = true;
    return ours;
  }
  // No echo: on a link whose module echoes it answers nothing of ours; on one
  // that never does it is the reply to the oldest owed request.
  if (link.echoes || link.owedCount == 0 || !candidate(link.owed[0])) return strayFrame(link, echo);
  const bool ours = link.owed[0].command == command;
  noteReplyTime(link, link.owed[0]);
  forgetOwed(link, 0);
  return ours;
}

// --- Cutting frames off the stream ----------------------------------------

// Throws away everything held.
void clearHeld(LinkMemory& link) {
  link.held = 0;
  link.heldBeforeRequest = 0;
}

void dropFront(LinkMemory& link, int32_t count) {
  link.held -= count;
  link.heldBeforeRequest = link.heldBeforeRequest > count ? link.heldBeforeRequest - count : 0;
  if (link.held > 0) std::memmove(link.input, link.input + count, static_cast<size_t>(link.held));
}

// The length of the whole frame at the front of the held characters, or 0
// when more must come first. Throws away what cannot be part of a frame:
// characters before a "[", and a "[" whose header or data turn out not to be
// a frame's (a bracket inside, a group count that is not two hexadecimal
// digits, no "]" at the end). Data groups and checksums are hexadecimal, so
// the next "[" is where the next frame can start.
int32_t frontFrame(LinkMemory& link) {
  for (;;) {
    const void* open = std::memchr(link.input, '[', static_cast<size_t>(link.held));
    if (open == nullptr) {
      clearHeld(link);
      return 0;
    }
    dropFront(link, static_cast<int32_t>(static_cast<const char*>(open) - link.input));
    int32_t length = CAMP_MAX_FRAME_LENGTH;
    if (link.held >= CAMP_HEADER_LENGTH) {
      int32_t groups;
      if (!campHexDigits(link.input + CAMP_COUNT_POSITION, 2, &groups)) {
        dropFront(link, 1);
        continue;
      }
      length = campFrameLength(groups);
    }
    // No bracket before the frame's last character.
    const int32_t inside = (link.held < length ? link.held : length - 1) - 1;
    const void* nextOpen = std::memchr(link.input + 1, '[', static_cast<size_t>(inside));
    const void* close = std::memchr(link.input + 1, ']', static_cast<size_t>(inside));
    if (nextOpen != nullptr || close != nullptr) {
      dropFront(link, 1);
      continue;
    }
    if (link.held < length) return 0;
    if (link.input[length - 1] != ']') {
      dropFront(link, 1);
      continue;
    }
    return length;
  }
}

// Takes every whole frame held, up to one that answers the current command:
// its length then, with the frame moved into replyBuffer and a NUL after it;
// the characters after it stay held. 0 when none does.
int32_t takeHeldFrames(LinkMemory& link, uint32_t command, char* replyBuffer) {
  for (;;) {
    const int32_t length = frontFrame(link);
    if (length == 0) return 0;
    const bool ours = answersCommand(link, link.input, command);
    if (ours) {
      std::memcpy(replyBuffer, link.input, static_cast<size_t>(length));
      replyBuffer[length] = '\0';
    }
    dropFront(link, length);
    link.heldSinceMs = link.lastReceiveMs;  // what follows came with the last receive
    if (ours) return length;
  }
}

// Appends what a receive brought to the held characters.
void noteReceived(LinkMemory& link, int32_t got) {
  if (got <= 0) return;
  link.lastReceiveMs = platformMonotonicMs();
  if (link.held == 0) link.heldSinceMs = link.lastReceiveMs;
  link.held += got;
}

// One receive of whatever has come, onto the held characters. What recv
// returned.
int32_t receiveMore(LinkMemory& link, NetSocket socket) {
  if (link.held == CAMP_MAX_FRAME_LENGTH) dropFront(link, 1);  // cannot happen with frames; keeps progress
  const int32_t got = netRecv(socket, link.input + link.held, CAMP_MAX_FRAME_LENGTH - link.held);
  noteReceived(link, got);
  return got;
}

// Takes, without waiting, what has already arrived, frame by frame. True when
// anything came.
bool takeWhatHasArrived(LinkMemory& link, NetSocket socket, uint32_t command, char* replyBuffer) {
  bool any = false;
  for (int round = 0; round < UNASKED_ROUNDS; ++round) {
    if (link.held == CAMP_MAX_FRAME_LENGTH) dropFront(link, 1);
    const int32_t got = netRecvReady(socket, link.input + link.held, CAMP_MAX_FRAME_LENGTH - link.held);
    if (got <= 0) break;
    noteReceived(link, got);
    takeHeldFrames(link, command, replyBuffer);
    any = true;
  }
  return any;
}

// --- Before a request goes out --------------------------------------------

// Waits for the replies still owed to earlier requests, and forgets a
// request whose reply does not come. A module that answers one request at a
// time falls further behind with every request sent while it is busy, and a
// reply whose request was forgotten too early would be taken for a later
// request's where nothing tells them apart (on a link without echo any
// reply; on an echoing one a reply to the same element, and a write's reply
// carries no words). So a request is forgotten only once the link has been
// quiet for PATIENCE reply time-outs since it was sent (a module working
// through a backlog is not quiet), or when a later reply passes over it. The
// wait is for those that could be taken for this request's answer, until they
// may be forgotten; for one that an echo tells apart, until the link has been
// quiet a time-out longer than the slowest reply it has seen (at least
// PATIENCE_TOLD_APART time-outs), after which it stays owed. The wait ends
// after PATIENCE reply time-outs in any case. Then, on a link without echo,
// throws away what has already arrived unasked. Held frames are taken (and
// thrown away) as they come.
void settleLink(LinkMemory& link, NetSocket socket, int64_t timeoutMs, const char* request, uint32_t command,
                char* replyBuffer) {
  const int32_t owedBefore = link.owedCount;
  int32_t forgotten = 0;
  takeHeldFrames(link, command, replyBuffer);  // nothing owed is this command's: never taken
  if (owedBefore == 0 && link.echoes) {
    clearHeld(link);  // what is left answers nothing sent
    return;         // a link where all is well: no system call, no clock
  }
  const uint64_t timeout = static_cast<uint64_t>(timeoutMs > 0 ? timeoutMs : 0);
  const uint64_t giveUp = platformMonotonicMs() + PATIENCE * timeout;
  // As long as the module has been seen to take, and a time-out more; at
  // least PATIENCE_TOLD_APART time-outs, at most PATIENCE.
  uint64_t toldApartMs = link.slowestReplyMs + timeout;
  if (toldApartMs < PATIENCE_TOLD_APART * timeout) toldApartMs = PATIENCE_TOLD_APART * timeout;
  if (toldApartMs > PATIENCE * timeout) toldApartMs = PATIENCE * timeout;
  while (link.owedCount > 0) {
    // The first owed request that may be forgotten now, until when the
    // others are waited for, and when the next may be forgotten.
    uint64_t waitUntil = UINT64_MAX;
    uint64_t nextForget = UINT64_MAX;
    int32_t due = -1;
    const uint64_t now = platformMonotonicMs();
    for (int32_t i = 0; i < link.owedCount && due < 0; ++i) {
      const OwedReply& owed = link.owed[i];
      const uint64_t quietSince = owed.sentMs > link.lastReceiveMs ? owed.sentMs : link.lastReceiveMs;
      const uint64_t forgetAt = quietSince + PATIENCE * timeout;
      if (now >= forgetAt) {
        due = i;
        break;
      }
      const bool toldApart = link.echoes && !sameEcho(owed.echo, request + CAMP_ECHO_POSITION);
      const uint64_t until = toldApart ? quietSince + toldApartMs : forgetAt;
      if (until > now && until < waitUntil) waitUntil = until;
      if (forgetAt < nextForget) nextForget = forgetAt;
    }
    if (due >= 0) {
      // Quiet only if nothing is waiting that was not read yet.
      if (!takeWhatHasArrived(link, socket, command, replyBuffer)) {
        forgetOwed(link, due);
        ++forgotten;
      }
      continue;
    }
    if (waitUntil == UINT64_MAX) break;  // nothing left worth waiting for
    if (now >= giveUp) break;
    // Woken in time to forget what may be forgotten on the way.
    uint64_t until = waitUntil < giveUp ? waitUntil : giveUp;
    if (nextForget < until) until = nextForget;
    const int32_t ready = netWaitReadable(socket, micros(static_cast<int64_t>(until - now)));
    if (ready < 0) break;      // the wait itself failed: the attempts will say so
    if (ready == 0) continue;  // judged again above
    if (receiveMore(link, socket) <= 0) break;
    takeHeldFrames(link, command, replyBuffer);
  }
  if (owedBefore > 0) {
    // What the wait was for: a call that takes longer than its own exchange
    // says why.
    err(MSG_LEVEL_NOTICE, "OrxTIP: Late replies to earlier requests: %d thrown away, %d never came, %d still owed",
        owedBefore - link.owedCount - forgotten, forgotten, link.owedCount);
  }
  if (link.owedCount == 0) clearHeld(link);  // what is left answers nothing sent
  if (link.echoes) return;
  // A module without echo: what came unasked would be taken for the answer.
  for (int round = 0; round < UNASKED_ROUNDS && link.owedCount == 0; ++round) {
    const int32_t got = netRecvReady(socket, link.input, CAMP_MAX_FRAME_LENGTH);
    if (got <= 0) break;
  }
}

// --- One attempt ------------------------------------------------------------

// Waits for the answer to the request just sent: at most a reply time-out
// for it to start, and, once a frame has started to come in this attempt, a
// reply time-out from then for it to end. The answer's length, or 0 when
// none came (after the message that says why).
int32_t awaitAnswer(LinkMemory& link, NetSocket socket, int64_t timeoutMs, uint32_t command, int32_t expectedLength,
                    char* replyBuffer, uint64_t sentMs) {
  uint64_t deadline = sentMs + static_cast<uint64_t>(timeoutMs);
  bool first = true;  // the send's time stands for now until the first wait
  bool receivedHere = false;
  bool extended = false;
  for (;;) {
    const int32_t answer = takeHeldFrames(link, command, replyBuffer);
    if (answer > 0) return answer;
    const uint64_t now = first ? sentMs : platformMonotonicMs();
    first = false;
    if (now >= deadline) {
      const bool started = receivedHere && link.held > 0;
      if (started && !extended) {
        extended = true;
        deadline = link.heldSinceMs + static_cast<uint64_t>(timeoutMs);
        if (deadline > now) continue;
      }
      if (started) {
        int32_t length = expectedLength;
        int32_t groups;
        if (link.held >= CAMP_HEADER_LENGTH && campHexDigits(link.input + CAMP_COUNT_POSITION, 2, &groups)) {
          length = campFrameLength(groups);
        }
        err(MSG_LEVEL_NOTICE, "OrxTIP: Reply incomplete, %d of %d characters", link.held, length);
      } else {
        err(MSG_LEVEL_NOTICE, "OrxTIP: No response from PLC (Select Failed)");
      }
      return 0;
    }
    const int32_t ready = netWaitReadable(socket, micros(static_cast<int64_t>(deadline - now)));
    if (ready < 0) {
      err(MSG_LEVEL_NOTICE, "OrxTIP: No response from PLC (Select Failed)");
      return 0;
    }
    if (ready == 0) continue;  // the deadline is judged above
    const int32_t got = receiveMore(link, socket);
    if (got <= 0) {
      err(MSG_LEVEL_NOTICE, "OrxTIP: Fail to recv, rc=%d", got);
      return 0;
    }
    receivedHere = true;
  }
}

// --- Judging the answer ------------------------------------------------------

void reportMismatch(const CampTransaction& t, const char* reason) {
  err(MSG_LEVEL_NOTICE, "OrxTIP: Reply does not answer the request, adr=%.2d%c%.5d: %s", t.station,
      printableLetter(t.memoryType), t.elementAddress, reason);
}

bool checksumHolds(const char* reply, int32_t length) {
  int32_t received;
  if (!campHexDigits(reply + length - CAMP_TRAILER_LENGTH, 4, &received)) return false;
  return static_cast<uint16_t>(received) == campChecksum(reply);
}

// The answer, whole and in time: the checksum (a read's), the status, the
// operation, and a read's data groups.
int32_t judgeAnswer(WorkArea* work, int32_t length, LinkMemory& link, NetSocket socket, const CampTransaction& t) {
  const char* reply = work->replyBuffer;
  if (t.isRead && !checksumHolds(reply, length)) {
    err(MSG_LEVEL_NOTICE, "OrxTIP: Got Illegal BCC");
    return DRV_ERROR;
  }
  if (reply[CAMP_STATUS_POSITION] != CAMP_STATUS_DONE) {
    char code[5] = {};
    std::memcpy(code, reply + CAMP_ERROR_CODE_POSITION, 4);  // stops at a NUL when printed
    err(MSG_LEVEL_NOTICE, t.errorReplyFormat, code, t.station, printableLetter(t.memoryType), t.elementAddress);
    if (t.isRead) {
      // What else the module sent with its refusal goes too.
      clearHeld(link);
      drainSocket(socket);
    }
    return DRV_ERROR;
  }
  // An error reply carries no words, whatever its type; an answer that does
  // must be of this operation.
  if (!typeFits(reply, t.isRead)) {
    reportMismatch(t, t.isRead ? "write reply to a read" : "read reply to a write");
    return DRV_ERROR;
  }
  if (!t.isRead) return DRV_OK;
  int32_t groups = 0;
  campHexDigits(reply + CAMP_COUNT_POSITION, 2, &groups);  // whole frames have a readable count
  if (groups != t.groups) {
    err(MSG_LEVEL_NOTICE, "OrxTIP: Reply does not answer the request, adr=%.2d%c%.5d: %d data groups for %d words",
        t.station, printableLetter(t.memoryType), t.elementAddress, groups, t.groups);
    return DRV_ERROR;
  }
  for (int32_t i = 0; i < groups; ++i) {
    int32_t word;
    if (campHexDigits(reply + CAMP_FIRST_GROUP + CAMP_GROUP_DIGITS * i, CAMP_GROUP_DIGITS, &word)) {
      t.words[i] = static_cast<uint16_t>(word);
    } else {
      err(MSG_LEVEL_NOTICE,
          "OrxTIP: Reply does not answer the request, adr=%.2d%c%.5d: data group %d is not four hexadecimal digits",
          t.station, printableLetter(t.memoryType), t.elementAddress, i + 1);
      return DRV_ERROR;
    }
  }
  return DRV_OK;
}

// A slot with no link: the request cannot go anywhere, and each attempt says
// so as a send and a wait on that slot would.
int32_t transactWithoutLink() {
  for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
    err(MSG_LEVEL_SEND, "OrxTIP: Fail to send");
    err(MSG_LEVEL_NOTICE, "OrxTIP: No response from PLC (Select Failed)");
  }
  return DRV_FAIL;
}

constexpr int32_t LAST_PLAIN_ELEMENT = 0xFFFF;      // the address field holds 16 bits
constexpr int32_t LAST_EXTENDED_ELEMENT = 0x1FFFF;  // V: code 0101 adds 65536, no more

}  // namespace

int32_t campTransact(WorkArea* work, const CampTransaction& t) {
  std::memset(work->replyBuffer, 0, sizeof work->replyBuffer);
  const NetSocket socket = work->stationSocket[t.station];
  if (socket == NET_NO_SOCKET) return transactWithoutLink();
  LinkIdentity identity;
  if (!linkRecordFind(work, t.station, socket, &identity)) {
    err(MSG_LEVEL_NOTICE, "OrxTIP: Refused, adr=%.2d%c%.5d: no link of this driver to the station", t.station,
        printableLetter(t.memoryType), t.elementAddress);
    return DRV_FAIL;
  }
  LinkMemory& link = *memoryOf(identity);
  const uint32_t command = ++link.command;
  link.strayReported = false;
  // A negative time-out (an instance never opened) makes every wait fail.
  const int64_t timeoutMs = work->replyTimeoutMs;
  const char* request = work->requestFrame;
  settleLink(link, socket, timeoutMs, request, command, work->replyBuffer);

  const int32_t expectedLength = t.isRead ? campFrameLength(t.groups) : campFrameLength(1);
  link.heldBeforeRequest = link.held;
  for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
    // A module this far behind gets no more requests: each would be owed a
    // reply the list could not hold.
    const bool room = link.owedCount < OWED_LIMIT;
    const int32_t sent = room ? netSend(socket, request, t.requestLength & 0xFFFF) : 0;
    const uint64_t sentMs = platformMonotonicMs();
    if (!room) {
      err(MSG_LEVEL_NOTICE, "OrxTIP: Request not sent, %d replies still owed on the link", link.owedCount);
    } else if (sent < 0) {
      err(MSG_LEVEL_SEND, "OrxTIP: Fail to send");
    } else {
      noteOwed(link, request, t.isRead, command, sentMs);
    }
    const int32_t answer = awaitAnswer(link, socket, timeoutMs, command, expectedLength, work->replyBuffer, sentMs);
    if (answer > 0) return judgeAnswer(work, answer, link, socket, t);
  }
  return DRV_FAIL;
}

const char* campTransferRefusal(const TransferParams* params) {
  if (params->station < FIRST_STATION || params->station > LAST_STATION) return "station outside 1 to 90";
  uint16_t code;
  if (!memoryTypeCode(params->memoryType, params->elementAddress, &code)) return "memory type not known";
  // The frame carries 16 address bits, and for V one more through its
  // extended code: any other address would be sent as another element's.
  const int32_t last = params->memoryType == 'V' ? LAST_EXTENDED_ELEMENT : LAST_PLAIN_ELEMENT;
  if (params->elementAddress < 0 || params->elementAddress > last) return "element beyond what a request can name";
  return nullptr;
}

void campReportRefusal(const TransferParams* params, const char* reason) {
  err(MSG_LEVEL_NOTICE, "OrxTIP: Refused, adr=%.2d%c%.5d: %s", params->station, printableLetter(params->memoryType),
      params->elementAddress, reason);
}

bool campBitTransferRefused(const TransferParams* params) {
  const char* refusal = campTransferRefusal(params);
  const int32_t bit = params->bitNumber;
  if (refusal == nullptr && bit != BIT_WHOLE_WORD && (bit < 0 || bit > 15)) refusal = "bit number outside 0 to 15";
  if (refusal != nullptr) campReportRefusal(params, refusal);
  return refusal != nullptr;
}
