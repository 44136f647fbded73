// Parsers and writers for the simulator's text inputs (see sim_config.h and
// README.md for the grammars).

#include "sim_config.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim_frames.h"
#include "sim_socket.h"

namespace campsim {

std::vector<StationLine> stationFileLines(const std::string& text) {
  // A last line without a line feed counts only with this many retained
  // characters ("01=1.2.3.4" is the shortest full line).
  constexpr size_t SHORTEST_LAST_LINE = 10;
  std::vector<StationLine> lines;
  std::string retained;
  for (size_t pos = 0; pos <= text.size(); ++pos) {
    bool atEnd = pos == text.size();
    if (!atEnd && text[pos] != '\n') {
      if (static_cast<signed char>(text[pos]) > 0x20) retained += text[pos];
      continue;
    }
    if (atEnd && retained.size() < SHORTEST_LAST_LINE) break;
    auto at = [&](size_t i) { return i < retained.size() ? static_cast<unsigned char>(retained[i]) : 0u; };
    int station = static_cast<uint8_t>(10 * (at(0) - 0x30) + (at(1) - 0x30));
    if (station >= 1 && station <= 90) {
      lines.push_back({station, retained.size() > 3 ? retained.substr(3, 15) : std::string()});
    }
    retained.clear();
  }
  return lines;
}

// A decimal station number of exactly two digits, 01 to 90.
static bool parseStation(const std::string& text, size_t& pos, int& station, std::string& error) {
  if (pos + 2 > text.size() || !std::isdigit(static_cast<unsigned char>(text[pos])) ||
      !std::isdigit(static_cast<unsigned char>(text[pos + 1]))) {
    error = "expected a two-digit station number (01 to 90) in \"" + text + "\"";
    return false;
  }
  station = (text[pos] - '0') * 10 + (text[pos + 1] - '0');
  pos += 2;
  if (station < 1 || station > 90) {
    error = "station " + text.substr(pos - 2, 2) + " is outside 01 to 90";
    return false;
  }
  return true;
}

// A whole text as a number: decimal, or hex after 0x; within low..high.
static bool parseNumber(const std::string& text, long low, long high, long& value) {
  if (text.empty()) return false;
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  bool isHex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  value = std::strtol(isHex ? begin + 2 : begin, &end, isHex ? 16 : 10);
  if (isHex && (text[2] == '-' || text[2] == '+')) return false;
  return errno == 0 && *end == '\0' && value >= low && value <= high;
}

bool parseStationSpec(const std::string& argText, int& station, std::string& address, std::string& error) {
  size_t pos = 0;
  if (!parseStation(argText, pos, station, error)) return false;
  uint32_t ipv4;
  if (pos >= argText.size() || argText[pos] != '=' || !parseIpv4(argText.substr(pos + 1), ipv4)) {
    error = "expected SS=A.B.C.D, got \"" + argText + "\"";
    return false;
  }
  address = argText.substr(pos + 1);
  return true;
}

bool parseFaultSpec(const std::string& argText, int& station, Behaviour& behaviour, std::string& error) {
  size_t pos = 0;
  if (!parseStation(argText, pos, station, error)) return false;
  if (pos >= argText.size() || argText[pos] != ':') {
    error = "expected SS:KIND in fault \"" + argText + "\"";
    return false;
  }
  std::string rest = argText.substr(pos + 1);
  behaviour = Behaviour{};
  // Suffixes "@N" and "%P", in either order, after the kind.
  size_t suffix = rest.find_first_of("@%");
  std::string suffixes = suffix == std::string::npos ? "" : rest.substr(suffix);
  rest = rest.substr(0, suffix == std::string::npos ? rest.size() : suffix);
  while (!suffixes.empty()) {
    size_t next = suffixes.find_first_of("@%", 1);
    std::string part = suffixes.substr(1, next == std::string::npos ? std::string::npos : next - 1);
    long value;
    if (suffixes[0] == '@') {
      if (!parseNumber(part, 1, 1000000000, value)) {
        error = "\"@" + part + "\" in fault \"" + argText + "\": expected a request number from 1";
        return false;
      }
      behaviour.onlyRequest = static_cast<int>(value);
    } else {
      char* end = nullptr;
      double percent = std::strtod(part.c_str(), &end);
      if (part.empty() || *end != '\0' || !(percent >= 0.0 && percent <= 100.0)) {
        error = "\"%" + part + "\" in fault \"" + argText + "\": expected a percentage from 0 to 100";
        return false;
      }
      behaviour.probability = percent / 100.0;
    }
    suffixes = next == std::string::npos ? "" : suffixes.substr(next);
  }

  size_t equals = rest.find('=');
  std::string kind = rest.substr(0, equals);
  bool hasArgument = equals != std::string::npos;
  std::string argument = hasArgument ? rest.substr(equals + 1) : "";
  long value = 0;
  // Each kind: its fault, whether it takes an argument (0 no, 1 optional,
  // 2 required), the argument's range.
  struct KindRow {
    const char* name;
    Fault fault;
    int argument;
    long low, high;
  };
  static const KindRow KINDS[] = {
      {"none", Fault::None, 0, 0, 0},
      {"noreply", Fault::NoReply, 0, 0, 0},
      {"delay", Fault::Delay, 2, 0, 3600000},     // milliseconds, up to an hour
      {"badsum", Fault::BadChecksum, 0, 0, 0},
      {"error", Fault::ErrorReply, 1, 0, 0},      // four characters, checked below
      {"echo", Fault::WrongEcho, 1, -255, 255},   // added to the echoed count
      {"split", Fault::Split, 1, 1, 1040},        // pieces (a reply has at most 1040 characters)
      {"close", Fault::CloseOnRequest, 0, 0, 0},
      {"closemid", Fault::CloseMidReply, 1, 0, 1040},
      {"stall", Fault::StallMidReply, 1, 0, 1040},
      {"unsolicited", Fault::Unsolicited, 1, 0, 0},  // text, checked below
  };
  const KindRow* row = nullptr;
  for (const KindRow& candidate : KINDS) {
    if (kind == candidate.name) row = &candidate;
  }
  if (row == nullptr) {
    error = "unknown fault \"" + kind + "\" in \"" + argText +
            "\" (none noreply delay badsum error echo split close closemid stall unsolicited)";
    return false;
  }
  if ((row->argument == 0 && hasArgument) || (row->argument == 2 && !hasArgument)) {
    error = std::string("fault \"") + row->name + "\" " + (row->argument == 0 ? "takes no value" : "needs a value") +
            " in \"" + argText + "\"";
    return false;
  }
  behaviour.fault = row->fault;
  if (!hasArgument) return true;

  if (row->fault == Fault::ErrorReply) {
    bool printable = argument.size() == 4;
    for (char c : argument) printable = printable && c > 0x20 && c < 0x7F && c != '[' && c != ']';
    if (!printable) {
      error = "error code \"" + argument + "\" in \"" + argText + "\": expected four characters, e.g. 0042";
      return false;
    }
    behaviour.errorCode = argument;
    return true;
  }
  if (row->fault == Fault::Unsolicited) {
    behaviour.unsolicitedText = argument;
    return true;
  }
  std::string number = argument;
  std::string pause;
  if (row->fault == Fault::Split && argument.find('/') != std::string::npos) {
    number = argument.substr(0, argument.find('/'));
    pause = argument.substr(argument.find('/') + 1);
  }
  if (row->fault == Fault::WrongEcho && !number.empty() && number[0] == '+') number.erase(0, 1);
  long pauseMs = 0;
  if (!parseNumber(number, row->low, row->high, value) || (!pause.empty() && !parseNumber(pause, 0, 60000, pauseMs))) {
    error = "value \"" + argument + "\" of fault \"" + kind + "\" in \"" + argText + "\" is not a number from " +
            std::to_string(row->low) + " to " + std::to_string(row->high);
    return false;
  }
  int amount = static_cast<int>(value);
  switch (row->fault) {
    case Fault::Delay: behaviour.delayMs = amount; break;
    case Fault::WrongEcho: behaviour.echoDelta = amount; break;
    case Fault::Split:
      behaviour.pieces = amount;
      if (!pause.empty()) behaviour.pauseMs = static_cast<int>(pauseMs);
      break;
    case Fault::CloseMidReply: behaviour.closeAfterBytes = amount; break;
    case Fault::StallMidReply: behaviour.stallAfterBytes = amount; break;
    default: break;
  }
  return true;
}

bool parseWordAddress(const std::string& text, size_t& pos, int& station, char& memoryType, int32_t& element,
                      std::string& error) {
  // Elements reach 24 bits on the wire.
  constexpr long HIGHEST_ELEMENT = 0xFFFFFF;
  auto skipBlanks = [&] {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  };
  skipBlanks();
  if (!parseStation(text, pos, station, error)) return false;
  skipBlanks();
  char letter = pos < text.size() ? static_cast<char>(std::toupper(static_cast<unsigned char>(text[pos]))) : '\0';
  if (letter == '\0' || memoryTypeIndex(letter) < 0) {
    error = "expected a memory type (1 2 3 4 C V X Y) after the station in \"" + text + "\"";
    return false;
  }
  memoryType = letter;
  ++pos;
  skipBlanks();
  size_t start = pos;
  while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) ++pos;
  long value;
  if (pos == start || pos - start > 8 || !parseNumber(text.substr(start, pos - start), 0, HIGHEST_ELEMENT, value)) {
    error = "expected a decimal element address from 0 to 16777215 in \"" + text + "\"";
    return false;
  }
  element = static_cast<int32_t>(value);
  return true;
}

