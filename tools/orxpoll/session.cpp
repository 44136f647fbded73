// The steps every sub-command that talks to the driver goes through.

#include "session.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "open_progress.h"
#include "shim.h"
#include "station_lines.h"
#include "transfer_rule.h"
#include "value_formats.h"

namespace fs = std::filesystem;

namespace {

// Takes a sub-command from its options to finished driver calls. beginSession opens the capture,
// gathers the station text and loads the driver; prepareTag then lets the driver check each tag,
// and openFor picks the station lines needed and opens the instance. From there readTag, writeTag
// and reconnectStation each run one call between messagesBeginCall and messagesEndCall, so that
// its messages can tell the cause. The preparing steps return 0 to go on, or an exit status that
// the caller passes up.
const char STATION_FILE_NAME[] = "orxTIP.int";

// The host keeps a pointer to this object after openCapture, so it lives at file scope, beyond any
// single function of the session.
PcapWriter capture;  // --pcap: the reads' and writes' last attempts (driver_host.h)

// The precision sets a minimum number of digits and cuts nothing: 3 gives "03" and 123 gives
// "123".
std::string twoDigits(int number) {
  char text[8];
  std::snprintf(text, sizeof text, "%.2d", number);
  return text;
}

// The bit is appended only when the driver named one. A bit tag that came back with BIT_WHOLE_WORD
// gets the plain word name, and prepareTag then turns it away.
std::string tagName(const AddressParams& fields, bool bitTag) {
  std::string name = elementTag(fields, 0);
  if (bitTag && fields.bitNumber != BIT_WHOLE_WORD) name += twoDigits(fields.bitNumber);
  return name;
}

// What kind of thing a path names when it is no regular file, in words.
std::string kindOf(fs::file_type type) {
  switch (type) {
    case fs::file_type::fifo:
      return "a pipe (a FIFO, /dev/stdin on a pipe, or <(...))";
    case fs::file_type::character:
      return "a device (/dev/null, /dev/stdin on a terminal)";
    case fs::file_type::block:
      return "a block device";
    case fs::file_type::socket:
      return "a socket";
    default:
      return "no regular file";
  }
}

int readWhole(const Options& options, const std::string& file, std::string* text) {
  if (const int status = refuseUnlikeAFile(options, options.stationsFile.empty() ? "./orxTIP.int" : "--stations", file))
    return status;
  std::ifstream in(file, std::ios::binary);
  if (!in) return usageError(options, "cannot read the station file '" + file + "'");
  std::ostringstream content;
  content << in.rdbuf();
  *text = content.str();
  return 0;
}

int noStations(const Options& options) {
  std::string message = "no stations: give --stations FILE or --station NN=ADDR";
  // Where case does not matter, a file in another case would already have been found under the
  // default name, so the hint is given only where it does.
  if (!shimFileNamesIgnoreCase())
    for (const std::string& other : stationFileCaseVariants("."))
      message += " (" + other + " is here, but the driver looks for orxTIP.int, and case matters)";
  return usageError(options, message);
}

// A call through OrxMain with its messages, its time and its outcome.
template <typename Call>
CallResult timedCall(const std::string& context, Call call, std::vector<DriverMessage>* messages = nullptr) {
  using Clock = std::chrono::steady_clock;
  CallResult done;
  // The messages must be marked before the call and collected after it, or the outcome would be
  // told from those of another call.
  messagesBeginCall(context);
  const Clock::time_point start = Clock::now();
  done.result = call();
  // The time is taken before the messages are collected, so that work does not count. The steady
  // clock keeps the duration right when the wall clock is set during the call.
  done.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  const std::vector<DriverMessage> seen = messagesEndCall();
  done.outcome = outcomeOf(done.result, seen);
  // For a caller that reads the messages itself, as reconnectStation does; the others pass nothing
  // and use the outcome.
  if (messages != nullptr) *messages = seen;
  return done;
}

// A failure no message explained: orxpoll's own reading of the driver's
// refusals, or at least why no message came.
void explainSilence(const Tag& tag, int32_t count, TransferKind kind, CallResult* call) {
  // A cause told by the driver's own message stands; only an unexplained failure gets orxpoll's
  // reading.
  if (call->result == DRV_OK || call->outcome.cause != Cause::Unknown) return;
  TransferFields fields;
  fields.station = tag.fields.station;
  fields.memoryType = tag.fields.memoryType;
  fields.element = tag.fields.elementAddress;
  // A word tag is checked as a whole word, whatever bit number its fields hold.
  fields.bitNumber = tag.check.bitTag ? tag.fields.bitNumber : BIT_WHOLE_WORD;
  fields.wordCount = count;
  const std::string refusal = transferRefusal(fields, kind);
  if (!refusal.empty()) {
    call->outcome.cause = Cause::Refused;
    call->outcome.detail = "refused before sending: " + refusal + " (orxpoll's reading of the driver's rule)";
  } else if (!messagesSeen()) {
    // The cause stays Unknown here; the detail says only why no message could tell it.
    call->outcome.detail = "the driver's messages went to the host library's own output";
  }
}

// Why an open gave DRV_FAIL, from its messages and the text it was given.
std::string openFailure(const std::vector<DriverMessage>& messages, const std::string& stations, std::string* cause) {
  for (const DriverMessage& message : messages)
    if (classifyMessage(message.text).kind == MessageKind::FileNotFound) {
      *cause = "no_station_file";
      return "the driver found no station file";
    }
  *cause = "no_valid_station";
  const std::vector<StationLine> lines = readStationLines(stations);
  if (lines.empty()) return "the station file names no station from 01 to 90: it is empty";
  return "the station file names no station from 01 to 90: none of its " + std::to_string(lines.size()) + " line" +
         (lines.size() == 1 ? "" : "s") + " counts (orxpoll stations FILE shows why)";
}

}  // namespace

