// The console's state and API (console_model.h). Every input is checked
// before anything changes; an error is a 4xx reply with {"error": ...}.

#include "console_model.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "console_page.h"
#include "sim_config.h"
#include "sim_frames.h"
#include "sim_socket.h"

namespace campsim {

namespace {

using nlohmann::json;

// The refusal texts in memoryRead and memoryWrite spell this limit out as 16777215, so they have
// to change with it.
constexpr int32_t HIGHEST_ELEMENT = 0xFFFFFF;  // 24 bits on the wire
// logRead's refusal text names 1000 as well. A request without a limit gets 100 entries.
constexpr size_t LOG_LIMIT = 1000;             // entries one GET /api/log returns at most

// The fault kinds as --fault names them, with what their value takes; the
// page's fault menu and GET /api/faults come from here.
struct FaultHelp {
  const char* name;
  const char* value;  // "" when it takes none
};
// These are help texts only: faultWrite hands what it receives to addFaultSpec and does not look
// here. A kind missing from this table could therefore still be accepted, but it would not be
// listed.
const FaultHelp FAULT_HELP[] = {
    {"noreply", ""},
    {"delay", "MS or MIN-MAX"},
    {"badsum", ""},
    {"error", "CODE, four characters (default 0001)"},
    {"echo", "+D, -255 to 255 (default 1)"},
    {"split", "K or K/MS (default 2/20)"},
    {"close", ""},
    {"closemid", "B characters (default 10)"},
    {"stall", "B characters (default 8)"},
    {"unsolicited", "TEXT (default a sound frame)"},
    {"stale", "N, 1 to 100 (default 1)"},
    {"misecho", "D, not 0 (default 100)"},
    {"optype", ""},
    {"groups", "N, 0 to 255"},
    {"badgroup", "four characters"},
    {"noecho", ""},
    {"nowriteecho", ""},
};

ConsoleReply jsonReply(int status, const json& body) {
  ConsoleReply reply;
  reply.status = status;
  reply.body = body.dump();
  return reply;
}

ConsoleReply errorReply(int status, const std::string& message) {
  ConsoleReply reply;
  reply.status = status;
  reply.body = consoleError(message);
  return reply;
}

// Pads to two digits, so 7 becomes "07". faultWrite puts this in front of a fault text to form the
// station prefix.
std::string two(int station) {
  char text[8];
  std::snprintf(text, sizeof text, "%.2d", station);
  return text;
}

// A whole decimal number from min to max, nothing else.
bool decimal(const std::string& text, long min, long max, long& value) {
  // Nine digits at most keep strtol in range even where long has 32 bits, since 999999999 is below
  // 2147483647. Checking the characters first also refuses the signs and leading blanks that
  // strtol would accept. Leading zeros pass, so "007" is 7. A number outside min to max is still
  // stored in value before the refusal, so callers must go by the result and not by value.
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  value = std::strtol(text.c_str(), nullptr, 10);
  return value >= min && value <= max;
}

// The memory type letter of a path part: one of campsim's types.
char memoryType(const std::string& text) {
  // Lower case is folded first, so "v" and "V" both give 'V'. The result 0 means no such type, and
  // callers test for it before they touch memory.
  if (text.size() != 1) return 0;
  char letter = static_cast<char>(text[0] >= 'a' && text[0] <= 'z' ? text[0] - 'a' + 'A' : text[0]);
  return memoryTypeIndex(letter) >= 0 ? letter : '\0';
}

// A word's value: a JSON whole number from -32768 to 65535, or a string of
// one in decimal or 0x hex. Negative numbers are the signed reading.
bool wordValue(const json& value, uint16_t& word) {
  long number = 0;
  if (value.is_number_integer()) {
    // Unsigned numbers are read as uint64_t before the range test. Read as int64_t,
    // 18446744073709551615 would turn into -1 and pass as a word. Fractions, even 1.0, and
    // booleans are not integers to the JSON library and end in the refusal below.
    if (value.is_number_unsigned()) {
      if (value.get<uint64_t>() > 65535) return false;
      number = static_cast<long>(value.get<uint64_t>());
    } else {
      int64_t n = value.get<int64_t>();
      if (n < -32768 || n > 65535) return false;
      number = static_cast<long>(n);
    }
  } else if (value.is_string()) {
    std::string text = value.get<std::string>();
    // The sign comes off before the 0x prefix, so "-0x10" is allowed: digits becomes "10" in base
    // 16, number becomes -16, and the word is 65520 (0xFFF0). A bare "0x" is too short to count as
    // a prefix and fails on its 'x' as a decimal digit. "010" is decimal 10, not octal.
    bool negative = !text.empty() && text[0] == '-';
    std::string digits = negative ? text.substr(1) : text;
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
      digits = digits.substr(2);
      base = 16;
    }
    // Six digits are enough for any value in range and keep strtol from overflowing; the largest,
    // FFFFFF, is 16777215 and is refused by the range test after it.
    if (digits.empty() || digits.size() > 6) return false;
    for (char c : digits) {
      bool ok = base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : (c >= '0' && c <= '9');
      if (!ok) return false;
    }
    number = std::strtol(digits.c_str(), nullptr, base);
    if (negative) number = -number;
    if (number < -32768 || number > 65535) return false;
  } else {
    return false;
  }
  // Two's complement in 16 bits: -1 is stored as 65535 and -32768 as 32768 (0x8000).
  word = static_cast<uint16_t>(number < 0 ? number + 65536 : number);
  return true;
}

std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> parts;
  size_t from = 0;
  // The <= keeps an empty last part: "a/" gives "a" and "", and an empty text gives one empty
  // part. The result is therefore never empty, which handle relies on when it takes parts[0].
  while (from <= text.size()) {
    size_t at = text.find(by, from);
    if (at == std::string::npos) at = text.size();
    parts.push_back(text.substr(from, at - from));
    from = at + 1;
  }
  return parts;
}

