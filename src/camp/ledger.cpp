// The ledger's rules, as docs/security.md ("Whose reply a frame is") states
// them. What a link can prove, and so all these rules rely on: a module
// answers its requests in order, at most once each, or drops them; a reply
// names its operation by its type (05 read, 07 write) where the module gives
// one, its memory type and element by its echo where the module echoes, and
// a sound read reply carries exactly the data groups asked. So a frame
// belongs to the oldest owed request it can belong to, and every older one
// it cannot belong to was dropped. Taking a frame for an older request than
// its own costs an attempt; taking it for a newer one would be a wrong
// value, and these rules make that impossible: a request stops being owed
// only when a frame is taken for it or for a later one.

#include "camp/ledger.h"

#include <cstring>

namespace {

constexpr char NO_ECHO[CAMP_ECHO_LENGTH + 1] = "00000000";  // what an echo-less module gives

bool sameEcho(const char* a, const char* b) { return std::memcmp(a, b, CAMP_ECHO_LENGTH) == 0; }

LedgerEcho echoOf(const Ledger& ledger, bool isRead) { return isRead ? ledger.readEcho : ledger.writeEcho; }

// The operation a frame's type names: 1 read, 0 write, -1 none.
int namedOperation(const char* frame) {
  const char* type = frame + CAMP_TYPE_POSITION;
  if (type[0] == '0' && type[1] == '5') return 1;
  if (type[0] == '0' && type[1] == '7') return 0;
  return -1;
}

int32_t frameGroups(const char* frame) {
  int32_t groups = -1;
  campHexDigits(frame + CAMP_COUNT_POSITION, 2, &groups);  // whole frames have a readable count
  return groups;
}

bool sound(const char* frame) { return frame[CAMP_STATUS_POSITION] == CAMP_STATUS_DONE; }

// Whether the frame can be the reply to entry, and if not, whether only its
// type or its data groups stand in the way.
enum Fit { FITS, OTHER_OPERATION, OTHER_GROUPS, NO_FIT };

Fit fitOf(const Ledger& ledger, const LedgerEntry& entry, const LedgerFrame& frame) {
  // A reply cannot have begun to arrive before its request went out.
  if (frame.beganReceive <= entry.afterReceive) return NO_FIT;
  const char* echo = frame.text + CAMP_ECHO_POSITION;
  const bool echoFits =
      sameEcho(echo, entry.echo) || (sameEcho(echo, NO_ECHO) && echoOf(ledger, entry.isRead) != ECHO_GIVEN);
  if (!echoFits) return NO_FIT;
  // An error reply answers whatever its type says; a sound one must be of
  // its request's operation.
  const int named = namedOperation(frame.text);
  if (sound(frame.text) && named >= 0 && (named == 1) != entry.isRead) return OTHER_OPERATION;
  // A sound read reply carries exactly the groups asked; an error reply has
  // its own. A write reply in a module that names no operation looks like
  // a read reply of one group, and so may be taken for one.
  if (entry.isRead && sound(frame.text) && named != 0 && frameGroups(frame.text) != entry.replyGroups) {
    return OTHER_GROUPS;
  }
  return FITS;
}

void forgetUpTo(Ledger& ledger, int32_t index) {
  const int32_t left = ledger.count - index - 1;
  if (left > 0) std::memmove(ledger.owed, ledger.owed + index + 1, sizeof ledger.owed[0] * static_cast<size_t>(left));
  ledger.count = left;
}

}  // namespace

bool ledgerNoteSent(Ledger& ledger, const char* request, bool isRead, int32_t replyGroups, uint32_t command,
                    uint32_t receives, uint32_t nowMs) {
  if (ledgerFull(ledger)) return false;
  LedgerEntry& entry = ledger.owed[ledger.count];
  std::memcpy(entry.echo, request + CAMP_ECHO_POSITION, CAMP_ECHO_LENGTH);
  entry.isRead = isRead;
  entry.replyGroups = static_cast<uint8_t>(replyGroups);
  entry.command = command;
  entry.afterReceive = receives;
  entry.sentMs = nowMs;
  ++ledger.count;
  return true;
}

