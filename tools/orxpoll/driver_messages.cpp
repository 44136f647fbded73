// The sink, the per-call record and the table of the driver's texts.

#include "driver_messages.h"

#include <cstdio>

#include "entry/driver_api.h"
#include "output.h"

namespace {

// The driver's texts, by their fixed beginnings, and where their detail
// stands: after a marker, up to another one or to the end. The marker is
// looked for from "adr=" on where the text names an address before its
// detail ("adr=01X70000: element beyond ..."), so that the colon after
// "OrxTIP" does not count.
struct MessageRow {
  const char* start;
  MessageKind kind;
  const char* detailAfter;  // the detail follows this marker; null for none
  const char* detailEnd;    // and ends before this one; null for the text's end
  bool afterAddress;        // look for detailAfter from "adr=" on
};

constexpr MessageRow MESSAGE_ROWS[] = {
    {"OrxTIP: No response from PLC", MessageKind::NoResponse, nullptr, nullptr, false},
    {"OrxTIP: Fail to recv, rc=", MessageKind::ReceiveFailed, "rc=", nullptr, false},
    {"OrxTIP: Fail to send", MessageKind::SendFailed, nullptr, nullptr, false},
    {"OrxTIP: Got Illegal BCC", MessageKind::Checksum, nullptr, nullptr, false},
    {"OrxTIP: Got Err code ", MessageKind::ModuleError, "code ", ", adr=", false},
    {"OrxTIP: Write error code ", MessageKind::ModuleError, "code ", ", adr=", false},
    {"OrxTIP: Write not completed, ", MessageKind::WriteNotCompleted, "completed, ", nullptr, false},
    {"OrxTIP: Reply does not answer the request", MessageKind::ReplyMismatch, ": ", nullptr, true},
    {"OrxTIP: Reply incomplete, ", MessageKind::ReplyIncomplete, "incomplete, ", nullptr, false},
    {"OrxTIP: Refused, ", MessageKind::Refused, ": ", nullptr, true},
    {"OrxTIP: File OrxTIP.int not found", MessageKind::FileNotFound, nullptr, nullptr, false},
    {"OrxTIP: Illegat Plc Address", MessageKind::IllegalStation, nullptr, nullptr, false},
    {"OrxTIP: Reply to no request thrown away, echo ", MessageKind::StrayReply, "echo ", nullptr, false},
    {"OrxTIP: Reply to an earlier request thrown away, echo ", MessageKind::LateReply, "echo ", nullptr, false},
    {"OrxTIP: Thrown away: ", MessageKind::ThrownAway, "away: ", nullptr, false},
    {"OrxTIP: Link to PLC ", MessageKind::OutOfStep, "out of step: ", "; CMD_RECONNECT", false},
    {"OrxTIP: Connect to PLC ", MessageKind::Connected, "PLC ", " ", false},
    {"OrxTIP: Can't connect to PLC ", MessageKind::NotConnected, "PLC ", " ", false},
    {"OrxTIP: Create socket fail", MessageKind::NoSocket, "sd = ", nullptr, false},
    {"OrxTIP; Create socket fail", MessageKind::NoSocket, "sd = ", nullptr, false},
};

// Cuts the detail out of a text whose row already matched. "OrxTIP: Got Err code 12, adr=..."
// gives "12", the part between "code " and ", adr=". An absent marker gives an empty detail, which
// the callers handle by leaving the colon off or using a general wording.
std::string detailOf(const std::string& text, const MessageRow& row) {
  if (row.detailAfter == nullptr) return "";
  size_t from = row.afterAddress ? text.find("adr=") : 0;
  if (from == std::string::npos) return "";
  from = text.find(row.detailAfter, from);
  if (from == std::string::npos) return "";
  from += std::string(row.detailAfter).size();
  // An end marker that is not found is no failure: the detail then runs to the end of the text.
  const size_t end = row.detailEnd != nullptr ? text.find(row.detailEnd, from) : std::string::npos;
  return text.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// True for the kinds that name a cause by themselves. The others, such as a time-out or a failed
// receive, have to be weighed together over the whole call, which noReply does.
bool decides(MessageKind kind) {
  switch (kind) {
    case MessageKind::Checksum:
    case MessageKind::ModuleError:
    case MessageKind::WriteNotCompleted:
    case MessageKind::ReplyMismatch:
    case MessageKind::ReplyIncomplete:
    case MessageKind::Refused:
      return true;
    default:
      return false;
  }
}

// Expects the two counts as "3,(10)", which becomes "the module confirmed 3 of 10 words". Text in
// another form gives the sentence without numbers.
std::string writeNotCompletedDetail(const std::string& counts) {
  int confirmed = 0, sent = 0;
  if (std::sscanf(counts.c_str(), "%d,(%d)", &confirmed, &sent) != 2) return "write not completed";
  return "write not completed: the module confirmed " + std::to_string(confirmed) + " of " + std::to_string(sent) +
         " word" + (sent == 1 ? "" : "s");
}

// A decisive message as a cause.
CallOutcome decidedBy(const DriverMessage& message, const ClassifiedMessage& seen) {
  CallOutcome outcome;
  outcome.message = message.text;
  switch (seen.kind) {
    case MessageKind::Checksum:
      outcome.cause = Cause::Checksum;
      outcome.detail = "checksum: the reply's checksum does not match its content";
      break;
    case MessageKind::ModuleError:
      outcome.cause = Cause::ModuleError;
      outcome.moduleError = seen.detail;
      outcome.detail = "module error " + seen.detail + ": the PLC refused the request";
      break;
    case MessageKind::WriteNotCompleted:
      outcome.cause = Cause::WriteNotCompleted;
      outcome.detail = writeNotCompletedDetail(seen.detail);
      break;
    case MessageKind::ReplyMismatch:
      outcome.cause = Cause::ReplyMismatch;
      outcome.detail = "reply does not answer the request" + (seen.detail.empty() ? "" : ": " + seen.detail);
      break;
    case MessageKind::ReplyIncomplete:
      outcome.cause = Cause::ReplyIncomplete;
      outcome.detail = "incomplete reply" + (seen.detail.empty() ? "" : ": " + seen.detail);
      break;
    // Only kinds that decides() accepts get here, so what remains is Refused. A kind added to
    // decides() needs its own case above, or it will be reported as a refusal.
    default:
      outcome.cause = Cause::Refused;
      outcome.detail = "refused before sending" + (seen.detail.empty() ? "" : ": " + seen.detail);
      break;
  }
  return outcome;
}

std::string attemptsText(int retries) {
  return " (" + std::to_string(retries) + " attempt" + (retries == 1 ? "" : "s") + " without a reply)";
}

// The attempts of a call that got no reply, and those whose request could
// not be sent at all.
std::string attemptsText(int retries, int unsent) {
  if (unsent == 0) return attemptsText(retries);
  const std::string notSent = std::to_string(unsent) +
                              (retries == 0 ? (unsent == 1 ? " attempt" : " attempts") : " more") +
                              (retries == 0 ? ", not one request sent" : " whose request could not be sent");
  if (retries == 0) return " (" + notSent + ")";
  return " (" + std::to_string(retries) + " attempt" + (retries == 1 ? "" : "s") + " without a reply, " + notSent + ")";
}

std::string repliesText(int count, bool known, const char* what) {
  if (!known) return std::string("one or more replies ") + what;
  return std::to_string(count) + (count == 1 ? " reply " : " replies ") + what;
}

// The replies thrown away during a call, into outcome: the driver's tally
// at the end of each command ("Thrown away: ..."), else the
// once-per-command notes.
void tallyThrownAway(const std::vector<DriverMessage>& messages, CallOutcome* outcome) {
  int tallyLate = -1, tallyStray = -1;
  bool strayNoted = false, lateNoted = false;
  for (const DriverMessage& message : messages) {
    const ClassifiedMessage seen = classifyMessage(message.text);
    int late = 0, stray = 0;
    switch (seen.kind) {
      case MessageKind::ThrownAway:
        // Each command of the call ends with its own tally: they add up.
        if (std::sscanf(seen.detail.c_str(), "%d replies to earlier requests, %d replies to no request", &late,
                        &stray) == 2) {
          tallyLate = (tallyLate < 0 ? 0 : tallyLate) + late;
          tallyStray = (tallyStray < 0 ? 0 : tallyStray) + stray;
        }
        break;
      case MessageKind::StrayReply:
        if (!strayNoted) outcome->strayEcho = seen.detail;
        if (!strayNoted) outcome->message = message.text;
        strayNoted = true;
        break;
      case MessageKind::LateReply:
        if (!lateNoted && !strayNoted) outcome->message = message.text;
        lateNoted = true;
        break;
      default:
        break;
    }
  }
  if (tallyLate >= 0) {
    outcome->lateReplies = tallyLate;
    outcome->strayReplies = tallyStray;
    outcome->countsKnown = true;
    return;
  }
  // Without the tally: "one or more" for what only a note tells.
  outcome->lateReplies = lateNoted ? 1 : 0;
  outcome->strayReplies = strayNoted ? 1 : 0;
  outcome->countsKnown = !strayNoted && !lateNoted;
}

// No decisive message, but replies thrown away: the module answered, not
// this request.
CallOutcome answeredOther(const CallOutcome& tally, int retries) {
  CallOutcome outcome = tally;
  const bool known = tally.countsKnown;
  std::string thrown;
  if (tally.strayReplies > 0) {
    outcome.cause = Cause::ForeignReply;
    thrown = repliesText(tally.strayReplies, known, "to no request sent") +
             " (another element's echo, another's frame or one sent unasked" +
             (tally.strayEcho.empty() ? "" : "; echo " + tally.strayEcho) + ")";
    if (tally.lateReplies > 0) thrown += " and " + repliesText(tally.lateReplies, known, "to earlier requests");
  } else {
    outcome.cause = Cause::StaleReply;
    thrown = repliesText(tally.lateReplies, known, "to earlier requests");
  }
  outcome.detail = "the module answered, but not this request: " + thrown + " thrown away" + attemptsText(retries);
  // Replies to earlier requests alone: the module answers, but later than
  // the time-out, and each call works through the replies of the last.
  if (outcome.cause == Cause::StaleReply)
    outcome.detail +=
        "; the module answers later than the time-out: a time-out above its slowest answer "
        "(orxpoll --timeout) keeps each reply with its request";
  return outcome;
}

// "OrxTIP: Link to PLC 03 out of step: 24 requests owed a reply; ...": the
// link owes so many replies that the driver sends no more on it, since the
// module's late replies could be taken for new requests. Only replies that
// come free it; a reconnect makes a link that owes nothing.
CallOutcome outOfStepOutcome(const DriverMessage& message) {
  CallOutcome outcome;
  outcome.cause = Cause::OutOfStep;
  outcome.message = message.text;
  const std::string owed = classifyMessage(message.text).detail;
  int station = 0;
  char number[8] = "NN";
  if (std::sscanf(message.text.c_str(), "OrxTIP: Link to PLC %d", &station) == 1 && station > 0 && station < 100)
    std::snprintf(number, sizeof number, "%.2d", station);
  outcome.detail = "the link is out of step" + (owed.empty() ? "" : " (" + owed + ")") +
                   ": the driver sends nothing more on it until replies come, and a module that dropped the "
                   "requests sends none; a reconnect makes the link anew (CMD_RECONNECT: poll --reconnect, or "
                   "orxpoll reconnect " +
                   number + ")";
  return outcome;
}

// No decisive message: the attempts that got no reply tell how.
CallOutcome noReply(const std::vector<DriverMessage>& messages, int retries, int unsent) {
  CallOutcome outcome;
  bool sendFailed = false;
  const DriverMessage* lastReceive = nullptr;
  const DriverMessage* closed = nullptr;  // the first "Fail to recv, rc=0"
  const DriverMessage* last = nullptr;
  for (const DriverMessage& message : messages) {
    const ClassifiedMessage seen = classifyMessage(message.text);
    const MessageKind kind = seen.kind;
    if (kind == MessageKind::SendFailed) sendFailed = true;
    if (kind == MessageKind::ReceiveFailed) lastReceive = &message;
    if (kind == MessageKind::ReceiveFailed && seen.detail == "0" && closed == nullptr) closed = &message;
    if (kind == MessageKind::SendFailed || kind == MessageKind::ReceiveFailed || kind == MessageKind::NoResponse)
      last = &message;
  }
  if (last == nullptr) {
    outcome.cause = Cause::Unknown;
    outcome.detail = "the driver reported nothing";
    return outcome;
  }
  outcome.cause = Cause::NoReply;
  outcome.message = last->text;
  const std::string attempts = attemptsText(retries, unsent);
  if (closed != nullptr) {
    // The later attempts find the link gone: the close is the cause.
    outcome.detail = "no reply: the module closed the connection; the station needs a reconnect" + attempts;
    outcome.message = closed->text;
  } else if (sendFailed) {
    outcome.detail = "no reply: the request could not be sent, the station has no link" + attempts;
  } else if (lastReceive != nullptr) {
    outcome.detail = "no reply: the connection failed while the reply came in" + attempts;
    outcome.message = lastReceive->text;
  } else {
    outcome.detail = "no reply within the time-out" + attempts;
  }
  return outcome;
}

// ---------------------------------------------------------------- the sink

struct SinkState {
  HostLevelNameFunction levelName = nullptr;
  bool installed = false;
  bool inCall = false;
  std::string context;
  std::vector<DriverMessage> call;
  bool deferred = false;
  std::vector<std::string> pending;
  MessageWatcher watcher = nullptr;
  void* watcherContext = nullptr;
  std::string status;  // the status line on the screen, or empty
  // A tag's or station's call: each message printed once, and how often it
  // came again. A station without a link repeats the same two messages for
  // each of its six attempts; the repeats are counted in one line at the
  // end of the call instead.
  struct Repeat {
    int32_t level;
    std::string text;
    int again;
  };
  std::vector<Repeat> repeats;
};

// File-wide because the callback is registered with a null user pointer and has no other way to
// reach its state. It holds one call at a time.
SinkState sink;

std::string levelNameOf(int32_t level) {
  char buffer[16];
  if (sink.levelName != nullptr) return sink.levelName(level, buffer, sizeof buffer);
  if (level == 8) return "WARN";
  if (level == 32) return "INFO";
  // A level without a name here shows its number, so 16 becomes "L16". The longest result,
  // "L-2147483648", still fits the buffer.
  std::snprintf(buffer, sizeof buffer, "L%d", static_cast<int>(level));
  return buffer;
}

// One line on standard error, or held while the live table is drawn.
void emit(const std::string& line) {
  if (sink.deferred) {
    sink.pending.push_back(line);
  } else {
    std::fflush(stdout);
    if (!sink.status.empty()) std::fputs(("\r" + std::string(sink.status.size(), ' ') + "\r").c_str(), stderr);
    std::fputs(line.c_str(), stderr);
    std::fputs(sink.status.c_str(), stderr);
    std::fflush(stderr);
  }
}

// True when this message was printed before in the tag's or station's call
// under way (counted); the open's messages are all printed, one per line
// of the station file.
bool repeatedInCall(int32_t level, const std::string& text) {
  if (!sink.inCall || sink.context.empty()) return false;
  for (SinkState::Repeat& seen : sink.repeats)
    if (seen.level == level && seen.text == text) return ++seen.again, true;
  sink.repeats.push_back(SinkState::Repeat{level, text, 0});
  return false;
}

void onDriverMessage(int32_t level, const char* text, void*) {
  const std::string shown = text != nullptr ? text : "";
  if (sink.inCall) sink.call.push_back(DriverMessage{level, shown});
  const std::string prefix = sink.context.empty() ? "" : "[" + sink.context + "] ";
  if (!repeatedInCall(level, shown)) emit(timeOfDay() + " " + levelNameOf(level) + " " + prefix + shown + "\n");
  // Last, so that a watcher that redraws shows this message above it.
  if (sink.watcher != nullptr) sink.watcher(DriverMessage{level, shown}, sink.watcherContext);
}

}  // namespace

ClassifiedMessage classifyMessage(const std::string& text) {
  ClassifiedMessage seen;
  for (const MessageRow& row : MESSAGE_ROWS) {
    // rfind with position 0 tests the beginning only. A text that no row matches keeps the default
    // kind and an empty detail.
    if (text.rfind(row.start, 0) != 0) continue;
    seen.kind = row.kind;
    seen.detail = detailOf(text, row);
    break;
  }
  return seen;
}

CallOutcome outcomeOf(int32_t result, const std::vector<DriverMessage>& messages) {
  int retries = 0;
  int unsent = 0;           // attempts whose request could not be sent ("Fail to send", then "No response")
  bool sendFailed = false;  // the attempt under way could not send
  const DriverMessage* decisive = nullptr;
  const DriverMessage* outOfStep = nullptr;
  for (const DriverMessage& message : messages) {
    const MessageKind kind = classifyMessage(message.text).kind;
    // An attempt ends with one of these; after "Fail to send" its request
    // never went out, and it is no retry.
    if (kind == MessageKind::SendFailed) sendFailed = true;
    if (kind == MessageKind::NoResponse || kind == MessageKind::ReceiveFailed || kind == MessageKind::ReplyIncomplete) {
      ++(sendFailed ? unsent : retries);
      sendFailed = false;
    }
    if (decides(kind)) decisive = &message;
    if (kind == MessageKind::OutOfStep && outOfStep == nullptr) outOfStep = &message;
  }
  CallOutcome tally;
  tallyThrownAway(messages, &tally);
  CallOutcome outcome;
  if (result != DRV_OK) {
    if (outOfStep != nullptr) {
      outcome = outOfStepOutcome(*outOfStep);
    } else if (decisive != nullptr) {
      outcome = decidedBy(*decisive, classifyMessage(decisive->text));
    } else if (tally.strayReplies > 0 || tally.lateReplies > 0) {
      outcome = answeredOther(tally, retries);
    } else {
      outcome = noReply(messages, retries, unsent);
    }
    outcome.lateReplies = tally.lateReplies;
    outcome.strayReplies = tally.strayReplies;
    outcome.countsKnown = tally.countsKnown;
    outcome.strayEcho = tally.strayEcho;
  } else {
    outcome.lateReplies = tally.lateReplies;
    outcome.strayReplies = tally.strayReplies;
    outcome.countsKnown = tally.countsKnown;
  }
  outcome.retries = retries;
  return outcome;
}

const char* causeName(Cause cause) {
  switch (cause) {
    case Cause::None:
      return "";
    case Cause::Checksum:
      return "checksum";
    case Cause::ModuleError:
      return "module_error";
    case Cause::WriteNotCompleted:
      return "write_not_completed";
    case Cause::ReplyMismatch:
      return "reply_mismatch";
    case Cause::ReplyIncomplete:
      return "reply_incomplete";
    case Cause::NoReply:
      return "no_reply";
    case Cause::StaleReply:
      return "stale_reply";
    case Cause::ForeignReply:
      return "foreign_reply";
    case Cause::OutOfStep:
      return "out_of_step";
    case Cause::Refused:
      return "refused";
    case Cause::Unknown:
      break;
  }
  return "unknown";
}

// Returns false when the host library has no setSink; no driver messages are then collected.
bool messagesInstall(const HostLibrary& host) {
  sink.levelName = host.levelName;
  sink.installed = host.setSink != nullptr;
  if (sink.installed) host.setSink(onDriverMessage, nullptr);
  return sink.installed;
}

bool messagesSeen() { return sink.installed; }

void messagesBeginCall(const std::string& context) {
  sink.context = context;
  sink.repeats.clear();
  sink.call.clear();
  sink.inCall = true;
}

std::vector<DriverMessage> messagesEndCall() {
  std::string again;
  for (const SinkState::Repeat& seen : sink.repeats)
    if (seen.again > 0)
      again +=
          (again.empty() ? "" : ", ") + std::to_string(seen.again) + " x " + levelNameOf(seen.level) + " " + seen.text;
  if (!again.empty()) emit(timeOfDay() + " [" + sink.context + "] the same again: " + again + "\n");
  sink.repeats.clear();
  sink.inCall = false;
  sink.context.clear();
  std::vector<DriverMessage> messages;
  messages.swap(sink.call);
  return messages;
}

// Switching deferral off prints nothing by itself. Lines already held wait for
// messagesFlushDeferred, so flush before new messages arrive to keep them in order.
void messagesDefer(bool deferred) { sink.deferred = deferred; }

void messagesStatusLine(const std::string& line) {
  // Written over the old line; spaces clear what is longer of it.
  std::string text = "\r" + line;
  if (line.size() < sink.status.size()) text += std::string(sink.status.size() - line.size(), ' ') + "\r" + line;
  sink.status = line;
  std::fflush(stdout);
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

void messagesStatusEnd(const std::string& last) {
  messagesStatusLine(last);
  if (!last.empty()) std::fputs("\n", stderr);
  std::fflush(stderr);
  sink.status.clear();
}

void messagesWatch(MessageWatcher watcher, void* context) {
  sink.watcher = watcher;
  sink.watcherContext = context;
}

void messagesFlushDeferred() {
  for (const std::string& line : sink.pending) std::fputs(line.c_str(), stderr);
  sink.pending.clear();
  std::fflush(stderr);
}
