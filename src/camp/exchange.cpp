// The CAMP transaction: the I/O around the ledger (ledger.h), which decides
// whose reply each frame is. The rules and what each limit and wait costs
// are described once, in docs/security.md, "Whose reply a frame is".
//
// A link is a byte stream: TCP keeps no frame boundaries, a reply may come in
// any number of pieces, several may come in one, and a module answers its
// requests in order, however late. So each link's record (link.h) holds the
// characters received and not yet taken as a frame, cut off the front one
// whole frame at a time, and the ledger of the requests owed a reply. A call
// sends its request, and again when the link has been quiet long enough,
// and takes frames off the stream until the answer to one of its own
// requests: replies owed to earlier requests and frames that answer nothing
// are thrown away as they come. All of it within the call's budget of six
// reply time-outs.

#include "camp/exchange.h"

#include <cstring>

#include "base/host_message.h"
#include "camp/frame_geometry.h"
#include "camp/frames.h"
#include "camp/ledger.h"
#include "camp/link.h"
#include "platform/net.h"
#include "platform/system.h"

namespace {

constexpr int ATTEMPTS = 6;  // requests sent while no answer comes, and the call's budget in time-outs

// Rounds of what has already arrived taken before a request goes out, at
// most: what a module that keeps talking cannot hold the call past.
constexpr int32_t ARRIVED_ROUNDS = 64;

constexpr int64_t MS_TO_US = 1000;

// The letter for messages: a code that prints as nothing would end the text.
int printableLetter(int32_t memoryType) { return memoryType > 0x20 && memoryType < 0x7F ? memoryType : '?'; }

// One call on one link.
struct Call {
  CampLink& link;
  NetSocket socket;
  uint32_t command;
  char* replyBuffer;
  int32_t earlierThrown;  // replies to earlier requests thrown away
  int32_t strayThrown;    // frames that answered nothing owed
};

uint32_t clockMs() { return static_cast<uint32_t>(platformMonotonicMs()); }

// --- Cutting frames off the stream ------------------------------------------

void clearHeld(CampLink& link) {
  link.held = 0;
  link.lastPieceStart = 0;
}

// Drops count characters off the front. The front's receive is known again
// once the front lies in the last receive's piece; before that the older
// number stands, which only ever makes a frame look earlier than it is.
void dropFront(CampLink& link, int32_t count) {
  link.held -= count;
  if (link.held > 0) std::memmove(link.input, link.input + count, static_cast<size_t>(link.held));
  link.lastPieceStart -= count;
  if (link.lastPieceStart <= 0) {
    link.lastPieceStart = 0;
    link.frontReceive = link.receives;
  }
}

// The length of the whole frame at the front of the held characters, or 0
// when more must come first. Throws away what cannot be part of a frame:
// characters before a "[", and a "[" whose header or data turn out not to be
// a frame's (a bracket inside, a group count that is not two hexadecimal
// digits, no "]" at the end). Data groups and checksums are hexadecimal, so
// the next "[" is where the next frame can start.
int32_t frontFrame(CampLink& link) {
  for (;;) {
    // A frame most often starts right at the front.
    const void* open = link.held > 0 && link.input[0] == '['
                           ? link.input
                           : std::memchr(link.input, '[', static_cast<size_t>(link.held));
    if (open == nullptr) {
      clearHeld(link);
      return 0;
    }
    if (open != link.input) dropFront(link, static_cast<int32_t>(static_cast<const char*>(open) - link.input));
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

void printableEcho(const char* frame, char* text) {
  const char* echo = frame + CAMP_ECHO_POSITION;
  for (int32_t i = 0; i < CAMP_ECHO_LENGTH; ++i) text[i] = echo[i] > 0x20 && echo[i] < 0x7F ? echo[i] : '?';
  text[CAMP_ECHO_LENGTH] = '\0';
}

// A frame thrown away: the first of each kind in a call is reported with
// its echo, so that a module that answers late, fills positions 5 to 12
// with something of its own or talks unasked shows in the log.
void noteThrownAway(Call& call, const char* frame, LedgerVerdict verdict) {
  char echo[CAMP_ECHO_LENGTH + 1];
  if (verdict == FRAME_EARLIER) {
    if (call.earlierThrown++ == 0) {
      printableEcho(frame, echo);
      err(MSG_LEVEL_NOTICE, "OrxTIP: Reply to an earlier request thrown away, echo %s", echo);
    }
  } else {
    call.link.unasked = true;
    if (call.strayThrown++ == 0) {
      printableEcho(frame, echo);
      err(MSG_LEVEL_NOTICE, "OrxTIP: Reply to no request thrown away, echo %s", echo);
    }
  }
}

// takeHeldFrames on a link that holds something.
int32_t takeFramesOfHeld(Call& call) {
  CampLink& link = call.link;
  for (;;) {
    const int32_t length = frontFrame(link);
    if (length == 0) return 0;
    const LedgerVerdict verdict =
        ledgerTakeFrame(link.ledger, {link.input, link.frontReceive}, call.command, clockMs());
    const bool taken = verdict == FRAME_ANSWER || verdict == FRAME_MISFIT;
    if (taken) {
      std::memcpy(call.replyBuffer, link.input, static_cast<size_t>(length));
      call.replyBuffer[length] = '\0';
    } else {
      noteThrownAway(call, link.input, verdict);
    }
    dropFront(link, length);
    if (taken) return length;
  }
}

// Takes every whole frame held, up to one that answers the call: its length
// then, with the frame moved into replyBuffer and a NUL after it; the
// characters after it stay held. 0 when none does. Asked twice in every
// call on a link that most often holds nothing: that case is inlined.
inline int32_t takeHeldFrames(Call& call) { return call.link.held == 0 ? 0 : takeFramesOfHeld(call); }

// Appends what a receive brought to the held characters.
void noteReceived(CampLink& link, int32_t got) {
  ++link.receives;
  if (link.held == 0) link.frontReceive = link.receives;
  link.lastPieceStart = link.held;
  link.held += got;
  link.lastReceiveFilled = link.held == CAMP_MAX_FRAME_LENGTH;
}

// Room for one more receive: a full buffer that holds no frame cannot hold
// one (frames fit), so its oldest character goes.
int32_t roomToReceive(CampLink& link) {
  if (link.held == CAMP_MAX_FRAME_LENGTH) dropFront(link, 1);
  return CAMP_MAX_FRAME_LENGTH - link.held;
}

// Takes, without waiting, what has already arrived, frame by frame, so that
// none of it can be taken for the reply to a request not yet sent. An
// answer found on the way (to an earlier attempt: never, before the first
// send) is left in replyBuffer and its length returned.
int32_t takeWhatHasArrived(Call& call) {
  CampLink& link = call.link;
  for (int32_t round = 0; round < ARRIVED_ROUNDS; ++round) {
    const int32_t room = roomToReceive(link);
    const int32_t got = netRecvReady(call.socket, link.input + link.held, room);
    if (got <= 0) break;
    noteReceived(link, got);
    const int32_t answer = takeHeldFrames(call);
    if (answer > 0) return answer;
    if (got < room) break;  // nothing more was waiting
  }
  link.lastReceiveFilled = false;
  return 0;
}

// Whether input must be looked at before this request goes out: a reply
// that may carry "00000000", or a module that has sent frames answering
// nothing, could otherwise have whatever waits unread taken for the reply.
// A link where all is well skips it, and with it a system call.
bool lookBeforeSending(const CampLink& link, bool isRead) {
  const LedgerEcho echo = isRead ? link.ledger.readEcho : link.ledger.writeEcho;
  return echo != ECHO_GIVEN || link.unasked || link.lastReceiveFilled;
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

// Digit values by character code as 32-bit numbers, bit 16 set for every
// code that is no hexadecimal digit: four of them shifted into place and
// put together stay within 16 bits only when all four were digits.
struct GroupDigitTable {
  uint32_t value[256];
};

constexpr uint32_t NOT_A_GROUP_DIGIT = 0x10000;

constexpr GroupDigitTable makeGroupDigitTable() {
  GroupDigitTable table{};
  for (int c = 0; c < 256; ++c) {
    const uint8_t digit = TEXT_DIGIT_VALUE.value[c];
    table.value[c] = digit == TEXT_NOT_A_DIGIT ? NOT_A_GROUP_DIGIT : digit;
  }
  return table;
}

constexpr GroupDigitTable GROUP_DIGIT = makeGroupDigitTable();

// A data group's four hexadecimal digits as a word, or -1: looked up,
// put together and tested at once.
int32_t groupWord(const char* text) {
  const uint32_t* digit = GROUP_DIGIT.value;
  const uint32_t word = (digit[static_cast<unsigned char>(text[0])] << 12) |
                        (digit[static_cast<unsigned char>(text[1])] << 8) |
                        (digit[static_cast<unsigned char>(text[2])] << 4) | digit[static_cast<unsigned char>(text[3])];
  return word > 0xFFFF ? -1 : static_cast<int32_t>(word);
}

bool namesOtherOperation(const char* reply, bool isRead) {
  const char* type = reply + CAMP_TYPE_POSITION;
  return type[0] == '0' && type[1] == (isRead ? '7' : '5');
}

// The answer, whole and in time: the checksum (a read's), the status, the
// operation, and a read's data groups (askedGroups of them, of which the
// command's first t.groups are its words).
int32_t judgeAnswer(WorkArea* work, int32_t length, Call& call, const CampTransaction& t, int32_t askedGroups) {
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
      clearHeld(call.link);
      drainSocket(call.socket);
    }
    return DRV_ERROR;
  }
  // An error reply carries no words, whatever its type; an answer that does
  // must be of this operation.
  if (namesOtherOperation(reply, t.isRead)) {
    reportMismatch(t, t.isRead ? "write reply to a read" : "read reply to a write");
    return DRV_ERROR;
  }
  if (!t.isRead) return DRV_OK;
  int32_t groups = 0;
  campHexDigits(reply + CAMP_COUNT_POSITION, 2, &groups);  // whole frames have a readable count
  if (groups != askedGroups) {
    err(MSG_LEVEL_NOTICE, "OrxTIP: Reply does not answer the request, adr=%.2d%c%.5d: %d data groups for %d words",
        t.station, printableLetter(t.memoryType), t.elementAddress, groups, askedGroups);
    return DRV_ERROR;
  }
  // Every group asked is judged and converted, into room for the most a
  // reply carries; the command takes its own.
  const char* group = reply + CAMP_FIRST_GROUP;
  for (int32_t i = 0; i < askedGroups; ++i, group += CAMP_GROUP_DIGITS) {
    const int32_t word = groupWord(group);
    if (word < 0) {
      err(MSG_LEVEL_NOTICE,
          "OrxTIP: Reply does not answer the request, adr=%.2d%c%.5d: data group %d is not four hexadecimal digits",
          t.station, printableLetter(t.memoryType), t.elementAddress, i + 1);
      return DRV_ERROR;
    }
    t.words[i] = static_cast<uint16_t>(word);
  }
  return DRV_OK;
}

// --- The call -----------------------------------------------------------------

// A slot with no link: the request cannot go anywhere, and each attempt says
// so as a send and a wait on that slot would.
int32_t transactWithoutLink() {
  for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
    err(MSG_LEVEL_SEND, "OrxTIP: Fail to send");
    err(MSG_LEVEL_NOTICE, "OrxTIP: No response from PLC (Select Failed)");
  }
  return DRV_FAIL;
}

void reportOutOfStep(const CampTransaction& t, const Ledger& ledger) {
  err(MSG_LEVEL_NOTICE, "OrxTIP: Link to PLC %.2d out of step: %d requests owed a reply; CMD_RECONNECT makes it anew",
      t.station, ledger.count);
}

// Why an attempt ended without an answer.
void reportAttemptEnd(const CampLink& link, bool frameStarted, int32_t expectedLength) {
  if (!frameStarted) {
    err(MSG_LEVEL_NOTICE, "OrxTIP: No response from PLC (Select Failed)");
    return;
  }
  int32_t length = expectedLength;
  int32_t groups;
  if (link.held >= CAMP_HEADER_LENGTH && campHexDigits(link.input + CAMP_COUNT_POSITION, 2, &groups)) {
    length = campFrameLength(groups);
  }
  err(MSG_LEVEL_NOTICE, "OrxTIP: Reply incomplete, %d of %d characters", link.held, length);
}

// The last element a request can name of the memory type, for a read that
// must ask for more words than the command wants.
constexpr int32_t LAST_PLAIN_ELEMENT = 0xFFFF;      // the address field holds 16 bits
constexpr int32_t LAST_EXTENDED_ELEMENT = 0x1FFFF;  // V: code 0101 adds 65536, no more

int32_t lastElementOf(int32_t memoryType) { return memoryType == 'V' ? LAST_EXTENDED_ELEMENT : LAST_PLAIN_ELEMENT; }

// How one call goes: what it sends, when, and what it has seen.
struct Attempts {
  uint32_t start;         // when the call began
  uint32_t deadline;      // when it gives up: six time-outs, or one more for a frame under way
  bool extended;          // the deadline was moved for a frame under way
  uint32_t quietMs;       // how long the link must be quiet before the request goes again; 0 not yet worked out
  uint32_t lastActivity;  // the last send, or the last characters received
  int sent;               // attempts made
  bool inputSinceSend;    // characters came since the last attempt
  bool endReported;       // the last attempt's end is already reported (the link failed)
  bool outOfStep;         // the ledger could take no more requests
};

// The length of the answer, once the link is known, or 0 when none came
// (after the messages of each attempt).
int32_t exchange(Call& call, const CampTransaction& t, const char* request, int32_t askedGroups, uint32_t timeout) {
  CampLink& link = call.link;
  const int32_t expectedLength = campFrameLength(t.isRead ? askedGroups : 1);
  Attempts a{};
  a.start = clockMs();
  a.deadline = a.start + ATTEMPTS * timeout;
  a.lastActivity = a.start;
  // Worked out when first needed: a call answered within its first wait
  // never needs it. It is never below a time-out, so until then a wait
  // that ends a time-out after the last activity ends no later than it.
  auto quietMs = [&]() {
    if (a.quietMs == 0) a.quietMs = ledgerResendQuietMs(link.ledger, timeout);
    return a.quietMs;
  };
  // Attempts are made within the six time-outs only, never in the extension
  // for a frame under way: past them nothing is due, and no wait ends early.
  auto canSendAgain = [&](uint32_t now) {
    return a.sent < ATTEMPTS && now - a.start < ATTEMPTS * timeout && !a.outOfStep;
  };
  auto reportEnd = [&]() {
    if (a.sent > 0 && !a.endReported) reportAttemptEnd(link, a.inputSinceSend && link.held > 0, expectedLength);
  };
  for (;;) {
    uint32_t now = a.sent == 0 ? a.start : clockMs();
    // The request goes out at once, and again each time the link has been
    // quiet long enough, while attempts and time are left.
    const bool due = a.sent == 0 || (now - a.lastActivity >= timeout && now - a.lastActivity >= quietMs());
    if (due && canSendAgain(now)) {
      reportEnd();
      if (ledgerFull(link.ledger)) {
        a.outOfStep = true;  // what was sent may still be answered
        reportOutOfStep(t, link.ledger);
      } else {
        const int32_t sent = netSend(call.socket, request, t.requestLength & 0xFFFF);
        if (sent < 0) err(MSG_LEVEL_SEND, "OrxTIP: Fail to send");
        // The first request goes out right after the call's start was read;
        // a later one may have waited on a full send buffer.
        if (a.sent > 0) now = clockMs();
        if (sent >= 0) ledgerNoteSent(link.ledger, request, t.isRead, askedGroups, call.command, link.receives, now);
        ++a.sent;
        a.lastActivity = now;
        a.inputSinceSend = false;
        a.endReported = false;
      }
    }
    const int32_t answer = takeHeldFrames(call);
    if (answer > 0) return answer;
    if (static_cast<int32_t>(now - a.deadline) >= 0) {
      // A frame under way when the time is up may take one more time-out.
      if (!a.extended && a.inputSinceSend && link.held > 0) {
        a.extended = true;
        a.deadline = now + timeout;
        continue;
      }
      reportEnd();
      return 0;
    }
    // Woken when the next attempt is due or the time is up.
    uint32_t wake = a.deadline;
    const uint32_t nextSend = a.lastActivity + (a.quietMs != 0 ? a.quietMs : timeout);
    if (canSendAgain(now) && static_cast<int32_t>(nextSend - wake) < 0) wake = nextSend;
    const int32_t waitMs = static_cast<int32_t>(wake - now) > 0 ? static_cast<int32_t>(wake - now) : 0;
    const int32_t ready = netWaitReadable(call.socket, waitMs * MS_TO_US);
    if (ready == 0) continue;
    const int32_t got = ready > 0 ? netRecv(call.socket, link.input + link.held, roomToReceive(link)) : -1;
    if (got > 0) {
      noteReceived(link, got);
      a.inputSinceSend = true;
      // The link is busy while replies come and a frame is under way; a
      // frame that answers nothing says nothing of the module's work.
      const int32_t earlierBefore = call.earlierThrown;
      const int32_t taken = takeHeldFrames(call);
      if (taken > 0) return taken;
      if (call.earlierThrown > earlierBefore || link.held > 0) a.lastActivity = clockMs();
      continue;
    }
    // The link itself fails (closed by the peer, or the wait fails): this
    // attempt ends here, and the next goes out at once.
    if (ready > 0) {
      err(MSG_LEVEL_NOTICE, "OrxTIP: Fail to recv, rc=%d", got);
    } else {
      err(MSG_LEVEL_NOTICE, "OrxTIP: No response from PLC (Select Failed)");
    }
    a.endReported = true;
    if (a.sent >= ATTEMPTS || a.outOfStep) return 0;
    a.lastActivity = clockMs() - quietMs();
  }
}

}  // namespace