LedgerVerdict ledgerTakeFrame(Ledger& ledger, const LedgerFrame& frame, uint32_t command, uint32_t nowMs) {
  int32_t match = -1;
  bool misfit = false;
  for (int32_t i = 0; i < ledger.count && match < 0; ++i) {
    const Fit fit = fitOf(ledger, ledger.owed[i], frame);
    if (fit == FITS) match = i;
    if ((fit == OTHER_OPERATION || fit == OTHER_GROUPS) && ledger.owed[i].command == command) misfit = true;
  }
  if (match < 0) return misfit ? FRAME_MISFIT : FRAME_NO_REQUEST;

  const LedgerEntry& entry = ledger.owed[match];
  const LedgerVerdict verdict = entry.command == command ? FRAME_ANSWER : FRAME_EARLIER;
  // What the module took for it: from when it had the request in hand (sent,
  // or the previous reply finished, for one that waited its turn).
  const uint32_t inHand = ledger.samples > 0 && static_cast<int32_t>(ledger.lastReplyMs - entry.sentMs) > 0
                              ? ledger.lastReplyMs
                              : entry.sentMs;
  ledger.serviceMs[ledger.nextSample] = nowMs - inHand;
  ledger.nextSample = ledger.nextSample + 1 == LEDGER_SERVICE_SAMPLES ? 0 : ledger.nextSample + 1;
  if (ledger.samples < LEDGER_SERVICE_SAMPLES) ++ledger.samples;
  ledger.lastReplyMs = nowMs;
  if (!sameEcho(entry.echo, NO_ECHO)) {
    LedgerEcho& shown = entry.isRead ? ledger.readEcho : ledger.writeEcho;
    shown = sameEcho(frame.text + CAMP_ECHO_POSITION, NO_ECHO) ? ECHO_NONE : ECHO_GIVEN;
  }
  if (namedOperation(frame.text) >= 0) ledger.typed = true;
  forgetUpTo(ledger, match);
  return verdict;
}

bool ledgerConfusable(const Ledger& ledger, const char* echo, bool isRead, int32_t replyGroups) {
  // What a sound reply to this request may carry at positions 5 to 12: its
  // echo, "00000000", or either while the module has not shown which.
  const LedgerEcho ours = echoOf(ledger, isRead);
  for (int32_t i = 0; i < ledger.count; ++i) {
    const LedgerEntry& entry = ledger.owed[i];
    if (ledger.typed && entry.isRead != isRead) continue;
    const bool byEcho = ours != ECHO_NONE && sameEcho(entry.echo, echo);
    const bool byNoEcho = ours != ECHO_GIVEN && echoOf(ledger, entry.isRead) != ECHO_GIVEN;
    if (!byEcho && !byNoEcho) continue;
    if (entry.isRead && isRead && entry.replyGroups != replyGroups) continue;
    return true;
  }
  return false;
}

int32_t ledgerDistinctGroups(const Ledger& ledger, const char* echo, int32_t groups, int32_t roomGroups) {
  const int32_t last = roomGroups < CAMP_MAX_GROUPS ? roomGroups : CAMP_MAX_GROUPS;
  for (int32_t count = groups; count <= last; ++count) {
    if (!ledgerConfusable(ledger, echo, true, count)) return count;
  }
  return groups;
}

uint32_t ledgerResendQuietMs(const Ledger& ledger, uint32_t timeoutMs) {
  if (ledger.samples == 0) return timeoutMs;
  // The median of the samples: sorted by insertion, they are few.
  uint32_t sorted[LEDGER_SERVICE_SAMPLES];
  for (int32_t i = 0; i < ledger.samples; ++i) {
    int32_t j = i;
    for (; j > 0 && sorted[j - 1] > ledger.serviceMs[i]; --j) sorted[j] = sorted[j - 1];
    sorted[j] = ledger.serviceMs[i];
  }
  const uint32_t paced = sorted[ledger.samples / 2] + timeoutMs / 2;
  return paced > timeoutMs ? paced : timeoutMs;
}
