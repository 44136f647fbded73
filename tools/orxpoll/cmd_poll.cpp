// orxpoll poll: every tag once per round, a live table on a terminal or one
// line per read otherwise, statistics with retries and causes at the end.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>

#include "commands.h"
#include "session.h"
#include "shim.h"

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
  size_t rank = (sorted.size() * static_cast<size_t>(percent) + 99) / 100;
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
  std::string label = causeName(outcome.cause);
  std::replace(label.begin(), label.end(), '_', ' ');
  if (!outcome.moduleError.empty()) label += " " + outcome.moduleError;
  return label;
}

std::string resultColumn(const PolledTag& each) {
  if (!each.read) return "-";
  if (each.last.result == DRV_OK) return resultName(DRV_OK);
  return resultName(each.last.result) + " " + causeLabel(each.last.outcome);
}

// The live table: one header and one row per tag.
std::vector<std::string> tableLines(const std::vector<PolledTag>& tags, long round, const Options& options) {
  std::vector<std::string> lines;
  char line[512];
  std::snprintf(line, sizeof line, "round %ld   %s", round, timeOfDay().c_str());
  lines.push_back(line);
  std::snprintf(line, sizeof line, "%-12s %-20s %7s %7s %7s %7s %7s %9s  %s", "TAG", "VALUE", "READS", "ERRORS", "FAILS",
                "RECONN", "RETRIES", "LAST ms", "RESULT");
  lines.push_back(line);
  for (const PolledTag& each : tags) {
    const std::string value = each.values.empty() ? "-" : joined(shownValues(each.tag, each.values, options));
    std::snprintf(line, sizeof line, "%-12s %-20s %7ld %7ld %7ld %7ld %7ld %9.1f  %s", each.tag.text.c_str(),
                  value.c_str(), each.reads, each.errors, each.failures, each.reconnects, each.retries, each.last.ms,
                  resultColumn(each).c_str());
    lines.push_back(line);
  }
  return lines;
}

// Redraws the table in place: back to its first line, clear to the end of
// the screen, the messages that came meanwhile, then the table again.
void redraw(const std::vector<std::string>& lines, size_t* drawn) {
  if (*drawn > 0) std::printf("\x1b[%dA\r\x1b[J", static_cast<int>(*drawn));
  std::fflush(stdout);
  messagesFlushDeferred();
  for (const std::string& line : lines) std::printf("%s\x1b[K\n", line.c_str());
  std::fflush(stdout);
  *drawn = lines.size();
}

std::string causesText(const PolledTag& each) {
  std::string text;
  for (const auto& [label, count] : each.causes) text += (text.empty() ? "" : ", ") + std::to_string(count) + " x " + label;
  if (each.thrownAwayReads > 0)
    text += (text.empty() ? "" : "; ") + std::string("replies thrown away in ") + std::to_string(each.thrownAwayReads) +
            (each.thrownAwayReads == 1 ? " read" : " reads");
  return text;
}

void printStatistics(const std::vector<PolledTag>& tags, long rounds, bool json) {
  if (!json) {
    std::printf("\nstatistics after %ld round%s (latency of every read, failed ones included)\n", rounds,
                rounds == 1 ? "" : "s");
    std::printf("%-12s %7s %7s %9s %11s %8s %9s %9s %9s %9s  %s\n", "TAG", "READS", "ERRORS", "FAILURES", "RECONNECTS",
                "RETRIES", "MIN ms", "MEDIAN ms", "P99 ms", "MAX ms", "CAUSES");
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
      std::printf("%-12s %7ld %7ld %9ld %11ld %8ld %9.1f %9.1f %9.1f %9.1f  %s\n", each.tag.text.c_str(), each.reads,
                  each.errors, each.failures, each.reconnects, each.retries, low, percentile(sorted, 50),
                  percentile(sorted, 99), high, causesText(each).c_str());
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
    if (call.result == DRV_OK)
      valueFields(line, each.tag, values, options);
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
// ends the poll at once.
void waitUntil(std::chrono::steady_clock::time_point next) {
  using Clock = std::chrono::steady_clock;
  while (!shimInterrupted() && Clock::now() < next) {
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
    if (const int status = prepareTag(options, host, options.args[i], blockWordsFor(options), &tags[i].tag)) return status;
    needed.insert(tags[i].tag.fields.station);
  }
  if (const int status = openFor(options, host, source, needed)) return status;

  const bool live = !options.json && shimStdoutIsTerminal();
  if (live) shimEnableTerminalControls();
  messagesDefer(live);
  // The first Ctrl-C lets the read under way finish and ends the poll; the
  // second ends orxpoll at once.
  shimAllowGentleInterrupt(true);
  size_t drawn = 0;
  int32_t worst = DRV_OK;
  long round = 0;
  using Clock = std::chrono::steady_clock;
  if (live) redraw(tableLines(tags, round, options), &drawn);

  while (!shimInterrupted() && (options.rounds == 0 || round < options.rounds)) {
    const Clock::time_point roundStart = Clock::now();
    ++round;
    for (PolledTag& each : tags) {
      if (shimInterrupted()) break;
      std::vector<uint16_t> values;
      const CallResult call = readTag(host, each.tag, std::max(blockWordsFor(options), 1), &values);
      count(each, call, values);
      if (exitStatusFor(call.result) > exitStatusFor(worst)) worst = call.result;
      if (!live) printRead(options, round, each, values);
      if (options.reconnect && call.result == DRV_FAIL) reconnectAfter(options, host, each, live);
      if (live) redraw(tableLines(tags, round, options), &drawn);
    }
    if (options.rounds != 0 && round >= options.rounds) break;
    waitUntil(roundStart + std::chrono::milliseconds(options.intervalMs));
  }
  hostClose(host);
  if (live) {
    redraw(tableLines(tags, round, options), &drawn);
    messagesDefer(false);
  }
  printStatistics(tags, round, options.json);
  return exitStatusFor(worst);
}