int refuseUnlikeAFile(const Options& options, const std::string& what, const std::string& file) {
  std::error_code failure;
  const fs::file_status status = fs::status(file, failure);
  if (failure || !fs::exists(status)) return usageError(options, "cannot read the station file '" + file + "'");
  if (fs::is_directory(status))
    return usageError(options, what + " names the folder '" + file + "', not a station file");
  if (fs::is_regular_file(status)) return 0;
  return usageError(options, what + " names '" + file + "', " + kindOf(status.type()) +
                                 ", not a station file: the driver reads its station file from a regular file "
                                 "and refuses anything else, and orxpoll reads nothing that may wait for a writer "
                                 "forever; save the lines to a file and give that");
}

std::vector<std::string> stationFileCaseVariants(const std::string& folder) {
  std::vector<std::string> found;
  std::error_code failure;
  // With the error code, a folder that cannot be opened gives an empty list instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator(folder.empty() ? "." : folder, failure)) {
    const std::string name = entry.path().filename().string();
    // The exact name is left out, so the list holds only the names that differ in case.
    if (name != STATION_FILE_NAME && sameNameIgnoringCase(name, STATION_FILE_NAME)) found.push_back(name);
  }
  return found;
}

bool sameNameIgnoringCase(const std::string& one, const std::string& other) {
  if (one.size() != other.size()) return false;
  // The comparison goes byte by byte. The casts matter because tolower is undefined for negative
  // values other than EOF, which a signed char from 0x80 up would give.
  for (size_t i = 0; i < one.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(one[i])) != std::tolower(static_cast<unsigned char>(other[i])))
      return false;
  return true;
}