int32_t campTransact(WorkArea* work, const CampTransaction& t) {
  std::memset(work->replyBuffer, 0, sizeof work->replyBuffer);
  const NetSocket socket = work->stationSocket[t.station];
  if (socket == NET_NO_SOCKET) return transactWithoutLink();
  CampLink* found = linkFind(work, t.station, socket);
  if (found == nullptr) {
    err(MSG_LEVEL_NOTICE, "OrxTIP: Refused, adr=%.2d%c%.5d: no link of this driver to the station", t.station,
        printableLetter(t.memoryType), t.elementAddress);
    return DRV_FAIL;
  }
  CampLink& link = *found;
  Call call{link, socket, ++link.commands, work->replyBuffer, 0, 0};
  // A negative time-out (an instance never opened) makes every wait end at once.
  const uint32_t timeout = static_cast<uint32_t>(work->replyTimeoutMs > 0 ? work->replyTimeoutMs : 0);

  // What arrived before the request goes out is judged first (it cannot be
  // this call's answer); a ledger that is full may have room again once it is.
  takeHeldFrames(call);
  if (lookBeforeSending(link, t.isRead) || ledgerFull(link.ledger)) takeWhatHasArrived(call);
  int32_t result = DRV_FAIL;
  if (ledgerFull(link.ledger)) {
    reportOutOfStep(t, link.ledger);
  } else {
    // A read whose reply could be taken for one owed to an earlier request
    // asks for more words, as many as no owed request asked for: its reply
    // then tells itself apart and passes over every request before it,
    // where the same words would leave the ledger unable to tell.
    const char* echo = work->requestFrame + CAMP_ECHO_POSITION;
    int32_t askedGroups = t.groups;
    if (t.isRead && ledgerConfusable(link.ledger, echo, true, t.groups)) {
      const int32_t room = lastElementOf(t.memoryType) - t.elementAddress + 1;
      askedGroups = ledgerDistinctGroups(link.ledger, echo, t.groups, room);
      if (askedGroups != t.groups) buildReadFrame(work, t.memoryType, t.elementAddress, askedGroups);
    }
    const int32_t answer = exchange(call, t, work->requestFrame, askedGroups, timeout);
    if (answer > 0) result = judgeAnswer(work, answer, call, t, askedGroups);
  }
  if (call.earlierThrown + call.strayThrown > 0) {
    err(MSG_LEVEL_NOTICE, "OrxTIP: Thrown away: %d replies to earlier requests, %d replies to no request",
        call.earlierThrown, call.strayThrown);
  }
  return result;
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

bool campWordTransferRefused(const TransferParams* params, int32_t fewestWords) {
  const char* refusal = campTransferRefusal(params);
  const int32_t count = params->wordCount;
  if (refusal == nullptr && (count < fewestWords || count > CAMP_MAX_GROUPS)) {
    // A read may ask for no words, a write must carry one.
    refusal = fewestWords == 0 ? "word count outside 0 to 255" : "word count outside 1 to 255";
  }
  if (refusal != nullptr) campReportRefusal(params, refusal);
  return refusal != nullptr;
}
