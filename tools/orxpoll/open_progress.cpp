// The open's progress line and its JSON lines, told from the driver's
// connect messages as the sink hands them over.

#include "open_progress.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "output.h"
#include "station_lines.h"

namespace {

// Tells how the opening of the stations goes, judged by the driver's messages alone. The
// constructor registers a watcher with the message sink; each message is parsed, and those that
// carry a connect result are added to a running tally. The tally feeds either JSON lines, which
// take precedence, or a status line on a terminal. finish removes the watcher and writes the
// summary; the destructor calls it too, for callers that leave early.
constexpr double SHOW_AFTER_S = 1.0;  // an open shorter than this shows no progress line
constexpr int SUMMARY_COLUMNS = 80;

double nowMs() {
  using Clock = std::chrono::steady_clock;
  return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
}

std::string oneDecimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// The address after "ipaddr = " or inside "(...)": up to a space, a colon
// or a closing bracket.
std::string addressAfter(const std::string& text, const std::string& marker) {
  const size_t from = text.find(marker);
  if (from == std::string::npos) return "";
  const size_t start = from + marker.size();
  const size_t end = text.find_first_of(" :)", start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

StationConnect stationConnectOf(const std::string& text) {
  StationConnect seen;
  seen.message = text;
  const ClassifiedMessage classified = classifyMessage(text);
  switch (classified.kind) {
    case MessageKind::Connected:
      seen.isResult = true;
      seen.connected = true;
      // The detail starts with the number, so "03" becomes 3; text without digits becomes 0, which
      // note takes as no station named.
      seen.station = std::atoi(classified.detail.c_str());
      seen.address = addressAfter(text, "(");
      break;
    case MessageKind::NotConnected:
      seen.isResult = true;
      seen.station = std::atoi(classified.detail.c_str());
      seen.address = addressAfter(text, "ipaddr = ");
      // Both failures begin with the same words and so share one kind; only this phrase further on
      // tells a full table from a failed connection.
      if (text.find("table of") != std::string::npos) {
        seen.reason = "link_table_full";
        seen.detail = "connected, but the driver's table of links is full: the link was closed again";
      } else {
        seen.reason = "no_connection";
        seen.detail =
            "no connection within the driver's connect wait: nothing listens at the address, "
            "or the module is off, unreachable or takes no more connections";
      }
      break;
    case MessageKind::NoSocket:
      seen.isResult = true;
      seen.reason = "no_socket";
      seen.detail = "the system gave the driver no socket";
      break;
    default:
      break;
  }
  return seen;
}

std::vector<std::pair<int, std::string>> stationsToConnect(const std::string& stationsText) {
  std::map<int, std::string> kept;  // the last valid line of each station
  for (const StationLine& line : readStationLines(stationsText))
    if (line.valid) kept[line.station] = line.address;
  // The map yields stations in ascending number, whatever their order in the text: lines for 5, 2
  // and 5 give 2, then 5 with its later address.
  return {kept.begin(), kept.end()};
}

std::string openProgressLine(const OpenTally& tally) {
  std::string line = "opening: " + std::to_string(tally.done) + " of " + std::to_string(tally.total) + " stations";
  if (!tally.notConnected.empty()) line += ", " + std::to_string(tally.notConnected.size()) + " not connected";
  return line + ", " + oneDecimal(tally.seconds) + " s";
}

std::string openSummaryLine(const OpenTally& tally, int columns) {
  const size_t failed = tally.notConnected.size();
  // Connected is counted from results received, not from the total: 10 stations with 8 results, 1
  // of them failed, read as 7 connected.
  std::string line = "opened " + std::to_string(tally.total) + " station" + (tally.total == 1 ? "" : "s") + " in " +
                     oneDecimal(tally.seconds) + " s: " + std::to_string(tally.done - static_cast<int>(failed)) +
                     " connected";
  if (failed == 0) return line;
  line += "; not connected: ";
  for (size_t i = 0; i < failed; ++i) {
    const std::string number = (i > 0 ? ", " : "") + std::to_string(tally.notConnected[i]);
    // Counts the current number as well, since this text would stand in its place.
    const std::string more = " and " + std::to_string(failed - i) + " more";
    // Room for this number, and for "and N more" after it unless it is the last.
    const size_t needed = line.size() + number.size() + (i + 1 < failed ? more.size() : 0);
    // Each accepted number leaves room for the "and N more" that may have to follow. With 80
    // columns, a line of 66 characters and three numbers left, ", 12" and " and 3 more" would need
    // 81, so the line ends at 77 with " and 3 more".
    if (needed >= static_cast<size_t>(columns)) return line + more;
    line += number;
  }
  return line;
}

OpenProgress::OpenProgress(bool json, bool terminal, const std::string& stationsText)
    : json_(json), terminal_(!json && terminal), expected_(stationsToConnect(stationsText)), startMs_(nowMs()) {
  tally_.total = static_cast<int>(expected_.size());
  // The sink keeps this bare pointer, so the object must stay where it is until finish.
  if (json_ || terminal_) messagesWatch(onMessage, this);
}

OpenProgress::~OpenProgress() { finish(); }

void OpenProgress::onMessage(const DriverMessage& message, void* self) {
  const StationConnect seen = stationConnectOf(message.text);
  if (seen.isResult) static_cast<OpenProgress*>(self)->note(seen);
}

void OpenProgress::note(const StationConnect& reported) {
  StationConnect seen = reported;
  // A message that names no station is about the next one in order.
  if (seen.station == 0 && static_cast<size_t>(tally_.done) < expected_.size()) {
    // The tally is not yet raised, so it indexes the next station: after two results, expected_[2]
    // is the third. This relies on one result per station, in ascending order.
    seen.station = expected_[static_cast<size_t>(tally_.done)].first;
    seen.address = expected_[static_cast<size_t>(tally_.done)].second;
  }
  ++tally_.done;
  // More results than expected stations raise the total, so the line never reads "5 of 4".
  if (tally_.done > tally_.total) tally_.total = tally_.done;
  if (!seen.connected) tally_.notConnected.push_back(seen.station);
  tally_.seconds = (nowMs() - startMs_) / 1000;
  if (json_) {
    JsonLine line;
    line.text("cmd", "open")
        .text("event", "station")
        .number("station", seen.station)
        .text("address", seen.address)
        .flag("connected", seen.connected)
        .number("index", tally_.done)
        .number("total", tally_.total);
    if (!seen.connected) line.text("reason", seen.reason).text("detail", seen.detail);
    line.text("message", seen.message).print();
  }
  // Time is checked only when a result arrives, so a slow first station shows nothing until then.
  // Once drawn, the line is updated with each result.
  if (terminal_ && (shown_ || tally_.seconds >= SHOW_AFTER_S)) {
    shown_ = true;
    messagesStatusLine(openProgressLine(tally_));
  }
}

void OpenProgress::finish() {
  // An explicit call followed by the destructor must not print the summary twice.
  if (finished_) return;
  finished_ = true;
  // Must happen before the object goes away, or the next driver message would reach a dangling
  // pointer.
  messagesWatch(nullptr, nullptr);
  tally_.seconds = (nowMs() - startMs_) / 1000;
  if (shown_) messagesStatusEnd(openSummaryLine(tally_, SUMMARY_COLUMNS));
  if (json_ && tally_.done > 0) {
    std::vector<long> failed(tally_.notConnected.begin(), tally_.notConnected.end());
    JsonLine()
        .text("cmd", "open")
        .text("event", "opened")
        .number("total", tally_.total)
        .number("connected", tally_.done - static_cast<long long>(failed.size()))
        .numbers("notConnected", failed)
        .real("seconds", tally_.seconds)
        .print();
  }
}
