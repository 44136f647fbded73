// orxpoll poll: every tag once per round, the live view on a terminal
// (poll_view.h) or one line per read otherwise, statistics with retries and
// causes at the end, also after a termination.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>

#include "commands.h"
#include "poll_view.h"
#include "session.h"
#include "shim.h"
#include "value_formats.h"

namespace {

struct PolledTag {
  Tag tag;
  std::vector<uint16_t> values;  // of the last good read
  CallResult last;               // of the last read
  bool read = false;             // a read has been made
  long reads = 0, errors = 0, failures = 0, reconnects = 0, retries = 0;
  long thrownAwayReads = 0;                // reads during which the driver threw replies away
  std::vector<double> latencies;           // every read, failed ones included
  std::map<std::string, long> causes;      // label ("no reply", "module error 0042") and count
  std::map<std::string, long> causeNames;  // the same by cause name, for JSON
};

// Nearest-rank percentile of sorted latencies.
double percentile(const std::vector<double>& sorted, int percent) {
  if (sorted.empty()) return 0;
  // Rounds n * percent / 100 up in integers: 5 samples at 50 percent give (250 + 99) / 100 = 3,
  // the third smallest; 10 samples at 99 percent give rank 10, the largest.
  size_t rank = (sorted.size() * static_cast<size_t>(percent) + 99) / 100;
  // The lower bound of 1 keeps a rank of 0, as percent 0 would give, from wrapping below the first
  // index.
  return sorted[std::max<size_t>(rank, 1) - 1];
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : " ") + part;
  return out;
}

// A cause as the statistics count it: its name in words, and the module's
// code for a module error.
std::string causeLabel(const CallOutcome& outcome) {
  // The module's code is added after the underscores are replaced and so stays as it came. Two
  // different codes make two entries in causes, but share one in causeNames.
  std::string label = causeName(outcome.cause);
  std::replace(label.begin(), label.end(), '_', ' ');
  if (!outcome.moduleError.empty()) label += " " + outcome.moduleError;
  return label;
}

std::string resultColumn(const PolledTag& each) {
  // Before the first read, last holds no real outcome and must not be shown.
  if (!each.read) return "-";
  if (each.last.result == DRV_OK) return resultName(DRV_OK);
  return resultName(each.last.result) + " " + causeLabel(each.last.outcome);
}

// The view's rows: a tag's first value with its counts, then each further
// value of its block on a row of its own.
std::vector<ViewRow> viewRows(const std::vector<PolledTag>& tags, const Options& options) {
  std::vector<ViewRow> rows;
  for (const PolledTag& each : tags) {
    const std::vector<std::string> shown =
        each.values.empty() ? std::vector<std::string>{"-"} : shownValues(each.tag, each.values, options);
    for (size_t i = 0; i < shown.size(); ++i) {
      ViewRow row;
      row.value = shown[i];
      if (i == 0) {
        row.tag = each.tag.text;
        row.counts = true;
        row.reads = each.reads;
        row.errors = each.errors;
        row.failures = each.failures;
        row.reconnects = each.reconnects;
        row.retries = each.retries;
        row.lastMs = each.last.ms;
        row.result = resultColumn(each);
      } else {
        row.tag = valueTag(each.tag, i, options);
      }
      rows.push_back(row);
    }
  }
  return rows;
}

// The driver's attempts (six, each a reply time-out: troubleshooting.md)
// and the status line they make while a read is under way.
constexpr int DRIVER_ATTEMPTS = 6;

struct LiveState {
  PollScreen screen;
  const std::vector<PolledTag>* tags = nullptr;
  const Options* options = nullptr;
  long round = 0;
  std::string calling;  // the tag of the read under way; empty between reads
  int attempt = 1;
  std::string status;
};

ViewHeading headingOf(const LiveState& live) {
  ViewHeading heading;
  heading.round = live.round;
  heading.time = timeOfDay();
  heading.status = live.status;
  return heading;
}

void drawLive(LiveState& live) { live.screen.draw(viewRows(*live.tags, *live.options), headingOf(live)); }

