// orxpoll stations: a station file line by line as the driver reads it,
// with what each line seems to say where that differs, duplicates, the
// file's name and case, and with --connect one connection attempt to each
// module. Needs no driver: the reading is orxpoll's own copy of the
// driver's rules (station_lines).

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "base/text_rules.h"
#include "camp/camp_port.h"
#include "commands.h"
#include "session.h"
#include "shim.h"
#include "station_lines.h"

namespace fs = std::filesystem;

namespace {

// Judges a station file by the driver's rules and prints the result as text or JSON. runStations
// picks the file, reads it whole and splits it into lines; one pass then judges, optionally probes
// and reports each line, and duplicates and a summary follow. Findings is carried through to
// gather the counts and the worst exit status. The valid lines must be grouped by station before
// the pass, because a line can be replaced by one further down.
const char STATION_FILE_NAME[] = "orxTIP.int";
constexpr int OPEN_CONNECT_WAIT_MS = 50;  // the driver's open judges each connection after 50 ms

struct Findings {
  int worst = 0;  // the exit status so far
  // Counts warnings, not lines: a line with two warnings adds 2.
  int warnings = 0;
  int refused = 0;  // refused or dropped
  int illegal = 0;  // refused with the driver's message
  // Each station with a valid line once, in ascending order, because it is filled from the keys of
  // a map. It stays empty until the pass over the lines is done.
  std::vector<long> stations;
  // --connect: valid lines connected (and of those, slower than the open's
  // wait), tried and not connected, and not tried.
  int connected = 0, slow = 0, notConnected = 0, notTried = 0;
};

// The status can only rise, so a later finding of 1 does not hide a 2.
void worse(Findings* findings, int status) { findings->worst = std::max(findings->worst, status); }

// True when folder holds a regular file of exactly this name, whatever the
// file system's case rule.
bool holdsExactly(const std::string& folder, const std::string& name) {
  // With an error_code, a folder that cannot be opened gives an empty loop instead of an
  // exception, and the answer is then false.
  std::error_code failure;
  for (const auto& entry : fs::directory_iterator(folder, failure))
    if (entry.path().filename().string() == name && entry.is_regular_file(failure)) return true;
  return false;
}

// The file to read: FILE, or ./orxTIP.int, or else a case variant of it
// here, with a note that the native driver would not find it.
int chooseFile(const Options& options, std::string* file, std::vector<std::string>* notes) {
  std::error_code failure;
  if (options.args.size() > 1) return usageError(options, "stations takes at most one FILE");
  if (!options.args.empty()) {
    *file = options.args[0];
    return refuseUnlikeAFile(options, "the station FILE", *file);
  }
  *file = STATION_FILE_NAME;
  // By the names in the folder: on Windows "orxTIP.int" opens ORXTIP.INT too.
  if (holdsExactly(".", STATION_FILE_NAME)) return 0;
  // No regular file has the exact name at this point. Something else under that name, such as a
  // folder, is refused here; on Windows a regular file in another case also exists under it, and
  // goes on to the variants below.
  if (fs::exists(STATION_FILE_NAME, failure) && !fs::is_regular_file(STATION_FILE_NAME, failure))
    return refuseUnlikeAFile(options, "./orxTIP.int", *file);
  const std::vector<std::string> variants = stationFileCaseVariants(".");
  if (!variants.empty()) {
    // Only the first variant is read. The note is stored rather than printed, and comes out with
    // the summary.
    notes->push_back("looked for orxTIP.int in the current folder and found only " + variants[0] +
                     ": the native driver looks for exactly orxTIP.int and does not find it (case matters "
                     "on Linux); the Windows driver does (Windows ignores case)");
    *file = variants[0];
    return refuseUnlikeAFile(options, "the station FILE", *file);
  }
  return usageError(options, "no orxTIP.int in the current folder; give the station FILE");
}

// What a host's driver makes of the file's name and of its neighbours.
void nameNotes(const std::string& file, std::vector<std::string>* notes) {
  const fs::path path(file);
  const std::string name = path.filename().string();
  const std::string folder = path.parent_path().string();
  // Three cases: the exact name, a name that differs only in case such as ORXTIP.INT, and a wholly
  // different name such as plant.txt, which a host would need under the expected name.
  if (name == STATION_FILE_NAME) {
    notes->push_back("name: orxTIP.int, as the driver looks for it in the host's current folder");
  } else if (sameNameIgnoringCase(name, STATION_FILE_NAME)) {
    notes->push_back("name: " + name +
                     ", but the driver looks for orxTIP.int: the Windows driver finds this file "
                     "(Windows ignores case), the native driver does not (case matters on Linux)");
  } else {
    notes->push_back("name: the driver reads orxTIP.int from the host's current folder; this file is " + name +
                     ", so a host needs it there under that name (orxpoll --stations hands it over itself)");
  }
  // The file being read can itself be one of the variants, so its own name is left out.
  for (const std::string& other : stationFileCaseVariants(folder))
    if (other != name)
      notes->push_back("also in this folder: " + other +
                       "; the native driver looks for exactly orxTIP.int and "
                       "does not read it (case matters on Linux), the Windows driver reads it");
}

// The line that counts for each station: the last valid one.
std::map<int, std::vector<int>> linesByStation(const std::vector<StationLine>& lines) {
  std::map<int, std::vector<int>> byStation;
  for (const StationLine& line : lines)
    if (line.valid) byStation[line.station].push_back(line.number);
  return byStation;
}

// Has three states: tried, with connected, ms and error from the attempt; not tried, with the
// reason in notTried; and untouched, with tried false and notTried empty, for an invalid line or a
// run without --connect.
struct Probe {
  bool tried = false;
  bool connected = false;
  double ms = 0;
  std::string error;
  std::string notTried;  // why a valid line was not tried; empty when it was
};

// One connection attempt, only to a line that reads as it seems to say: a
// misread line names another address than the engineer wrote, which on a
// plant may be another device.
Probe probe(const StationLine& line, const std::string& replacedBy, int timeoutMs) {
  Probe result;
  uint32_t address = 0;
  // The tests run from the file's rules to the address itself, and the first that applies gives
  // the reason. A replaced line comes first because the driver does not use it, whatever its
  // address.
  if (!replacedBy.empty()) {
    result.notTried = "replaced by " + replacedBy + ", which the driver keeps";
  } else if (line.address.empty()) {
    result.notTried = "no address";
  } else if (!readsAsItSeems(line)) {
    // The address the line seems to give may be empty; the message then says just "the address it
    // seems to say".
    const SeenStation seen = seenStationOf(line);
    result.notTried = "the driver reads it as " + line.address + ", not as the " +
                      (seen.address.empty() ? std::string("address") : seen.address) +
                      " it seems to say: that may be another device";
  } else if (!parseDottedIpv4(line.address, &address)) {
    result.notTried = "'" + line.address + "' is no dotted IPv4 address";
  } else {
    result.tried = true;
    // The only step that touches the network. It comes last because address is filled only once
    // parseDottedIpv4 has accepted the text.
    result.connected = shimProbeConnect(address, CAMP_TCP_PORT, timeoutMs, &result.ms, &result.error);
  }
  return result;
}

std::string probeText(const Probe& tried) {
  char text[64];
  // The time is formatted before the result is looked at, since a failed attempt shows how long it
  // took as well.
  std::snprintf(text, sizeof text, "%.1f ms", tried.ms);
  if (!tried.connected) return "no connection: " + tried.error + " (" + text + ")";
  std::string shown = std::string("connected in ") + text;
  // Strictly more than the wait: 50.0 ms still counts as in time, 50.1 ms does not. runStations
  // makes the same comparison for the slow count and the exit status, so the three must change
  // together.
  if (tried.ms > OPEN_CONNECT_WAIT_MS)
    shown += "; slower than the 50 ms the driver's open waits: the open counts it as not connected";
  return shown;
}

void reportLine(const Options& options, const StationLine& line, const std::vector<std::string>& warnings,
                const std::string& replacedBy, const Probe& tried) {
  const std::string refusal = stationLineRefusal(line);
  if (options.json) {
    JsonLine json;
    json.text("cmd", "stations").number("line", line.number).text("text", shownLine(line.bytes));
    json.flag("valid", line.valid);
    if (line.valid) json.number("station", line.station).text("address", line.address);
    if (!refusal.empty()) json.text("refusal", refusal);
    if (!replacedBy.empty()) json.text("replacedBy", replacedBy);
    json.texts("warnings", warnings);
    // A line with an untouched Probe gets neither connected nor notTried, so a JSON reader must
    // not expect one of them on each line.
    if (tried.tried) {
      json.flag("connected", tried.connected).real("connectMs", tried.ms);
      if (!tried.connected) json.text("connectError", tried.error);
    } else if (!tried.notTried.empty()) {
      json.text("notTried", tried.notTried);
    }
    json.print();
    return;
  }
  char head[64];
  std::snprintf(head, sizeof head, "line %3d  ", line.number);
  const std::string shown = shownLine(line.bytes) + (line.lineFeed ? "" : "   (no line feed)");
  std::string reading = refusal;
  if (line.valid) {
    char station[48];
    std::snprintf(station, sizeof station, "station %.2d at ", line.station);
    reading = station + (line.address.empty() ? std::string("no address") : line.address);
    if (!replacedBy.empty()) reading += " (replaced by " + replacedBy + ")";
  }
  std::printf("%s%-28s -> %s\n", head, shown.c_str(), reading.c_str());
  for (const std::string& warning : warnings) std::printf("          warning: %s\n", warning.c_str());
  if (tried.tried)
    std::printf("          %s\n", probeText(tried).c_str());
  else if (!tried.notTried.empty())
    std::printf("          not tried: %s\n", tried.notTried.c_str());
}

void reportDuplicates(const Options& options, const std::vector<StationLine>& lines,
                      const std::map<int, std::vector<int>>& byStation, Findings* findings) {
  for (const auto& [station, numbers] : byStation) {
    // One valid line for a station is the normal case; two or more are a finding even when they
    // give the same address.
    if (numbers.size() < 2) continue;
    worse(findings, 1);
    // Line numbers count from 1 and the vector from 0, hence the - 1. This relies on lines holding
    // every line of the file in order, dropped ones too.
    const std::string kept = lines[static_cast<size_t>(numbers.back() - 1)].address;
    if (options.json) {
      JsonLine()
          .text("cmd", "stations")
          .number("duplicate", station)
          .numbers("lineNumbers", {numbers.begin(), numbers.end()})
          .number("kept", numbers.back())
          .print();
      continue;
    }
    std::string list;
    // The last number is joined with "and", the ones before it with commas: {2, 5} becomes "2 and
    // 5", {2, 5, 9} becomes "2, 5 and 9".
    for (size_t i = 0; i < numbers.size(); ++i)
      list += (i == 0 ? "" : i + 1 == numbers.size() ? " and " : ", ") + std::to_string(numbers[i]);
    std::printf("duplicate: station %.2d on lines %s; the driver keeps line %d (%s)\n", station, list.c_str(),
                numbers.back(), kept.empty() ? "no address" : kept.c_str());
  }
}

void reportSummary(const Options& options, const std::string& file, const std::vector<StationLine>& lines,
                   const Findings& findings, const std::vector<std::string>& notes) {
  const auto plural = [](int count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
  };
  std::string list;
  for (const long station : findings.stations) {
    char text[8];
    std::snprintf(text, sizeof text, "%.2ld", station);
    list += (list.empty() ? "" : ", ") + std::string(text);
  }
  // The verdict is printed as text only; in JSON an empty stations list says the same as its first
  // form.
  const std::string verdict = findings.stations.empty()
                                  ? "no line names a station from 01 to 90: the driver's open gives DRV_FAIL"
                                  : std::to_string(findings.stations.size()) + " station" +
                                        (findings.stations.size() == 1 ? "" : "s") + ": " + list;
  if (options.json) {
    JsonLine json;
    json.text("cmd", "stations")
        .text("file", file)
        .number("lineCount", static_cast<long long>(lines.size()))
        .numbers("stations", findings.stations)
        .number("refused", findings.refused)
        .number("warnings", findings.warnings);
    // Without --connect these counts would all be 0 although nothing was tried, so they are left
    // out.
    if (options.connect) {
      json.number("connectedCount", findings.connected).number("slowCount", findings.slow);
      json.number("notConnectedCount", findings.notConnected).number("notTriedCount", findings.notTried);
    }
    json.texts("notes", notes).print();
    return;
  }
  std::printf("%s\n%d line%s refused or dropped, %d warning%s\n", verdict.c_str(), findings.refused,
              findings.refused == 1 ? "" : "s", findings.warnings, findings.warnings == 1 ? "" : "s");
  // Compares illegal, not refused, because dropped lines bring no driver message and do not use up
  // the limit.
  if (findings.illegal > STATION_LINE_REFUSALS_REPORTED)
    std::printf(
        "the driver reports the first 20 refused lines and counts the rest in one message "
        "(\"OrxTIP: N more station lines refused, not reported\")\n");
  if (options.connect) {
    // Slow lines are part of the connected ones, so they stand in brackets and are not added: "3
    // lines connected (1 slower ...)" means 3 in all.
    std::string connected = plural(findings.connected, "line", "lines") + " connected";
    if (findings.slow > 0)
      connected += " (" + std::to_string(findings.slow) + " slower than the 50 ms the driver's open waits)";
    std::printf("--connect: %s, %s not connected, %s not tried\n", connected.c_str(),
                std::to_string(findings.notConnected).c_str(), std::to_string(findings.notTried).c_str());
  }
  for (const std::string& note : notes) std::printf("%s\n", note.c_str());
}

}  // namespace