// "?a=1&b=2" without percent decoding: no value the API takes needs it.
std::map<std::string, std::string> queryOf(const std::string& query) {
  std::map<std::string, std::string> found;
  if (query.empty()) return found;
  // A name given twice keeps its last value. A name without '=' gets an empty value, which decimal
  // and memoryType refuse, so "?start" is an error and not the default.
  for (const std::string& pair : split(query, '&')) {
    size_t equals = pair.find('=');
    if (equals == std::string::npos) {
      found[pair] = "";
    } else {
      found[pair.substr(0, equals)] = pair.substr(equals + 1);
    }
  }
  return found;
}

// The kind a frame is filed under in the log: read, write, error, other.
const char* frameKind(const std::string& frame, bool received) {
  // The length test makes the fixed positions read below valid. A received frame is judged by the
  // four characters after '[', a sent one by its two-character type. In a sent frame a '1' at
  // index 3 marks an error and is tested first, so an error reply to a read is filed under error
  // and not under read.
  if (frame.size() < 5 || frame[0] != '[') return "other";
  if (received) {
    std::string op = frame.substr(1, 4);
    return op == "0400" ? "read" : op == "0601" ? "write" : "other";
  }
  if (frame[3] == '1') return "error";
  std::string type = frame.substr(1, 2);
  return type == SIM_TYPE_READ_REPLY ? "read" : type == SIM_TYPE_WRITE_REPLY ? "write" : "other";
}

bool isIpv4Literal(const std::string& text) {
  uint32_t ignored;
  return parseIpv4(text, ignored);
}

}  // namespace

// Going through the JSON library escapes quotes and control characters, which matters because many
// messages quote parts of the request.
std::string consoleError(const std::string& message) { return json{{"error", message}}.dump(); }

ConsoleModel::ConsoleModel(Simulator& simulator) : simulator_(simulator), begun_(std::chrono::steady_clock::now()) {}

// stations_, boundAddress_ and boundPort_ are read elsewhere without lock_, so this must have run
// before requests are handled. The port has to be the one really bound, not a requested 0, because
// checkAccess compares it with the Host header.
void ConsoleModel::setBound(const std::string& address, uint16_t port) {
  // The stations are fixed by the time the console listens.
  stations_ = simulator_.stations();
  boundAddress_ = address;
  boundPort_ = port;
}