// Each attempt that ends without an answer moves the status line on.
void onLiveMessage(const DriverMessage& message, void* context) {
  LiveState& live = *static_cast<LiveState*>(context);
  if (live.calling.empty()) return;
  const MessageKind kind = classifyMessage(message.text).kind;
  const char* why = kind == MessageKind::NoResponse        ? "no reply"
                    : kind == MessageKind::ReceiveFailed   ? "connection failed"
                    : kind == MessageKind::ReplyIncomplete ? "reply cut short"
                                                           : nullptr;
  if (why == nullptr) {
    drawLive(live);  // the message above the view at once
    return;
  }
  ++live.attempt;
  if (live.attempt > DRIVER_ATTEMPTS) {
    live.status = live.calling + " all " + std::to_string(DRIVER_ATTEMPTS) + " attempts done (" + why + ")";
  } else {
    live.status = live.calling + " attempt " + std::to_string(live.attempt) + " of " + std::to_string(DRIVER_ATTEMPTS) +
                  " (" + why + " to attempt " + std::to_string(live.attempt - 1) + ")";
  }
  drawLive(live);
}

std::string causesText(const PolledTag& each) {
  std::string text;
  for (const auto& [label, count] : each.causes)
    text += (text.empty() ? "" : ", ") + std::to_string(count) + " x " + label;
  if (each.thrownAwayReads > 0)
    text += (text.empty() ? "" : "; ") + std::string("replies thrown away in ") + std::to_string(each.thrownAwayReads) +
            (each.thrownAwayReads == 1 ? " read" : " reads");
  return text;
}

// The statistics, in 80 columns: one row per tag, its causes on the line
// below when it has any.
void printStatistics(const std::vector<PolledTag>& tags, long rounds, bool json) {
  if (!json) {
    std::printf("\nstatistics after %ld round%s (latency of every read, failed ones included)\n", rounds,
                rounds == 1 ? "" : "s");
    std::printf("%-10s %6s %5s %5s %5s %7s %8s %8s %8s %8s\n", "TAG", "READS", "ERRS", "FAILS", "RECON", "RETRIES",
                "MIN ms", "MED ms", "P99 ms", "MAX ms");
  }
  for (const PolledTag& each : tags) {
    std::vector<double> sorted = each.latencies;
    std::sort(sorted.begin(), sorted.end());
    const double low = sorted.empty() ? 0 : sorted.front();
    const double high = sorted.empty() ? 0 : sorted.back();
    if (json) {
      JsonLine()
          .text("cmd", "stats")
          .text("tag", each.tag.text)
          .number("reads", each.reads)
          .number("errors", each.errors)
          .number("failures", each.failures)
          .number("reconnects", each.reconnects)
          .number("retries", each.retries)
          .real("minMs", low)
          .real("medianMs", percentile(sorted, 50))
          .real("p99Ms", percentile(sorted, 99))
          .real("maxMs", high)
          .counts("causes", {each.causeNames.begin(), each.causeNames.end()})
          .number("thrownAwayReads", each.thrownAwayReads)
          .print();
    } else {
      std::printf("%-10s %6ld %5ld %5ld %5ld %7ld %8.1f %8.1f %8.1f %8.1f\n", each.tag.text.c_str(), each.reads,
                  each.errors, each.failures, each.reconnects, each.retries, low, percentile(sorted, 50),
                  percentile(sorted, 99), high);
      const std::string causes = causesText(each);
      if (!causes.empty()) std::printf("           causes: %s\n", causes.c_str());
    }
  }
  std::fflush(stdout);
}

void count(PolledTag& each, const CallResult& call, const std::vector<uint16_t>& values) {
  each.last = call;
  each.read = true;
  each.latencies.push_back(call.ms);
  each.retries += call.outcome.retries;
  ++each.reads;
  if (call.outcome.lateReplies + call.outcome.strayReplies > 0) ++each.thrownAwayReads;
  if (call.result == DRV_OK) {
    each.values = values;
    return;
  }
  if (call.result == DRV_ERROR) ++each.errors;
  if (call.result != DRV_ERROR) ++each.failures;
  ++each.causes[causeLabel(call.outcome)];
  ++each.causeNames[causeName(call.outcome.cause)];
}

void printRead(const Options& options, long round, const PolledTag& each, const std::vector<uint16_t>& values) {
  const CallResult& call = each.last;
  if (options.json) {
    JsonLine line;
    line.text("cmd", "poll").number("round", round);
    resultFields(tagFields(line, each.tag), call).real("ms", call.ms);
    if (call.result == DRV_OK) valueFields(line, each.tag, values, options);
    line.print();
    return;
  }
  const std::string value = call.result == DRV_OK ? joined(shownValues(each.tag, values, options)) : "-";
  std::string tail = resultName(call.result);
  const int retries = call.outcome.retries;
  if (retries > 0) tail += "  " + std::to_string(retries) + (retries == 1 ? " retry" : " retries");
  if (call.result != DRV_OK) tail += "  " + causeText(call);
  std::printf("%s %-12s %-20s %8.1f ms  %s\n", timeOfDay().c_str(), each.tag.text.c_str(), value.c_str(), call.ms,
              tail.c_str());
  std::fflush(stdout);
}