int runStations(Options& options) {
  std::string file;
  std::vector<std::string> notes;
  if (const int status = chooseFile(options, &file, &notes)) return status;
  // Binary mode keeps carriage returns and other bytes as they are in the file, since on Windows
  // text mode would change line ends before the driver's rules are applied.
  std::ifstream in(file, std::ios::binary);
  if (!in) return usageError(options, "cannot read the station file '" + file + "'");
  std::ostringstream content;
  content << in.rdbuf();
  const std::vector<StationLine> lines = readStationLines(content.str());
  nameNotes(file, &notes);

  Findings findings;
  // A name the native driver would not find is a finding of its own.
  const std::string name = fs::path(file).filename().string();
  // Only a name that differs in case raises the status. Any other name was given by the user and
  // gets just a note.
  if (name != STATION_FILE_NAME && sameNameIgnoringCase(name, STATION_FILE_NAME)) worse(&findings, 1);
  const std::map<int, std::vector<int>> byStation = linesByStation(lines);
  if (!options.json)
    std::printf("station file %s: %zu line%s\n", file.c_str(), lines.size(), lines.size() == 1 ? "" : "s");
  for (const StationLine& line : lines) {
    const std::vector<std::string> warnings = stationLineWarnings(line);
    std::string replacedBy;
    Probe tried;
    if (line.valid) {
      // at() finds an entry for each valid line, because byStation was built from the same lines
      // by the same test.
      const int kept = byStation.at(line.station).back();
      if (kept != line.number) replacedBy = "line " + std::to_string(kept);
      if (options.connect) {
        tried = probe(line, replacedBy, options.timeoutMs);
        if (!tried.tried)
          ++findings.notTried;
        else if (!tried.connected)
          ++findings.notConnected;
        else
          ++findings.connected, findings.slow += tried.ms > OPEN_CONNECT_WAIT_MS ? 1 : 0;
      }
    } else {
      ++findings.refused;
      // A dropped line counts as refused but not as illegal, so illegal is never above refused.
      if (!line.dropped) ++findings.illegal;
    }
    findings.warnings += static_cast<int>(warnings.size());
    // A line that was not tried is no finding by that alone: a valid line without warnings leaves
    // the status as it is, whatever the reason in notTried.
    if (!line.valid || !warnings.empty() || (tried.tried && (!tried.connected || tried.ms > OPEN_CONNECT_WAIT_MS)))
      worse(&findings, 1);
    reportLine(options, line, warnings, replacedBy, tried);
  }
  // Must come before the check for an empty list and the summary, as both read findings.stations.
  for (const auto& [station, numbers] : byStation) findings.stations.push_back(station);
  reportDuplicates(options, lines, byStation, &findings);
  // With no valid line no station can be opened, which outranks the findings of status 1.
  if (findings.stations.empty()) worse(&findings, 2);
  reportSummary(options, file, lines, findings, notes);
  return findings.worst;
}