// The station's behaviour as the --fault texts that give it.
std::vector<std::string> ConsoleModel::faultsOf(int station) const {
  // Cuts the description at each ", ", so "delay=300, noecho" becomes two texts. A station without
  // faults gives an empty list, not "none".
  std::string said = describeBehaviour(simulator_.behaviour(station));
  std::vector<std::string> texts;
  if (said == "none") return texts;
  size_t from = 0;
  while (from <= said.size()) {
    size_t at = said.find(", ", from);
    if (at == std::string::npos) at = said.size();
    texts.push_back(said.substr(from, at - from));
    from = at + 2;
  }
  return texts;
}

double ConsoleModel::now() const {
  // Milliseconds since the model was made, from the steady clock, so a change of the system time
  // neither reorders log times nor disturbs the per-second history.
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun_).count();
}

// The caller must hold lock_. Number and time are taken together under it, so both rise along
// entries_. Numbers are not reused when the oldest entry is dropped, which is how logEvents can
// tell how many a client missed. The letter in what is turned into a direction and kind by
// entryJson.
void ConsoleModel::push(int station, char what, std::string text) {
  entries_.push_back(Entry{nextSeq_++, now(), station, what, std::move(text)});
  if (entries_.size() > CONSOLE_EVENTS_KEPT) entries_.pop_front();
}

void ConsoleModel::event(const SimEvent& event) {
  // stats_ is indexed by station number, so anything outside 1 to 90 is dropped before it gets
  // there.
  if (event.station < 1 || event.station > 90) return;
  std::lock_guard<std::mutex> hold(lock_);
  Stats& stats = stats_[event.station];
  switch (event.kind) {
    case SimEvent::Kind::Opened:
      stats.hosts[event.peer] = 1;
      push(event.station, 'o', "connection from " + event.peer + " opened");
      break;
    case SimEvent::Kind::Closed:
      stats.hosts.erase(event.peer);
      push(event.station, 'c',
           "connection from " + event.peer + (event.byPeer ? " closed by the host" : " closed by campsim"));
      break;
    case SimEvent::Kind::Received:
      push(event.station, 'r', event.frame);
      break;
    case SimEvent::Kind::Sent:
      push(event.station, 's', event.frame);
      break;
    case SimEvent::Kind::FaultActed:
      ++stats.faultsActed;
      push(event.station, 'f', std::string("fault ") + faultName(event.fault) + ": " + event.note);
      break;
  }
}

void ConsoleModel::served(const ServedRequest& request) {
  if (request.station < 1 || request.station > 90) return;
  // Taken before waiting for the lock, so a wait does not move the request into a later second of
  // the history.
  double at = now();
  std::lock_guard<std::mutex> hold(lock_);
  Stats& stats = stats_[request.station];
  ++stats.requests;
  if (request.errorReply) ++stats.errors;
  stats.slowest = std::max(stats.slowest, request.milliseconds);
  // A ring: recentNext wraps round while recentCount stops at the ring's size. The first
  // recentCount places are thus filled at any time, and stationJson can copy them without knowing
  // where the ring starts, as order does not matter to a median.
  stats.recent[stats.recentNext] = static_cast<float>(request.milliseconds);
  stats.recentNext = (stats.recentNext + 1) % CONSOLE_RECENT_TIMES;
  stats.recentCount = std::min(stats.recentCount + 1, CONSOLE_RECENT_TIMES);
  // The history is a ring indexed by second, and stamp tells which second a slot belongs to. A
  // request at 61500 ms belongs to second 61. If its slot still holds an earlier round, the stamp
  // differs and the slot is cleared before adding, so no timer has to empty old slots.
  int64_t second = static_cast<int64_t>(at / 1000.0);
  Second& slot = stats.history[second % CONSOLE_HISTORY_SECONDS];
  if (slot.stamp != second) slot = Second{second, 0, 0, 0};
  slot.sum += request.milliseconds;
  slot.max = std::max(slot.max, request.milliseconds);
  ++slot.count;
}