// A read that got no reply: rebuild the station's link, as a host may.
void reconnectAfter(const Options& options, DriverHost& host, PolledTag& each, bool live) {
  // The attempt is counted whatever its result, and that result does not affect the exit status.
  // In live mode only the RECONN column shows it.
  const CallResult reconnected = reconnectStation(host, each.tag.fields.station);
  ++each.reconnects;
  if (options.json) {
    JsonLine()
        .text("cmd", "reconnect")
        .number("station", each.tag.fields.station)
        .text("result", resultName(reconnected.result))
        .number("code", reconnected.result)
        .print();
  } else if (!live) {
    std::printf("%s reconnect station %.2d: %s\n", timeOfDay().c_str(), static_cast<int>(each.tag.fields.station),
                resultName(reconnected.result).c_str());
  }
}

// Waits out the rest of the interval in short steps, so that an interrupt
// ends the poll at once, turning the view's page when it is due.
void waitUntil(std::chrono::steady_clock::time_point next, LiveState* live) {
  using Clock = std::chrono::steady_clock;
  while (!shimInterrupted() && Clock::now() < next) {
    if (live != nullptr) live->screen.tick(viewRows(*live->tags, *live->options), headingOf(*live));
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
    shimSleepMs(static_cast<int>(std::min<long long>(std::max<long long>(left, 1), 20)));
  }
}

}  // namespace

int runPoll(Options& options) {
  if (options.args.empty()) return usageError(options, "poll needs at least one TAG");
  DriverHost host;
  StationSource source;
  if (const int status = beginSession(options, host, &source)) return status;
  std::vector<PolledTag> tags(options.args.size());
  std::set<int> needed;
  for (size_t i = 0; i < tags.size(); ++i) {
    if (const int status = prepareTag(options, host, options.args[i], blockWordsFor(options), &tags[i].tag))
      return status;
    needed.insert(tags[i].tag.fields.station);
  }
  if (const int status = openFor(options, host, source, needed)) return status;

  LiveState live;
  live.tags = &tags;
  live.options = &options;
  const bool onScreen = !options.json && shimStdoutIsTerminal() && live.screen.start();
  messagesDefer(onScreen);
  if (onScreen) messagesWatch(onLiveMessage, &live);
  // The first Ctrl-C, SIGTERM or SIGHUP lets the read under way finish and
  // ends the poll with its statistics; a second one ends orxpoll at once.
  shimAllowGentleInterrupt(true);
  int32_t worst = DRV_OK;
  using Clock = std::chrono::steady_clock;
  if (onScreen) drawLive(live);

  while (!shimInterrupted() && (options.rounds == 0 || live.round < options.rounds)) {
    const Clock::time_point roundStart = Clock::now();
    ++live.round;
    for (PolledTag& each : tags) {
      if (shimInterrupted()) break;
      std::vector<uint16_t> values;
      live.calling = each.tag.text;
      live.attempt = 1;
      live.status = each.tag.text + " attempt 1 of " + std::to_string(DRIVER_ATTEMPTS);
      const CallResult call = readTag(host, each.tag, std::max(blockWordsFor(options), 1), &values);
      live.calling.clear();
      count(each, call, values);
      if (exitStatusFor(call.result) > exitStatusFor(worst)) worst = call.result;
      if (!onScreen) printRead(options, live.round, each, values);
      if (options.reconnect && call.result == DRV_FAIL) reconnectAfter(options, host, each, onScreen);
      live.status = "round " + std::to_string(live.round) + ": " + std::to_string(&each - tags.data() + 1) + " of " +
                    std::to_string(tags.size()) + " tags read";
      if (onScreen) drawLive(live);
    }
    if (options.rounds != 0 && live.round >= options.rounds) break;
    live.status = "waiting for round " + std::to_string(live.round + 1);
    if (onScreen) drawLive(live);
    waitUntil(roundStart + std::chrono::milliseconds(options.intervalMs), onScreen ? &live : nullptr);
  }
  hostClose(host);
  if (onScreen) {
    live.status = shimInterrupted() ? "stopped" : "done";
    drawLive(live);
    messagesWatch(nullptr, nullptr);
    live.screen.finish();
    messagesDefer(false);
  }
  printStatistics(tags, live.round, options.json);
  if (const int terminated = shimTerminationStatus()) {
    shimFinishedAfterTermination();
    return terminated;
  }
  return exitStatusFor(worst);
}