int loadHost(const Options& options, DriverHost* host) {
  std::string path = options.driverPath;
  if (path.empty()) {
    const std::string folder = shimProgramFolder();
    path = (folder.empty() ? std::string(".") : folder) + "/" + shimDriverFileName();
  }
  std::error_code failure;
  if (!fs::exists(path, failure)) {
    std::fprintf(stderr, "orxpoll: cannot load the driver %s: there is no such file%s\n", path.c_str(),
                 options.driverPath.empty() ? " beside orxpoll; give --driver with the path of the installed driver"
                                            : "; --driver names the driver library itself, e.g. C:\\Host\\orxTIP.dll");
    return 2;
  }
  std::string reason;
  LoadProblem problem = LoadProblem::None;
  if (!hostLoadDriver(host, path, &reason, &problem)) {
    if (problem == LoadProblem::HostLibraryMissing) {
      std::fprintf(stderr,
                   "orxpoll: cannot load the driver %s: the host library %s it imports cannot be found; put the "
                   "host's %s beside the driver, or beside orxpoll (%s)\n",
                   path.c_str(), shimHostLibraryFileName(), shimHostLibraryFileName(), reason.c_str());
      return EXIT_HOST_LIBRARY;
    }
    std::fprintf(stderr, "orxpoll: cannot load the driver %s: %s\n", path.c_str(), reason.c_str());
    return 2;
  }
  const HostLibrary library = shimFindHostLibrary(host->library);
  // The host binds the host library beside the driver; say so when this
  // one came from elsewhere (orxpoll's own folder, the system's path).
  const fs::path driverFolder = fs::absolute(path, failure).parent_path();
  if (!library.path.empty() && !fs::equivalent(fs::path(library.path).parent_path(), driverFolder, failure))
    std::fprintf(stderr, "orxpoll: no %s beside the driver %s: it runs with %s\n", shimHostLibraryFileName(),
                 path.c_str(), library.path.c_str());
  if (!messagesInstall(library))
    std::fprintf(stderr,
                 "orxpoll: the host library %s lets no host install a message sink: the driver's messages go to "
                 "that library's own output, without orxpoll's tags, retry counts or causes\n",
                 library.path.empty() ? shimHostLibraryFileName() : library.path.c_str());
  return 0;
}

// Each step runs only if the one before returned 0. The stations are read before the driver is
// loaded, so a wrong station option is reported without loading it.
int beginSession(const Options& options, DriverHost& host, StationSource* source) {
  if (const int status = openCapture(options, host)) return status;
  if (const int status = readStationSource(options, source)) return status;
  return loadHost(options, &host);
}

// Call it after prepareTag has filled the tags, since the stations needed come from their fields,
// and after beginSession, which loads the driver and fills the source.
int openFor(const Options& options, DriverHost& host, const StationSource& source, const std::set<int>& needed) {
  std::string stations;
  if (const int status = stationsForOpen(options, source, needed, &stations)) return status;
  return openSession(options, host, stations);
}

int readStationSource(const Options& options, StationSource* source) {
  std::string file = options.stationsFile;
  if (file.empty() && options.stations.empty()) {
    std::error_code failure;
    if (!fs::exists(STATION_FILE_NAME, failure)) return noStations(options);
    file = STATION_FILE_NAME;
  }
  if (!file.empty()) {
    if (const int status = readWhole(options, file, &source->text)) return status;
    source->origin = file;
  }
  for (const std::string& station : options.stations) {
    const size_t equals = station.find('=');
    if (!source->text.empty() && source->text.back() != '\n') source->text += '\n';
    source->text += twoDigits(std::stoi(station.substr(0, equals))) + "=" + station.substr(equals + 1) + "\n";
  }
  if (!options.stations.empty()) source->origin = file.empty() ? "the --station lines" : file + " and --station";
  return 0;
}

namespace {

// "line 7 (07=127.081.001.007.5)", a line as orxpoll names it in warnings.
std::string lineLabel(const StationLine& line) {
  return "line " + std::to_string(line.number) + " (" + shownLine(line.bytes) + ")";
}

// The warnings `orxpoll stations` gives for the line each needed station
// is read from (the last valid one: the driver keeps it), on standard
// error, so that a read, write or poll never uses a misread line in
// silence.
void warnLinesUsed(const StationSource& source, const std::vector<StationLine>& lines, const std::set<int>& needed) {
  for (const int station : needed) {
    const StationLine* kept = nullptr;
    for (const StationLine& line : lines)
      if (line.valid && line.station == station) kept = &line;
    if (kept == nullptr) continue;
    for (const std::string& warning : stationLineWarnings(*kept))
      std::fprintf(stderr, "orxpoll: warning: station %s is read from %s of %s: %s\n", twoDigits(station).c_str(),
                   lineLabel(*kept).c_str(), source.origin.c_str(), warning.c_str());
  }
}

// For a station no line names: the lines that seem to name it but read as
// another station or not at all, with the reason.
std::string seemingLines(const std::vector<StationLine>& lines, int station) {
  std::string said;
  for (const StationLine& line : lines) {
    if (seenStationOf(line).station != station) continue;
    std::string reading;
    if (!line.valid) {
      reading = stationLineRefusal(line);
    } else {
      const std::vector<std::string> warnings = stationLineWarnings(line);
      reading = warnings.empty() ? "read as station " + twoDigits(line.station) : warnings.front();
    }
    said += "; " + lineLabel(line) + " seems to name it, but is " + reading;
  }
  return said;
}

}  // namespace