bool ConsoleModel::served(int station) const {
  for (const auto& entry : stations_) {
    if (entry.first == station) return true;
  }
  return false;
}

// One station's address, hosts, counts, reply times (median of the last
// CONSOLE_RECENT_TIMES, slowest since the start) and its history: the mean
// reply time of each of the last CONSOLE_HISTORY_SECONDS seconds, null
// where nothing was served.
std::string ConsoleModel::stationJson(int station) {
  // Only the copy is made under lock_; the median, the history and the JSON are worked out
  // afterwards, so stations handing over events do not wait for them. The lock is not recursive,
  // so this must not be called with lock_ held.
  Stats copy;
  {
    std::lock_guard<std::mutex> hold(lock_);
    copy = stats_[station];
  }
  std::string address;
  for (const auto& entry : stations_) {
    if (entry.first == station) address = entry.second;
  }
  std::vector<float> times(copy.recent, copy.recent + copy.recentCount);
  double median = 0;
  if (!times.empty()) {
    // A full sort is not needed to find the middle. With an even count this takes the upper of the
    // two middle values: 4, 1, 3, 2 gives 3. With no times yet the median stays 0.
    std::nth_element(times.begin(), times.begin() + static_cast<long>(times.size() / 2), times.end());
    median = times[times.size() / 2];
  }
  json hosts = json::array();
  for (const auto& host : copy.hosts) hosts.push_back(host.first);
  int64_t second = static_cast<int64_t>(now() / 1000.0);
  json history = json::array();
  // Runs from the oldest second to the current one, which is still filling. Early on the window
  // reaches back before the start: with 60 slots at second 5, s begins at -54. The double modulo
  // keeps the index inside the ring for these, and the test on s makes them null. The stamp test
  // does the same for slots left from an earlier round.
  for (int64_t s = second - CONSOLE_HISTORY_SECONDS + 1; s <= second; ++s) {
    const Second& slot =
        copy.history[(s % CONSOLE_HISTORY_SECONDS + CONSOLE_HISTORY_SECONDS) % CONSOLE_HISTORY_SECONDS];
    if (s >= 0 && slot.stamp == s && slot.count > 0) {
      history.push_back(slot.sum / slot.count);
    } else {
      history.push_back(nullptr);
    }
  }
  json body = {{"station", station},
               {"name", two(station)},
               {"address", address},
               {"hosts", hosts},
               {"requests", copy.requests},
               {"errors", copy.errors},
               {"faultsActed", copy.faultsActed},
               {"faults", faultsOf(station)},
               {"replyMs", {{"median", median}, {"slowest", copy.slowest}}},
               {"history", history}};
  return body.dump();
}

// The Host must be where the console listens (a name that resolves here
// by a trick is refused), a page's Origin must be the console itself, and
// a change needs the token and a JSON body. "" when the request may go on.
std::string ConsoleModel::checkAccess(const ConsoleRequest& request, int& status) const {
  std::string port = std::to_string(boundPort_);
  const std::string& host = request.host;
  bool hostOk = host == boundAddress_ + ":" + port;
  if (!hostOk && host.size() > port.size() + 1 &&
      host.compare(host.size() - port.size() - 1, std::string::npos, ":" + port) == 0) {
    std::string name = host.substr(0, host.size() - port.size() - 1);
    bool loopback = boundAddress_.compare(0, 4, "127.") == 0;
    hostOk = (loopback && name == "localhost") || (boundAddress_ == "0.0.0.0" && isIpv4Literal(name));
  }
  if (!hostOk) {
    status = 403;
    return "Host \"" + host + "\" is not this console's address";
  }
  // Compared with the Host as the client wrote it, already accepted above, so a page opened
  // through localhost matches as well as one opened by address. Requests without an Origin pass.
  if (!request.origin.empty() && request.origin != "http://" + host) {
    status = 403;
    return "requests from the page of another site (Origin \"" + request.origin + "\") are refused";
  }
  if (request.method == "GET" || request.method == "HEAD") return "";
  if (request.token != token_) {
    status = 401;
    return request.token.empty() ? "a change needs the X-Console-Token header (campsim prints the token at start)"
                                 : "wrong X-Console-Token";
  }
  // Only the first 16 characters are compared, so "application/json; charset=utf-8" is accepted
  // too.
  if (request.contentType.compare(0, 16, "application/json") != 0) {
    status = 415;
    return "a change takes a JSON body (Content-Type: application/json)";
  }
  return "";
}

