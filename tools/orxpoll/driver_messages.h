// The driver's messages as orxpoll sees them: installed as the host
// library's sink when that library lets a host install one, printed on
// standard error with the time, the level and the tag or station of the
// call in progress, and kept per call, so that each result can be told
// with its cause and its retries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shim.h"

struct DriverMessage {
  int32_t level;
  std::string text;  // as the host library formatted it
};

// What a message says, told by the driver's own texts.
enum class MessageKind {
  Other,
  NoResponse,         // "OrxTIP: No response from PLC (Select Failed)": an attempt without a reply
  ReceiveFailed,      // "OrxTIP: Fail to recv, rc=%d": an attempt whose reply broke off
  SendFailed,         // "OrxTIP: Fail to send"
  Checksum,           // "OrxTIP: Got Illegal BCC"
  ModuleError,        // "OrxTIP: Got Err code %s, adr=..." or "OrxTIP: Write error code %s, adr=..."
  WriteNotCompleted,  // "OrxTIP: Write not completed, %d,(%d)"
  ReplyMismatch,      // "OrxTIP: Reply does not answer the request, adr=...: %s"
  ReplyIncomplete,    // "OrxTIP: Reply incomplete, %d of %d characters"
  Refused,            // "OrxTIP: Refused, adr=...: %s"
  FileNotFound,       // "OrxTIP: File OrxTIP.int not found !"
  IllegalStation,     // "OrxTIP: Illegat Plc Address (valid 01..90)"
  StrayReply,         // "OrxTIP: Reply to no request thrown away, echo %s": once per command
  LateReply,          // "OrxTIP: Reply to an earlier request thrown away, echo %s": once per command
  ThrownAway,         // "OrxTIP: Thrown away: %d replies to earlier requests, %d replies to no request"
  OutOfStep,          // "OrxTIP: Link to PLC %.2d out of step: %d requests owed a reply; CMD_RECONNECT makes it anew"
  Connected,          // "OrxTIP: Connect to PLC %.2d (%s) success !!!"
  NotConnected,       // "OrxTIP: Can't connect to PLC %d ipaddr = %s..."
  NoSocket,           // "OrxTIP: Create socket fail sd = %d" (the open writes "OrxTIP;")
};

struct ClassifiedMessage {
  MessageKind kind = MessageKind::Other;
  std::string detail;  // the module's error code, the refusal's reason, the counts, rc
};

ClassifiedMessage classifyMessage(const std::string& text);

// The cause of a result that is not DRV_OK.
enum class Cause {
  None,  // DRV_OK
  Checksum,
  ModuleError,
  WriteNotCompleted,
  ReplyMismatch,
  ReplyIncomplete,
  NoReply,       // no reply at all
  StaleReply,    // replies came, but each answered an earlier request: the module answers later than the time-out
  ForeignReply,  // replies came that answer no request sent (another element's echo, unasked)
  OutOfStep,     // the link cannot be kept in step; CMD_RECONNECT makes it anew
  Refused,
  Unknown,  // no message tells
};

struct CallOutcome {
  Cause cause = Cause::None;
  std::string moduleError;  // ModuleError: the module's four-character code
  std::string detail;       // the cause in a few words for people
  std::string message;      // the driver's message the cause was told from; empty when none
  int retries = 0;          // attempts that got no answer: "No response from PLC", "Fail to recv",
                            // "Reply incomplete"; not those whose request could not be sent
                            // ("Fail to send" before "No response from PLC")
  // Replies the driver threw away during the call: those owed to earlier
  // requests and those that answer no request sent. Counted from the
  // driver's tally at the end of each command ("Thrown away: ..."), or,
  // where only its once-per-command notes came (a host library that lost
  // the tally), from them: then 1 stands for "one or more", and countsKnown
  // is false.
  int lateReplies = 0;
  int strayReplies = 0;
  bool countsKnown = false;
  std::string strayEcho;  // the echo of the first reply to no request, as the driver shows it
};

// The outcome of one call from its result and the messages seen during it
// (a pure function; the table of causes is in docs/orxpoll.md): a link out
// of step decides first; then the last message that refuses or rejects;
// then replies thrown away, which say the module answered, but not this
// request; then the attempts that got no reply; without any, Unknown.
CallOutcome outcomeOf(int32_t result, const std::vector<DriverMessage>& messages);

// "checksum", "module_error", "write_not_completed", "reply_mismatch",
// "reply_incomplete", "no_reply", "stale_reply", "foreign_reply",
// "out_of_step", "refused", "unknown"; "" for None.
const char* causeName(Cause cause);

// Installs orxpoll's sink in the host library; false when the library
// exports no tamvexSetSink, and the driver's messages go wherever that
// library puts them.
bool messagesInstall(const HostLibrary& host);
// True when the driver's messages reach orxpoll.
bool messagesSeen();

// Marks the start of a call: its messages are kept and printed with
// "[context] " before them (no prefix for an empty context).
void messagesBeginCall(const std::string& context);
// The messages of the call since messagesBeginCall.
std::vector<DriverMessage> messagesEndCall();

// Called with each message of the driver as it comes, once it is printed
// or deferred (the live view counts attempts and stations by it); null for
// none.
using MessageWatcher = void (*)(const DriverMessage& message, void* context);
void messagesWatch(MessageWatcher watcher, void* context);

// A line kept at the bottom of standard error under the printed messages
// (the open's progress on a terminal): drawn at once, without a line feed,
// cleared with carriage return and spaces before each message and drawn
// again after it. An empty line clears it; messagesStatusEnd leaves the
// last one standing as an ordinary line, ended by a line feed.
void messagesStatusLine(const std::string& line);
void messagesStatusEnd(const std::string& last);

// While deferred (the live table is on the screen), printed messages wait
// for messagesFlushDeferred, which the redraw calls above the table.
void messagesDefer(bool deferred);
void messagesFlushDeferred();