int stationsForOpen(const Options& options, const StationSource& source, const std::set<int>& needed,
                    std::string* text) {
  const std::vector<StationLine> lines = readStationLines(source.text);
  warnLinesUsed(source, lines, needed);
  std::string missing, seeming;
  for (const int station : needed) {
    bool found = false;
    for (const StationLine& line : lines) found = found || (line.valid && line.station == station);
    if (found) continue;
    missing += (missing.empty() ? "" : ", ") + twoDigits(station);
    seeming += seemingLines(lines, station);
  }
  if (options.allStations) {
    *text = source.text;
    if (!missing.empty())
      std::fprintf(stderr, "orxpoll: no line of %s names station %s: its reads and writes find no link%s\n",
                   source.origin.c_str(), missing.c_str(), seeming.c_str());
    return 0;
  }
  *text = stationLinesFor(lines, needed);
  if (text->empty())
    return usageError(options, "no line of " + source.origin + " names station " + missing +
                                   (lines.empty()     ? " (it is empty)"
                                    : seeming.empty() ? " (orxpoll stations FILE shows its lines)"
                                                      : seeming));
  if (!missing.empty())
    std::fprintf(stderr, "orxpoll: no line of %s names station %s: its reads and writes find no link%s\n",
                 source.origin.c_str(), missing.c_str(), seeming.c_str());
  return 0;
}

int prepareTag(const Options& options, DriverHost& host, const std::string& text, int32_t blockLength, Tag* tag) {
  tag->text = text;
  tag->check.block = blockLength > 0;
  tag->check.blockLength = blockLength;
  tag->check.bitTag = !tag->check.block && (options.bit || tagNamesBit(text));
  if (tag->check.block && options.bit) return usageError(options, "--bit names one bit; a block is made of words");
  tag->result = hostCheckTag(host, tag->text, tag->check, &tag->fields);
  if (tag->result == DRV_OK) {
    tag->name = tagName(tag->fields, tag->check.bitTag);
    // The check accepts C, X and Y as bit tags but names no bit: the bit
    // commands would move the whole word and show it as a "bit".
    if (tag->check.bitTag && tag->fields.bitNumber == BIT_WHOLE_WORD)
      return usageError(options, "memory type " + std::string(1, static_cast<char>(tag->fields.memoryType)) +
                                     " has no bit tags (only V and 1 to 4 do): the driver names no bit and would move "
                                     "the whole word; use '" +
                                     text + "' as a word, without --bit");
    if (isWideFormat(options.format)) {
      if (tag->check.bitTag)
        return usageError(options, std::string("--format ") + wideFormatName(options.format) +
                                       " takes two words per value; a bit tag has one bit");
      const std::string refusal = wideRefusal(tag->fields.memoryType, tag->fields.elementAddress, blockLength);
      if (!refusal.empty())
        return usageError(options, "'" + text + "' as " + wideFormatName(options.format) + ": " + refusal);
    }
    return 0;
  }
  std::string reason = explainTagRejection(text, tag->check);
  if (reason.empty()) reason = "the driver rejects it (" + resultName(tag->result) + ")";
  std::fprintf(stderr, "orxpoll: invalid tag '%s': %s\n%s\n", text.c_str(), reason.c_str(), TAG_SYNTAX_SUMMARY);
  return EXIT_USAGE;
}

int openCapture(const Options& options, DriverHost& host) {
  if (options.pcapFile.empty()) return 0;
  // A pipe or socket would hold the open until something reads it.
  std::error_code failure;
  const fs::file_status status = fs::status(options.pcapFile, failure);
  if (status.type() == fs::file_type::fifo || status.type() == fs::file_type::socket) {
    std::fprintf(stderr, "orxpoll: --pcap: '%s' is %s: orxpoll writes captures to files only\n",
                 options.pcapFile.c_str(), kindOf(status.type()).c_str());
    return EXIT_CANNOT_CREATE;
  }
  std::string problem;
  if (!capture.open(options.pcapFile, &problem)) {
    std::fprintf(stderr, "orxpoll: --pcap: %s\n", problem.c_str());
    return EXIT_CANNOT_CREATE;
  }
  host.capture = &capture;
  return 0;
}