ConsoleReply ConsoleModel::handle(const ConsoleRequest& request) {
  int status = 0;
  // This comes before any routing, so page files and reads go through the Host and Origin checks
  // as well as changes.
  std::string problem = checkAccess(request, status);
  if (!problem.empty()) return errorReply(status, problem);
  size_t mark = request.target.find('?');
  std::string path = request.target.substr(0, mark);
  auto query = queryOf(mark == std::string::npos ? "" : request.target.substr(mark + 1));
  bool get = request.method == "GET" || request.method == "HEAD";

  const ConsolePageFile* file = consolePageFile(path == "/" ? "/index.html" : path);
  if (file != nullptr) {
    if (!get) return errorReply(405, "method " + request.method + " not allowed on " + path);
    ConsoleReply reply;
    reply.contentType = file->type;
    reply.body.assign(file->data, file->size);
    return reply;
  }
  if (path.compare(0, 5, "/api/") != 0) return errorReply(404, "no such page: " + path);
  std::vector<std::string> parts = split(path.substr(5), '/');
  const std::string& first = parts[0];
  // Must stand before the GET test below, because the station routes are the only ones that take
  // changes. "stations" alone has one part and falls through to the list; "stations/" has two, the
  // second empty, and gets a 404 from routeStation.
  if (first == "stations" && parts.size() >= 2) return routeStation(request, parts, query);
  if (!get) return errorReply(405, "method " + request.method + " not allowed on " + path);
  if (parts.size() != 1) return errorReply(404, "no such resource: " + path);
  if (first == "session") {
    // Gives the client the token that checkAccess later asks for in X-Console-Token with a change.
    return jsonReply(200, {{"token", token_}, {"memoryTypes", {"V", "1", "2", "3", "4", "X", "Y", "C"}}});
  }
  if (first == "stations") {
    std::string body = "[";
    // stationJson returns finished JSON text, so the array is joined by hand. Each station is
    // copied under its own hold of the lock, so the entries of one reply may be moments apart.
    for (size_t i = 0; i < stations_.size(); ++i) body += (i ? "," : "") + stationJson(stations_[i].first);
    ConsoleReply reply;
    reply.body = body + "]";
    return reply;
  }
  if (first == "faults") {
    json kinds = json::array();
    for (const FaultHelp& help : FAULT_HELP) kinds.push_back({{"name", help.name}, {"value", help.value}});
    return jsonReply(200, {{"kinds", kinds}, {"suffixes", "@N: the Nth request only; %P: with P percent probability"}});
  }
  if (first == "log") return logRead(query);
  if (first == "events") {
    ConsoleReply reply;
    if (query.count("station") != 0) {
      long station = 0;
      if (!decimal(query["station"], 1, 90, station) || !served(static_cast<int>(station))) {
        return errorReply(404, "station \"" + query["station"] + "\" is not served");
      }
      char type = memoryType(query.count("type") ? query["type"] : "V");
      if (type == 0) return errorReply(404, "unknown memory type \"" + query["type"] + "\" (V 1 2 3 4 X Y C)");
      // Called for its checks only, and its words are dropped. A bad start or count is thus
      // answered with a plain 4xx before the reply is marked as an event stream.
      ConsoleReply checked = memoryRead(static_cast<int>(station), type, query);
      if (checked.status != 200) return checked;
      reply.view.station = static_cast<int>(station);
      reply.view.type = type;
      long start = 0;
      long count = 32;
      // The results can be ignored because memoryRead has just accepted the same texts. The
      // defaults, 0 and 32, must stay equal to those in memoryRead, or the range checked would not
      // be the range shown.
      decimal(query.count("start") ? query["start"] : "0", 0, HIGHEST_ELEMENT, start);
      if (query.count("count")) decimal(query["count"], 1, CONSOLE_MAX_WORDS, count);
      reply.view.start = static_cast<int32_t>(start);
      reply.view.count = static_cast<int>(count);
    }
    reply.events = true;
    reply.contentType = "text/event-stream";
    return reply;
  }
  return errorReply(404, "no such resource: " + path);
}