bool parseAnimateSpec(const std::string& argText, Animation& animation, std::string& error) {
  animation = Animation{};
  size_t pos = 0;
  if (!parseWordAddress(argText, pos, animation.station, animation.memoryType, animation.element, error)) return false;
  std::vector<std::string> fields;
  while (pos < argText.size() && argText[pos] == ':') {
    size_t next = argText.find(':', pos + 1);
    fields.push_back(argText.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1));
    pos = next == std::string::npos ? argText.size() : next;
  }
  if (pos != argText.size() || fields.empty()) {
    error = "expected SSLE:KIND[:ARGS] in animation \"" + argText + "\"";
    return false;
  }
  // Each kind: its name, how many numbers it takes (fewest, most).
  struct KindRow {
    const char* name;
    Animation::Kind kind;
    size_t fewest, most;
  };
  static const KindRow KINDS[] = {
      {"counter", Animation::Counter, 0, 1},  // [STEP]
      {"ramp", Animation::Ramp, 3, 3},        // LOW:HIGH:STEP
      {"toggle", Animation::Toggle, 0, 1},    // [MASK]
      {"random", Animation::Random, 0, 2},    // [LOW:HIGH]
  };
  const KindRow* row = nullptr;
  for (const KindRow& candidate : KINDS) {
    if (fields[0] == candidate.name) row = &candidate;
  }
  size_t count = fields.size() - 1;
  std::vector<long> numbers;
  for (size_t i = 1; i < fields.size(); ++i) {
    long value;
    if (!parseNumber(fields[i], -65535, 65535, value)) {
      error = "\"" + fields[i] + "\" in animation \"" + argText + "\" is not a number from -65535 to 65535";
      return false;
    }
    numbers.push_back(value);
  }
  if (row == nullptr || count < row->fewest || count > row->most || (row->kind == Animation::Random && count == 1)) {
    error = "animation \"" + argText + "\": expected counter[:STEP], ramp:LOW:HIGH:STEP, toggle[:MASK] or random[:LOW:HIGH]";
    return false;
  }
  animation.kind = row->kind;
  bool sound = true;
  switch (row->kind) {
    case Animation::Counter:
      if (count == 1) animation.step = static_cast<int32_t>(numbers[0]);
      break;
    case Animation::Ramp:
      animation.low = static_cast<int32_t>(numbers[0]);
      animation.high = static_cast<int32_t>(numbers[1]);
      animation.step = static_cast<int32_t>(numbers[2]);
      sound = animation.low >= 0 && animation.low < animation.high && animation.step > 0;
      break;
    case Animation::Toggle:
      if (count == 1) animation.mask = static_cast<uint16_t>(numbers[0]);
      sound = count == 0 || (numbers[0] > 0);
      break;
    case Animation::Random:
      if (count == 2) {
        animation.low = static_cast<int32_t>(numbers[0]);
        animation.high = static_cast<int32_t>(numbers[1]);
      }
      sound = animation.low >= 0 && animation.low <= animation.high;
      break;
  }
  if (!sound) {
    error = "animation \"" + argText + "\": values must lie from 0 to 65535, LOW below HIGH, STEP and MASK above 0";
    return false;
  }
  return true;
}