int openSession(const Options& options, DriverHost& host, const std::string& stations) {
  DescribeParams description;
  const int32_t described = hostDescribe(host, &description);
  if (described != DRV_OK || !hostAllocateWorkArea(&host, description.workAreaSize)) {
    std::fprintf(stderr, "orxpoll: the driver gives no usable description (%s, work area %d bytes)\n",
                 resultName(described).c_str(), static_cast<int>(description.workAreaSize));
    return 2;
  }
  // CMD_OPEN takes the time-out in units of 10 ms; round up so that no
  // time-out is shorter than asked for.
  const int32_t replyTimeout = (options.timeoutMs + 9) / 10;
  if (options.timeoutMs % 10 != 0)
    std::fprintf(stderr, "orxpoll: --timeout %d goes to the driver as %d units of 10 ms: %d ms\n", options.timeoutMs,
                 static_cast<int>(replyTimeout), static_cast<int>(replyTimeout * 10));
  std::string problem;
  messagesBeginCall("");
  OpenProgress progress(options.json, shimStderrIsTerminal(), stations);
  const int32_t opened = hostOpen(host, stations, replyTimeout, &problem);
  progress.finish();
  const std::vector<DriverMessage> messages = messagesEndCall();
  if (opened == HOST_PROBLEM) {
    std::fprintf(stderr, "orxpoll: %s\n", problem.c_str());
    return 2;
  }
  if (opened != DRV_OK) {
    std::string cause;
    const std::string why = openFailure(messages, stations, &cause);
    if (options.json)
      JsonLine()
          .text("cmd", "open")
          .text("result", resultName(opened))
          .number("code", opened)
          .text("cause", cause)
          .text("detail", why)
          .print();
    std::fprintf(stderr, "orxpoll: open failed: %s: %s\n", resultName(opened).c_str(), why.c_str());
    return exitStatusFor(opened);
  }
  return 0;
}

CallResult readTag(DriverHost& host, const Tag& tag, int32_t count, std::vector<uint16_t>* values) {
  CallResult call = timedCall(tag.name, [&] { return hostRead(host, tag.fields, tag.check.bitTag, count, values); });
  // A bit read is judged as one element, whatever count was passed. The explanation changes only
  // the outcome, not the result or the values.
  explainSilence(tag, tag.check.bitTag ? 1 : count, TransferKind::Read, &call);
  return call;
}

CallResult writeTag(DriverHost& host, const Tag& tag, const std::vector<uint16_t>& values) {
  CallResult call = timedCall(tag.name, [&] { return hostWrite(host, tag.fields, tag.check.bitTag, values); });
  // The count comes from the values themselves, so the rule is applied to what was actually handed
  // to the driver.
  explainSilence(tag, static_cast<int32_t>(values.size()), TransferKind::Write, &call);
  return call;
}

CallResult reconnectStation(DriverHost& host, int32_t station) {
  std::vector<DriverMessage> messages;
  CallResult call = timedCall(
      "station " + twoDigits(station), [&] { return hostReconnect(host, station); }, &messages);
  // A reconnect reports "Can't connect" or "Create socket fail": the last
  // message is the cause.
  if (call.result != DRV_OK) {
    call.outcome.detail = call.result == DRV_ERROR ? "the module did not accept the connection" : "no socket";
    if (!messages.empty())
      call.outcome.message = messages.back().text;
    else if (!messagesSeen())
      call.outcome.detail += " (the driver's messages went to the host library's own output)";
  }
  return call;
}

std::string causeText(const CallResult& call) {
  // With no detail known, the general meaning of the result stands in, so the text is not empty.
  std::string text = call.outcome.detail.empty() ? std::string(resultMeaning(call.result)) : call.outcome.detail;
  // The driver's message is added in brackets, except for a missing reply, where the detail alone
  // is shown.
  if (!call.outcome.message.empty() && call.outcome.cause != Cause::NoReply) text += " (" + call.outcome.message + ")";
  return text;
}