// /api/stations/SS, /api/stations/SS/memory/T[/E], /api/stations/SS/fault.
ConsoleReply ConsoleModel::routeStation(const ConsoleRequest& request, const std::vector<std::string>& parts,
                                        const std::map<std::string, std::string>& query) {
  long station = 0;
  // Leading zeros are accepted, so "7" and "07" name the same station.
  if (!decimal(parts[1], 1, 90, station) || !served(static_cast<int>(station))) {
    return errorReply(404, "station \"" + parts[1] + "\" is not served");
  }
  int number = static_cast<int>(station);
  bool get = request.method == "GET" || request.method == "HEAD";
  // PUT and POST are treated alike. Other methods, DELETE for one, get a 405 below.
  bool put = request.method == "PUT" || request.method == "POST";
  if (parts.size() == 2) {
    if (!get) return errorReply(405, "method " + request.method + " not allowed on a station");
    ConsoleReply reply;
    reply.body = stationJson(number);
    return reply;
  }
  // "stations/07/memory/V" has four parts and reads a window of words; "stations/07/memory/V/100"
  // has five and writes one word. To read a single word, ask for the window with
  // start=100&count=1.
  if (parts[2] == "memory" && (parts.size() == 4 || parts.size() == 5)) {
    char type = memoryType(parts[3]);
    if (type == 0) return errorReply(404, "unknown memory type \"" + parts[3] + "\" (V 1 2 3 4 X Y C)");
    if (parts.size() == 4) {
      if (!get) return errorReply(405, "method " + request.method + " not allowed here: PUT .../memory/T/ELEMENT");
      return memoryRead(number, type, query);
    }
    if (!put) return errorReply(405, "method " + request.method + " not allowed on a word: PUT {\"value\": N}");
    return memoryWrite(number, type, parts[4], request.body);
  }
  if (parts[2] == "fault" && parts.size() == 3) {
    if (get) {
      return jsonReply(200, {{"station", number}, {"faults", faultsOf(number)}});
    }
    if (!put) return errorReply(405, "method " + request.method + " not allowed on a fault: PUT {\"fault\": TEXT}");
    return faultWrite(number, request.body);
  }
  return errorReply(404, "no such resource under station " + two(number));
}

ConsoleReply ConsoleModel::memoryRead(int station, char type, const std::map<std::string, std::string>& query) {
  long start = 0;
  long count = 32;
  auto startAt = query.find("start");
  auto countAt = query.find("count");
  if (startAt != query.end() && !decimal(startAt->second, 0, HIGHEST_ELEMENT, start)) {
    return errorReply(400, "start \"" + startAt->second + "\" is not an element from 0 to 16777215");
  }
  if (countAt != query.end() && !decimal(countAt->second, 1, CONSOLE_MAX_WORDS, count)) {
    return errorReply(400, "count \"" + countAt->second + "\" is not a number from 1 to 256");
  }
  // Tests the last element, not the one after it: start 16777215 with count 1 is allowed, with
  // count 2 it is refused.
  if (start + count - 1 > HIGHEST_ELEMENT) return errorReply(400, "the words run past element 16777215");
  json words = json::array();
  for (long i = 0; i < count; ++i) words.push_back(simulator_.word(station, type, static_cast<int32_t>(start + i)));
  return jsonReply(200, {{"station", station}, {"type", std::string(1, type)}, {"start", start}, {"words", words}});
}