void animateTick(Animation& animation, Simulator& simulator, uint32_t draw) {
  uint16_t now = simulator.word(animation.station, animation.memoryType, animation.element);
  uint16_t next = now;
  switch (animation.kind) {
    case Animation::Counter:
      // From the word as it stands, so a write by the driver carries on.
      next = static_cast<uint16_t>(now + animation.step);
      break;
    case Animation::Ramp:
      // A saw tooth: LOW, LOW + STEP, ... up to HIGH, then LOW again.
      animation.position = animation.position < 0 || animation.position + animation.step > animation.high
                               ? animation.low
                               : animation.position + animation.step;
      next = static_cast<uint16_t>(animation.position);
      break;
    case Animation::Toggle:
      next = static_cast<uint16_t>(now ^ animation.mask);
      break;
    case Animation::Random:
      next = static_cast<uint16_t>(animation.low +
                                   draw % static_cast<uint32_t>(animation.high - animation.low + 1));
      break;
  }
  simulator.setWord(animation.station, animation.memoryType, animation.element, next);
}

bool loadMemoryText(const std::string& text, Simulator& simulator, std::string& error) {
  size_t lineStart = 0;
  for (int lineNumber = 1; lineStart <= text.size(); ++lineNumber) {
    size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = text.size();
    std::string line = text.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;
    line = line.substr(0, line.find('#'));
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;

    std::string why;
    size_t pos = 0;
    int station;
    char memoryType;
    int32_t element;
    bool sound = parseWordAddress(line, pos, station, memoryType, element, why);
    while (sound && pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    if (sound && (pos >= line.size() || line[pos] != '=')) {
      why = "expected \"=\" after the address";
      sound = false;
    }
    std::vector<uint16_t> values;
    if (sound) {
      std::string rest = line.substr(pos + 1);
      size_t at = 0;
      while (sound && (at = rest.find_first_not_of(" \t", at)) != std::string::npos) {
        size_t end = rest.find_first_of(" \t", at);
        std::string field = rest.substr(at, end == std::string::npos ? std::string::npos : end - at);
        long value;
        if (!parseNumber(field, 0, 65535, value)) {
          why = "\"" + field + "\" is not a value from 0 to 65535 (decimal or 0x hex)";
          sound = false;
        }
        values.push_back(static_cast<uint16_t>(value));
        at = end == std::string::npos ? rest.size() : end;
      }
      if (sound && values.empty()) {
        why = "no value after \"=\"";
        sound = false;
      }
      if (sound && element + static_cast<long>(values.size()) - 1 > 0xFFFFFF) {
        why = "the values run past element 16777215";
        sound = false;
      }
    }
    if (!sound) {
      error = "line " + std::to_string(lineNumber) + ": " + why;
      return false;
    }
    for (size_t i = 0; i < values.size(); ++i) {
      simulator.setWord(station, memoryType, element + static_cast<int32_t>(i), values[i]);
    }
  }
  return true;
}

std::string memoryText(const Simulator& simulator) {
  std::string text = "# campsim memory: station, memory type and element = value\n";
  for (const MemoryCell& cell : simulator.memory()) {
    char line[48];
    std::snprintf(line, sizeof line, "%.2d %c%ld = 0x%.4X\n", cell.station, cell.memoryType,
                  static_cast<long>(cell.element), static_cast<unsigned>(cell.value));
    text += line;
  }
  return text;
}

bool readTextFile(const std::string& path, std::string& text, std::string& error) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  text.clear();
  char chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) error = "cannot read " + path;
  return !failed;
}

bool writeTextFile(const std::string& path, const std::string& text, std::string& error) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  written = std::fclose(file) == 0 && written;
  if (!written) error = "cannot write " + path;
  return written;
}

}  // namespace campsim