void reportFailure(const std::string& what, const CallResult& call) {
  std::fprintf(stderr, "orxpoll: %s: %s: %s\n", what.c_str(), resultName(call.result).c_str(), causeText(call).c_str());
}

JsonLine& resultFields(JsonLine& line, const CallResult& call) {
  line.text("result", resultName(call.result)).number("code", call.result);
  if (messagesSeen()) line.number("retries", call.outcome.retries);
  // Replies the driver threw away, whatever the result: a read answered
  // after them still says that the module runs behind.
  if (call.outcome.lateReplies + call.outcome.strayReplies > 0) {
    nlohmann::ordered_json thrown;
    thrown["earlierRequests"] = call.outcome.lateReplies;
    thrown["noRequest"] = call.outcome.strayReplies;
    thrown["counted"] = call.outcome.countsKnown;
    line.value("thrownAway", thrown);
  }
  if (call.result == DRV_OK) return line;
  line.text("cause", causeName(call.outcome.cause));
  if (!call.outcome.moduleError.empty()) line.text("module_error", call.outcome.moduleError);
  line.text("detail", call.outcome.detail);
  if (!call.outcome.message.empty()) line.text("message", call.outcome.message);
  return line;
}

// The first field repeats the tag as typed; the others are what the driver made of it. The memory
// type is held as a character code and written as a one-letter text.
JsonLine& tagFields(JsonLine& line, const Tag& tag) {
  return line.text("tag", tag.text)
      .number("station", tag.fields.station)
      .text("memoryType", std::string(1, static_cast<char>(tag.fields.memoryType)))
      .number("element", tag.fields.elementAddress)
      .number("bit", tag.fields.bitNumber);
}

std::string elementTag(const AddressParams& fields, int offset) {
  char text[32];
  // The offset is added to the element without a range check, so callers must keep it inside the
  // block they read. The widths are minimums: station 3, type V, element 100 and offset 0 give
  // 03V00100.
  std::snprintf(text, sizeof text, "%.2d%c%.5d", static_cast<int>(fields.station), static_cast<char>(fields.memoryType),
                static_cast<int>(fields.elementAddress + offset));
  return text;
}

namespace {

WordOrder orderOf(const Options& options) {
  WordOrder order;
  order.swapWords = options.swapWords;
  order.swapBytes = options.swapBytes;
  return order;
}

}  // namespace

std::vector<std::string> shownValues(const Tag& tag, const std::vector<uint16_t>& values, const Options& options) {
  const bool oneBit = tag.check.bitTag && tag.fields.bitNumber != BIT_WHOLE_WORD;
  if (!oneBit && isWideFormat(options.format)) return shownWide(values, options.format, orderOf(options));
  std::vector<std::string> shown;
  for (const uint16_t value : values)
    shown.push_back(oneBit ? std::to_string(value) : formatWord(value, options.format));
  return shown;
}

JsonLine& valueFields(JsonLine& line, const Tag& tag, const std::vector<uint16_t>& values, const Options& options) {
  if (tag.check.bitTag || !isWideFormat(options.format))
    return line.words("values", values, options.format).texts("text", shownValues(tag, values, options));
  // Floats as numbers (nan and inf, which JSON has not, as null), the
  // integers exactly: a double holds every 32-bit value.
  nlohmann::ordered_json numbers = nlohmann::ordered_json::array();
  for (const double number : wideNumbers(values, options.format, orderOf(options)))
    numbers.push_back(std::isfinite(number) ? nlohmann::ordered_json(number) : nlohmann::ordered_json(nullptr));
  if (options.format != ValueFormat::Float)
    for (auto& number : numbers) number = static_cast<long long>(number.get<double>());
  std::vector<long> raw(values.begin(), values.end());
  return line.value("values", numbers).numbers("words", raw).texts("text", shownValues(tag, values, options));
}

int32_t blockWordsFor(const Options& options) {
  if (!isWideFormat(options.format)) return options.count;
  return std::max(options.count, 1) * wordsPerValue(options.format);
}

std::string valueTag(const Tag& tag, size_t index, const Options& options) {
  const size_t step = tag.check.bitTag ? 1 : static_cast<size_t>(wordsPerValue(options.format));
  return elementTag(tag.fields, static_cast<int>(index * step));
}