ConsoleReply ConsoleModel::memoryWrite(int station, char type, const std::string& elementText,
                                       const std::string& body) {
  long element = 0;
  if (!decimal(elementText, 0, HIGHEST_ELEMENT, element)) {
    return errorReply(400, "element \"" + elementText + "\" is not a number from 0 to 16777215");
  }
  // With exceptions turned off, malformed text comes back as a discarded value and becomes a 400
  // instead of a throw.
  json parsed = json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return errorReply(400, "the body is not a JSON object");
  if (!parsed.contains("value")) return errorReply(400, "the body has no \"value\"");
  uint16_t word = 0;
  if (!wordValue(parsed["value"], word)) {
    return errorReply(400, "value " + parsed["value"].dump() +
                               " is not a word: a whole number from -32768 to 65535, or its text (decimal or 0x hex)");
  }
  // The word is set before lock_ is taken. Calls on simulator_ are kept outside lock_ throughout
  // this code; if one were made inside it while the simulator waited in event() for the same lock,
  // the two could block each other.
  simulator_.setWord(station, type, static_cast<int32_t>(element), word);
  char text[64];
  std::snprintf(text, sizeof text, "%c%ld set to 0x%04X by the console", type, element, word);
  {
    std::lock_guard<std::mutex> hold(lock_);
    push(station, 'x', text);
  }
  // The value goes back as stored, so a client that wrote -1 reads 65535 here, and the log shows
  // 0xFFFF.
  return jsonReply(200, {{"station", station}, {"type", std::string(1, type)}, {"element", element}, {"value", word}});
}

// {"fault": "delay=300@2"} or {"faults": ["delay=300", "noecho"]}, the
// --fault texts without the station; "none" or [] clears. The whole list
// replaces what the station had, from its next request on.
ConsoleReply ConsoleModel::faultWrite(int station, const std::string& body) {
  json parsed = json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return errorReply(400, "the body is not a JSON object");
  std::vector<std::string> texts;
  // A text under "fault" wins, and "faults" is then ignored.
  if (parsed.contains("fault") && parsed["fault"].is_string()) {
    texts.push_back(parsed["fault"].get<std::string>());
  } else if (parsed.contains("faults") && parsed["faults"].is_array() && parsed["faults"].size() <= 8) {
    for (const json& each : parsed["faults"]) {
      if (!each.is_string()) return errorReply(400, "\"faults\" holds something that is not a text");
      texts.push_back(each.get<std::string>());
    }
  } else {
    return errorReply(400, "the body wants \"fault\": TEXT or \"faults\": [TEXT, ...] (at most 8)");
  }
  // The texts are gathered in a local map that starts empty, each as a spec such as
  // "07:delay=300@2". Since setBehaviour comes after the loop, one bad text leaves the station's
  // present faults as they were. An empty list adds nothing to the map, so the default Behaviour
  // below clears the station.
  std::map<int, Behaviour> behaviours;
  for (const std::string& text : texts) {
    std::string problem;
    if (!addFaultSpec(two(station) + ":" + text, behaviours, problem)) return errorReply(400, problem);
  }
  Behaviour behaviour = behaviours.count(station) ? behaviours[station] : Behaviour{};
  simulator_.setBehaviour(station, behaviour);
  std::string said = describeBehaviour(behaviour);
  {
    std::lock_guard<std::mutex> hold(lock_);
    push(station, 'x', said == "none" ? "faults cleared by the console" : "faults " + said + " set by the console");
  }
  return jsonReply(200, {{"station", station}, {"faults", faultsOf(station)}});
}

namespace {

json entryJson(uint64_t seq, double ms, int station, char what, const std::string& text) {
  json entry = {{"seq", seq}, {"t", ms / 1000.0}, {"station", station}};
  // Frames are decoded here, when someone reads the log, and not in push, so the stations do not
  // pay for it. Both callers have released lock_ by then. The letters 'o' and 'c' have no case of
  // their own and end up as "connection".
  if (what == 'r' || what == 's') {
    entry["dir"] = what == 'r' ? "recv" : "sent";
    entry["kind"] = frameKind(text, what == 'r');
    entry["frame"] = text;
    entry["decode"] = describeFrame(text, what == 'r');
  } else {
    entry["dir"] = "";
    entry["kind"] = what == 'f' ? "fault" : what == 'x' ? "change" : "connection";
    entry["frame"] = "";
    entry["decode"] = text;
  }
  return entry;
}

}  // namespace

