// The ledger of a link: the requests sent on it that are still owed a reply,
// and what the module's replies have shown about it. Pure functions of the
// ledger, the frame and the time: no I/O, no clock, no messages. The
// exchange (exchange.cpp) feeds it what it sends and receives and acts on
// what it answers. The rules are described once, in docs/security.md,
// "Whose reply a frame is".
#pragma once

#include <cstdint>

#include "camp/frame_geometry.h"

// Requests a link can owe at once: four calls' six attempts. At this many
// the driver can send nothing more without losing track of whose a reply
// is: the link is out of step until replies come or it is made anew.
constexpr int32_t LEDGER_CAPACITY = 24;

// Recent times the module took per request, kept for pacing the attempts:
// their median, so that a dropped request (which makes the next reply look
// a time-out slower) does not slow the attempts down.
constexpr int32_t LEDGER_SERVICE_SAMPLES = 5;

// What the module's replies have shown about one operation's echo.
enum LedgerEcho : uint8_t {
  ECHO_UNKNOWN = 0,  // no reply of this operation judged yet
  ECHO_GIVEN,        // the module echoes the request at positions 5 to 12
  ECHO_NONE,         // the module answers with "00000000" there
};

// A request sent and not yet answered.
struct LedgerEntry {
  char echo[CAMP_ECHO_LENGTH];  // the request's positions 5 to 12
  bool isRead;                  // 0400 read, else 0601 write
  uint8_t replyGroups;          // a read: the data groups a sound reply carries; a write: unused
  uint32_t command;             // the command that sent it (numbered per link)
  uint32_t afterReceive;        // receives made on the link before it went out
  uint32_t sentMs;              // when, on the monotonic clock (wraps after 49 days)
};

struct Ledger {
  int32_t count;  // entries owed, oldest first
  LedgerEntry owed[LEDGER_CAPACITY];
  LedgerEcho readEcho;                         // what read replies have shown
  LedgerEcho writeEcho;                        // what write replies have shown
  bool typed;                                  // replies have named their operation (05, 07) at positions 1-2
  uint32_t serviceMs[LEDGER_SERVICE_SAMPLES];  // what the module took per request, most recent
  int32_t samples;                             // of them filled, up to LEDGER_SERVICE_SAMPLES
  int32_t nextSample;
  uint32_t lastReplyMs;  // when the last frame taken for a reply came
};

// A whole frame as the ledger looks at it.
struct LedgerFrame {
  const char* text;       // from "[" on; at least CAMP_HEADER_LENGTH characters
  uint32_t beganReceive;  // number of the receive that brought its first character
};

// What a frame is, for the command that asks.
enum LedgerVerdict {
  FRAME_ANSWER,      // the reply to one of this command's requests
  FRAME_EARLIER,     // the reply to an earlier command's request: thrown away
  FRAME_NO_REQUEST,  // answers nothing owed (another element, unasked, too early): thrown away
  FRAME_MISFIT,      // answers nothing owed, but names this command's request with the
                     // other operation's type or other data groups than asked: refused
};

// A request has gone out. False, with nothing noted, when the ledger is full.
bool ledgerNoteSent(Ledger& ledger, const char* request, bool isRead, int32_t replyGroups, uint32_t command,
                    uint32_t receives, uint32_t nowMs);

// Whose reply frame is, and the ledger updated: the request it answers and
// every older one it passes over are no longer owed, and the echo it shows
// is noted. A frame answers the oldest owed request it can belong to.
LedgerVerdict ledgerTakeFrame(Ledger& ledger, const LedgerFrame& frame, uint32_t command, uint32_t nowMs);

// True when a sound reply to this request could be taken for the reply to
// a request already owed: the exchange then asks for something a reply can
// tell apart (ledgerDistinctGroups).
bool ledgerConfusable(const Ledger& ledger, const char* echo, bool isRead, int32_t replyGroups);

// For a read of groups words at an element with room for at most
// roomGroups: the smallest word count from groups on that no owed request
// could be confused with, so that its reply passes over every request
// before it. groups itself when it is not confusable or no count fits.
int32_t ledgerDistinctGroups(const Ledger& ledger, const char* echo, int32_t groups, int32_t roomGroups);

// How long the link must be quiet (no reply coming) before a request is
// sent again: a reply time-out, or half a time-out more than the module has
// lately taken per request, so that a slow module is not handed copies it
// must work through.
uint32_t ledgerResendQuietMs(const Ledger& ledger, uint32_t timeoutMs);

inline bool ledgerFull(const Ledger& ledger) { return ledger.count >= LEDGER_CAPACITY; }