ConsoleReply ConsoleModel::logRead(const std::map<std::string, std::string>& query) {
  long station = 0;
  long limit = 100;
  auto stationAt = query.find("station");
  auto limitAt = query.find("limit");
  // A successful parse is at least 1, so station 0 is free to mean all stations in the loop below.
  if (stationAt != query.end() && (!decimal(stationAt->second, 1, 90, station) || !served(static_cast<int>(station)))) {
    return errorReply(404, "station \"" + stationAt->second + "\" is not served");
  }
  if (limitAt != query.end() && !decimal(limitAt->second, 1, LOG_LIMIT, limit)) {
    return errorReply(400, "limit \"" + limitAt->second + "\" is not a number from 1 to 1000");
  }
  std::vector<Entry> picked;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Walking back from the newest makes limit count matching entries, not entries looked at. The
    // loop after it reverses them again: of entries 1 to 5 with limit 2, 5 and 4 are picked and
    // the reply lists 4, 5.
    for (auto it = entries_.rbegin(); it != entries_.rend() && picked.size() < static_cast<size_t>(limit); ++it) {
      if (station == 0 || it->station == station) picked.push_back(*it);
    }
  }
  json entries = json::array();
  for (auto it = picked.rbegin(); it != picked.rend(); ++it) {
    entries.push_back(entryJson(it->seq, it->ms, it->station, it->what, it->text));
  }
  return jsonReply(200, entries);
}

std::string ConsoleModel::logEvents(uint64_t& cursor) {
  std::vector<Entry> picked;
  uint64_t lost = 0;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (entries_.empty()) return "";
    uint64_t oldest = entries_.front().seq;
    // cursor is the number of the last entry this client was given. With cursor 10 and the oldest
    // kept entry 15, entries 11 to 14 are gone: 15 - 10 - 1 = 4.
    if (cursor + 1 < oldest) lost = oldest - cursor - 1;
    for (const Entry& entry : entries_) {
      if (entry.seq > cursor) picked.push_back(entry);
    }
  }
  if (picked.empty()) return "";
  // Moved as soon as the entries are picked, so the caller must send the returned text; the next
  // call does not repeat it.
  cursor = picked.back().seq;
  json entries = json::array();
  for (const Entry& entry : picked)
    entries.push_back(entryJson(entry.seq, entry.ms, entry.station, entry.what, entry.text));
  std::string out;
  if (lost > 0) out += "event: lost\ndata: {\"count\":" + std::to_string(lost) + "}\n\n";
  // dump() without indentation writes one line and escapes line breaks inside texts. An event
  // stream needs that, since a line break would end the data field and a blank line ends the
  // event.
  return out + "event: log\ndata: " + entries.dump() + "\n\n";
}

std::string ConsoleModel::statsEvent() {
  std::string body = "[";
  // The same array as GET /api/stations returns, so a change to one belongs in the other.
  for (size_t i = 0; i < stations_.size(); ++i) body += (i ? "," : "") + stationJson(stations_[i].first);
  return "event: stats\ndata: " + body + "]\n\n";
}

std::string ConsoleModel::memoryEvent(const MemoryView& view) {
  // Station 0 means the client asked for no memory. The range is not checked again here: views
  // must come from handle, which has passed them through memoryRead. The data has the same shape
  // as memoryRead's reply.
  if (view.station == 0) return "";
  json words = json::array();
  for (int i = 0; i < view.count; ++i) words.push_back(simulator_.word(view.station, view.type, view.start + i));
  json body = {{"station", view.station}, {"type", std::string(1, view.type)}, {"start", view.start}, {"words", words}};
  return "event: memory\ndata: " + body.dump() + "\n\n";
}

}  // namespace campsim
