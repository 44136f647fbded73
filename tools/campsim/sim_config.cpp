// Parsers and writers for the simulator's text inputs (see sim_config.h and
// README.md for the grammars).

#include "sim_config.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/text_rules.h"
#include "sim_frames.h"
#include "sim_socket.h"

namespace campsim {

// The driver's reading of a line, by its own rules (base/text_rules.h).
std::vector<StationLine> stationFileLines(const std::string& text) {
  std::vector<StationLine> lines;
  std::string retained;
  // Runs one step past the last character, so that a final line without a newline is handled by
  // the same code as the others.
  for (size_t pos = 0; pos <= text.size(); ++pos) {
    bool atEnd = pos == text.size();
    if (!atEnd && text[pos] != '\n') {
      if (stationLineRetains(text[pos])) retained += text[pos];
      continue;
    }
    // The second argument says whether a newline ended the line or the text ran out. A refused
    // line ends the reading of the whole text, not just of that line.
    if (!stationLineCounts(static_cast<int>(retained.size()), !atEnd)) break;
    // Gives '\0' beyond the end, so a line with fewer than two retained characters can still be
    // handed to stationLineNumber.
    auto at = [&](size_t i) { return i < retained.size() ? retained[i] : '\0'; };
    const int station = stationLineNumber(at(0), at(1));
    if (stationNumberValid(station)) {
      const size_t from = STATION_LINE_ADDRESS_POSITION;
      // The size test comes first because substr throws when its start lies beyond the end. A line
      // with a valid number but no address is still reported, with an empty address, for the
      // caller to judge.
      const std::string address = retained.size() > from ? retained.substr(from, STATION_LINE_ADDRESS_LENGTH) : "";
      lines.push_back({station, address});
    }
    retained.clear();
  }
  return lines;
}

// A decimal station number of exactly two digits, 01 to 90.
static bool parseStation(const std::string& text, size_t& pos, int& station, std::string& error) {
  // The cast to unsigned char is required: isdigit is undefined for negative values, which a plain
  // char can hold for bytes above 0x7F. pos stays where it was when the two digits are missing.
  if (pos + 2 > text.size() || !std::isdigit(static_cast<unsigned char>(text[pos])) ||
      !std::isdigit(static_cast<unsigned char>(text[pos + 1]))) {
    error = "expected a two-digit station number (01 to 90) in \"" + text + "\"";
    return false;
  }
  station = (text[pos] - '0') * 10 + (text[pos + 1] - '0');
  // Moved on before the range check, which is why the message below takes its two digits from pos
  // - 2.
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
  // strtol sets errno on overflow but does not clear it on success, so a leftover from an earlier
  // call would make a good number fail.
  errno = 0;
  // "0x" alone is not taken as hex: it is read as decimal, stops at the "x" and fails the test for
  // the end of the text.
  bool isHex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  value = std::strtol(isHex ? begin + 2 : begin, &end, isHex ? 16 : 10);
  // strtol accepts a sign of its own after the removed prefix, so "0x-5" would otherwise pass as
  // -5.
  if (isHex && (text[2] == '-' || text[2] == '+')) return false;
  return errno == 0 && *end == '\0' && value >= low && value <= high;
}

bool parseStationSpec(const std::string& given, int& station, std::string& address, std::string& error) {
  size_t pos = 0;
  // One digit before "=": the same station as with a leading 0.
  const std::string argText =
      given.size() > 1 && std::isdigit(static_cast<unsigned char>(given[0])) && given[1] == '=' ? "0" + given : given;
  if (!parseStation(argText, pos, station, error)) return false;
  uint32_t ipv4;
  if (pos >= argText.size() || argText[pos] != '=' || !parseIpv4(argText.substr(pos + 1), ipv4)) {
    error = "expected SS=A.B.C.D, got \"" + given + "\"";
    return false;
  }
  address = argText.substr(pos + 1);
  return true;
}

// The --fault kinds. Each value parser reads the text after "=" (nullptr
// when there is none) into the behaviour, or returns false; `expected`
// then says what the value should have been.
namespace {

// parseFault holds a row to this before it calls the parser. That is why the parsers of Required
// rows read *value without a null check, while those of Optional rows test for nullptr first.
enum class Takes { Nothing, Optional, Required };

using FaultValueParser = bool (*)(const std::string* value, Behaviour& behaviour);

// A row of FAULT_KINDS: everything parseFault needs to read one kind. A new kind takes a row, a
// value parser if it has a value, and a case in describeBehaviour to show that value.
struct FaultKind {
  const char* name;
  Fault fault;
  Takes takes;
  size_t width;            // 0: the value runs to the first "@" or "%"; else exactly this many characters
  FaultValueParser parse;  // nullptr: nothing beyond the fault itself
  const char* expected;    // the value, for error messages
};

// Up to an hour, for delays and pauses.
constexpr long LONGEST_WAIT_MS = 3600000;
// The longest sound reply: 20 + 4 * 255 characters.
constexpr long LONGEST_REPLY = 1040;

// A number in low..high, "+" allowed in front when signed is true.
bool valueNumber(const std::string& text, long low, long high, int& out, bool allowPlus = false) {
  long value;
  std::string digits = allowPlus && !text.empty() && text[0] == '+' ? text.substr(1) : text;
  if (!parseNumber(digits, low, high, value)) return false;
  out = static_cast<int>(value);
  return true;
}

// Four characters of a data group or error code: printable, no brackets
// (a bracket would cut the frame); blanks only where allowBlanks.
bool fourCharacters(const std::string& text, bool allowBlanks) {
  if (text.size() != 4) return false;
  for (char c : text) {
    // Bytes above 0x7F are refused whether char is signed or not: as negative numbers they fall
    // below the lower bound, as positive ones above 0x7E.
    if (c < (allowBlanks ? 0x20 : 0x21) || c > 0x7E || c == '[' || c == ']') return false;
  }
  return true;
}

// Used in two ways: parseFault calls it as a value parser, and addFaultSpec calls it again on the
// merged behaviour. Its address is also how isNoEcho recognizes the row.
bool setEcholess(const std::string*, Behaviour& behaviour) {
  behaviour.echoless = true;
  return true;
}

bool setEcholessWrites(const std::string*, Behaviour& behaviour) {
  behaviour.echolessWrites = true;
  return true;
}

// "MS" or "MIN-MAX".
bool parseDelay(const std::string* value, Behaviour& b) {
  // "100-500" gives delayMs 100 and delayMaxMs 500, and "3000" sets both to 3000, so the maximum
  // is valid in either form. "-5" has its dash at 0, leaves an empty minimum and is refused, as is
  // "500-100".
  size_t dash = value->find('-');
  if (dash == std::string::npos) {
    if (!valueNumber(*value, 0, LONGEST_WAIT_MS, b.delayMs)) return false;
    b.delayMaxMs = b.delayMs;
    return true;
  }
  return valueNumber(value->substr(0, dash), 0, LONGEST_WAIT_MS, b.delayMs) &&
         valueNumber(value->substr(dash + 1), 0, LONGEST_WAIT_MS, b.delayMaxMs) && b.delayMaxMs >= b.delayMs;
}

// Without a value the code that Behaviour starts with stays. With one, the text is stored before
// it is checked; on failure the caller gives up the whole behaviour.
bool parseErrorCode(const std::string* value, Behaviour& b) {
  if (value == nullptr) return true;
  b.errorCode = *value;
  return fourCharacters(*value, false);
}

bool parseEcho(const std::string* value, Behaviour& b) {
  return value == nullptr || valueNumber(*value, -255, 255, b.echoDelta, true);
}

// "K" or "K/MS".
bool parseSplit(const std::string* value, Behaviour& b) {
  if (value == nullptr) return true;
  size_t slash = value->find('/');
  // "3/200" gives 3 pieces and a pause of 200 ms. Without a slash, substr(0, npos) is the whole
  // text and the pause keeps its default.
  if (!valueNumber(value->substr(0, slash), 1, LONGEST_REPLY, b.pieces)) return false;
  return slash == std::string::npos || valueNumber(value->substr(slash + 1), 0, 60000, b.pauseMs);
}

bool parseCloseMid(const std::string* value, Behaviour& b) {
  return value == nullptr || valueNumber(*value, 0, LONGEST_REPLY, b.closeAfterBytes);
}

bool parseStall(const std::string* value, Behaviour& b) {
  return value == nullptr || valueNumber(*value, 0, LONGEST_REPLY, b.stallAfterBytes);
}

// Takes the text unchecked, but it cannot hold "@" or "%": the row has width 0, so parseFault ends
// the value at the first of them.
bool parseUnsolicited(const std::string* value, Behaviour& b) {
  if (value != nullptr) b.unsolicitedText = *value;
  return true;
}

bool parseStale(const std::string* value, Behaviour& b) {
  return value == nullptr || valueNumber(*value, 1, 100, b.staleCount);
}

// 0 is refused because adding it would leave the value as it was and the fault would not show. A
// leading "+" is allowed, as in "+4".
bool parseMisecho(const std::string* value, Behaviour& b) {
  return value == nullptr || (valueNumber(*value, -65535, 65535, b.misechoDelta, true) && b.misechoDelta != 0);
}

// Falls back to the default code of AddressRule, not of Behaviour, because parseFault moves
// errorCode into a rule. The default goes through the same check as a given code.
bool parseReadOnlyCode(const std::string* value, Behaviour& b) {
  b.errorCode = value == nullptr ? AddressRule{}.errorCode : *value;
  return fourCharacters(b.errorCode, false);
}

bool parseGroups(const std::string* value, Behaviour& b) { return valueNumber(*value, 0, 255, b.groupCount); }

// The row's fixed width of 4 lets "@" and "%" be part of the group: in "03:badgroup=12@4@2" the
// value is "12@4" and "@2" is the suffix.
bool parseBadGroup(const std::string* value, Behaviour& b) {
  b.badGroup = *value;
  return fourCharacters(*value, true);
}

// One row per kind; the unknown-fault message lists the names in this order. "noecho" and
// "nowriteecho" share Fault::None with "none", so a search by fault has to pass over them, as
// faultName does.
const FaultKind FAULT_KINDS[] = {
    {"none", Fault::None, Takes::Nothing, 0, nullptr, ""},
    {"noreply", Fault::NoReply, Takes::Nothing, 0, nullptr, ""},
    {"delay", Fault::Delay, Takes::Required, 0, parseDelay, "MS or MIN-MAX, 0 to 3600000 ms"},
    {"badsum", Fault::BadChecksum, Takes::Nothing, 0, nullptr, ""},
    {"error", Fault::ErrorReply, Takes::Optional, 0, parseErrorCode, "four characters, e.g. 0042"},
    {"echo", Fault::WrongEcho, Takes::Optional, 0, parseEcho, "a number from -255 to 255"},
    {"split", Fault::Split, Takes::Optional, 0, parseSplit, "K (1 to 1040) or K/MS (MS 0 to 60000)"},
    {"close", Fault::CloseOnRequest, Takes::Nothing, 0, nullptr, ""},
    {"closemid", Fault::CloseMidReply, Takes::Optional, 0, parseCloseMid, "a number from 0 to 1040"},
    {"stall", Fault::StallMidReply, Takes::Optional, 0, parseStall, "a number from 0 to 1040"},
    {"unsolicited", Fault::Unsolicited, Takes::Optional, 0, parseUnsolicited, "text"},
    {"stale", Fault::StaleReplies, Takes::Optional, 0, parseStale, "a number from 1 to 100"},
    {"misecho", Fault::MisEcho, Takes::Optional, 0, parseMisecho, "a number from -65535 to 65535, not 0"},
    {"optype", Fault::WrongType, Takes::Nothing, 0, nullptr, ""},
    {"groups", Fault::GroupCount, Takes::Required, 0, parseGroups, "a number from 0 to 255"},
    {"badgroup", Fault::BadGroup, Takes::Required, 4, parseBadGroup, "four characters, blanks allowed, no brackets"},
    // An address rule, never a fault of the whole station (see addFaultSpec).
    {"readonly", Fault::ReadOnly, Takes::Optional, 0, parseReadOnlyCode, "four characters, e.g. 0042"},
    // Not faults of their own: set Behaviour::echoless and echolessWrites
    // (see addFaultSpec).
    {"noecho", Fault::None, Takes::Nothing, 0, setEcholess, ""},
    {"nowriteecho", Fault::None, Takes::Nothing, 0, setEcholessWrites, ""},
};

// The name must match exactly, capitals included: "Delay" is not found, unlike memory types in a
// range, which parseRange reads in either case.
const FaultKind* findFaultKind(const std::string& name) {
  for (const FaultKind& kind : FAULT_KINDS) {
    if (name == kind.name) return &kind;
  }
  return nullptr;
}

// noecho or nowriteecho: a flag of every reply (or every write's), not a fault.
bool isNoEcho(const FaultKind* kind) {
  return kind != nullptr && (kind->parse == setEcholess || kind->parse == setEcholessWrites);
}

// Memory type names for ranges: the letters, and the names of 1 to 4
// (a digit after "@" is a request number).
struct TypeName {
  const char* name;
  char letter;
};
// Read both ways: parseRange turns a name into its letter and ruleRange the letter back into the
// name. Whole names are compared, so "X" does not match "WX" and the order of the rows is free.
const TypeName RANGE_TYPES[] = {
    {"WX", '1'}, {"WY", '2'}, {"TCP", '3'}, {"TCC", '4'}, {"C", 'C'}, {"V", 'V'}, {"X", 'X'}, {"Y", 'Y'},
};

// "V10240-", "V100-199", "V100", "X", "WX5-9": a memory type and, after it,
// the first element and the last (none after "-": to the highest).
bool parseRange(const std::string& text, AddressRule& rule) {
  std::string upper = text;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Splits at the first character that is not a letter: "V100-199" becomes the name "V" and the
  // rest "100-199", and "X" leaves an empty rest, which means the whole type.
  size_t digits = upper.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  std::string name = upper.substr(0, digits);
  std::string rest = digits == std::string::npos ? std::string() : upper.substr(digits);
  rule.memoryType = 0;
  for (const TypeName& type : RANGE_TYPES) {
    if (name == type.name) rule.memoryType = type.letter;
  }
  if (rule.memoryType == 0) return false;
  constexpr long HIGHEST = 0xFFFFFF;
  rule.first = 0;
  rule.last = HIGHEST;
  if (rest.empty()) return true;
  size_t dash = rest.find('-');
  long first;
  long last = HIGHEST;
  // parseNumber also reads hex, so a leading "0X" is refused here; the text is upper case by now,
  // so one spelling is enough to test.
  if (!parseNumber(rest.substr(0, dash), 0, HIGHEST, first) || rest.compare(0, 2, "0X") == 0) return false;
  if (dash == std::string::npos) {
    // "V100" is the single element 100, and "V100-" keeps last at HIGHEST. With a number after the
    // dash, first serves as its lower limit, so "V200-100" is refused.
    last = first;
  } else if (dash + 1 < rest.size() && !parseNumber(rest.substr(dash + 1), first, HIGHEST, last)) {
    return false;
  }
  rule.first = static_cast<int32_t>(first);
  rule.last = static_cast<int32_t>(last);
  return true;
}

// The suffixes "@N", "@RANGE" and "%P", in any order, or none; a range
// goes into rule and sets ranged.
bool parseFaultSuffixes(const std::string& text, const std::string& argText, Behaviour& behaviour, AddressRule& rule,
                        bool& ranged, std::string& error) {
  size_t pos = 0;
  while (pos < text.size()) {
    // pos stands on a separator and the part runs to the next one: "@2%50" is read as "@" with
    // "2", then "%" with "50". When the same kind of suffix comes twice, the later one wins.
    size_t next = text.find_first_of("@%", pos + 1);
    std::string part = text.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
    // A letter after "@" means a memory range and anything else a request number, which is why
    // range types are named WX, WY, TCP and TCC and not by their digits 1 to 4.
    if (text[pos] == '@' && !part.empty() && std::isalpha(static_cast<unsigned char>(part[0]))) {
      if (!parseRange(part, rule)) {
        error = "\"@" + part + "\" in fault \"" + argText +
                "\": expected a memory range, TYPE[FIRST[-[LAST]]] with TYPE WX WY TCP TCC C V X or Y, e.g. V10240-";
        return false;
      }
      ranged = true;
    } else if (text[pos] == '@') {
      if (!valueNumber(part, 1, 1000000000, behaviour.onlyRequest)) {
        error = "\"@" + part + "\" in fault \"" + argText + "\": expected a request number from 1";
        return false;
      }
    } else if (text[pos] == '%') {
      char* end = nullptr;
      double percent = std::strtod(part.c_str(), &end);
      // The negated form also refuses "nan", for which both comparisons are false.
      if (part.empty() || *end != '\0' || !(percent >= 0.0 && percent <= 100.0)) {
        error = "\"%" + part + "\" in fault \"" + argText + "\": expected a percentage from 0 to 100";
        return false;
      }
      behaviour.probability = percent / 100.0;
    } else {
      // Reached when a value of fixed width is followed by more text: "badgroup=12345" takes
      // "1234" and leaves "5" here.
      error = "\"" + text.substr(pos) + "\" in fault \"" + argText + "\": expected @N, @RANGE or %P after the value";
      return false;
    }
    pos = next == std::string::npos ? text.size() : next;
  }
  return true;
}

// One --fault text into a fresh behaviour; kind says which row it was.
bool parseFault(const std::string& argText, int& station, Behaviour& behaviour, const FaultKind*& kind,
                std::string& error) {
  size_t pos = 0;
  if (!parseStation(argText, pos, station, error)) return false;
  if (pos >= argText.size() || argText[pos] != ':') {
    error = "expected SS:KIND in fault \"" + argText + "\"";
    return false;
  }
  size_t nameEnd = argText.find_first_of("=@%", pos + 1);
  if (nameEnd == std::string::npos) nameEnd = argText.size();
  std::string name = argText.substr(pos + 1, nameEnd - pos - 1);
  kind = findFaultKind(name);
  if (kind == nullptr) {
    error = "unknown fault \"" + name + "\" in \"" + argText + "\" (";
    for (const FaultKind& each : FAULT_KINDS) error += std::string(&each == FAULT_KINDS ? "" : " ") + each.name;
    error += ")";
    return false;
  }
  bool hasValue = nameEnd < argText.size() && argText[nameEnd] == '=';
  // Must come before the parser is called: the parsers of kinds that need a value dereference it
  // without a test.
  if ((kind->takes == Takes::Nothing && hasValue) || (kind->takes == Takes::Required && !hasValue)) {
    error = std::string("fault \"") + kind->name + "\" " +
            (kind->takes == Takes::Nothing ? "takes no value" : std::string("needs a value: ") + kind->expected) +
            " in \"" + argText + "\"";
    return false;
  }
  std::string value;
  size_t suffixAt = nameEnd;
  if (hasValue) {
    size_t valueAt = nameEnd + 1;
    // With a fixed width the value is cut by length; otherwise at the first "@" or "%".
    // find_first_of returns npos when there is none, the largest size_t, so min() then picks the
    // end of the text.
    size_t valueEnd = kind->width > 0 ? std::min(argText.size(), valueAt + kind->width)
                                      : std::min(argText.size(), argText.find_first_of("@%", valueAt));
    value = argText.substr(valueAt, valueEnd - valueAt);
    suffixAt = valueEnd;
  }
  behaviour = Behaviour{};
  behaviour.fault = kind->fault;
  if (kind->parse != nullptr && !kind->parse(hasValue ? &value : nullptr, behaviour)) {
    error = "value \"" + value + "\" of fault \"" + name + "\" in \"" + argText + "\": expected " + kind->expected;
    return false;
  }
  if (isNoEcho(kind) && suffixAt < argText.size()) {
    error = std::string("fault \"") + kind->name + "\" in \"" + argText +
            "\" takes no @N or %P: an echo-less module is so on every reply";
    return false;
  }
  AddressRule rule;
  bool ranged = false;
  if (!parseFaultSuffixes(argText.substr(suffixAt), argText, behaviour, rule, ranged, error)) return false;
  bool readOnly = kind->fault == Fault::ReadOnly;
  // An ordinary fault is complete here. What follows turns "error" with a range, and "readonly"
  // with or without one, into an address rule.
  if (!ranged && !readOnly) return true;
  if (ranged && !readOnly && kind->fault != Fault::ErrorReply) {
    error = "fault \"" + name + "\" in \"" + argText + "\" takes no memory range: only error and readonly do";
    return false;
  }
  // onlyRequest is 0 unless "@N" was given, since N starts at 1. "%100" leaves the probability at
  // 1.0 and passes, as it restricts nothing.
  if (behaviour.onlyRequest != 0 || behaviour.probability < 1.0) {
    error =
        "fault \"" + name + "\" in \"" + argText + "\": a memory rule holds for every request, so it takes no @N or %P";
    return false;
  }
  // The whole of every memory type, for readonly without a range.
  if (!ranged) rule = AddressRule{};
  rule.writesOnly = readOnly;
  rule.errorCode = behaviour.errorCode;
  // Clears the fault that the row had set, so the result carries the rule alone; otherwise the
  // station would also answer by that fault outside the range. addFaultSpec recognizes a rule by
  // the non-empty list.
  behaviour = Behaviour{};
  behaviour.rules.push_back(rule);
  return true;
}

}  // namespace

bool parseFaultSpec(const std::string& argText, int& station, Behaviour& behaviour, std::string& error) {
  const FaultKind* kind = nullptr;
  return parseFault(argText, station, behaviour, kind, error);
}

// Merges one more --fault text into its station's behaviour. "03:noecho", "03:error=0042@V100" and
// "03:delay=3000" all hold together, while a further "03:badsum" takes the place of the delay.
bool addFaultSpec(const std::string& argText, std::map<int, Behaviour>& behaviours, std::string& error) {
  int station = 0;
  Behaviour parsed;
  const FaultKind* kind = nullptr;
  if (!parseFault(argText, station, parsed, kind, error)) return false;
  // Looked up after the parse has succeeded, because operator[] creates the entry: a refused text
  // leaves the map as it was.
  Behaviour& current = behaviours[station];
  if (isNoEcho(kind)) {
    // Runs the row's setter on the merged behaviour, so one flag changes and the fault, the rules
    // and the other flag stay.
    kind->parse(nullptr, current);
  } else if (!parsed.rules.empty()) {
    current.rules.push_back(parsed.rules.front());
  } else {
    // A new fault replaces the earlier one together with its values and suffixes. The echo flags
    // and the rules are carried over first, so "none" clears the fault but not those.
    parsed.echoless = current.echoless;
    parsed.echolessWrites = current.echolessWrites;
    parsed.rules = current.rules;
    current = parsed;
  }
  return true;
}

// The reverse of parseRange: 100 to 199 of V gives "V100-199", a single element "V100", an open
// end "V100-", and the full span just the type name.
std::string ruleRange(const AddressRule& rule) {
  if (rule.memoryType == 0) return "all memory";
  std::string text;
  for (const TypeName& type : RANGE_TYPES) {
    if (type.letter == rule.memoryType) text = type.name;
  }
  constexpr int32_t HIGHEST = 0xFFFFFF;
  if (rule.first == 0 && rule.last == HIGHEST) return text;
  text += std::to_string(rule.first);
  if (rule.last == HIGHEST) return text + "-";
  if (rule.last != rule.first) text += "-" + std::to_string(rule.last);
  return text;
}

const char* faultName(Fault fault) {
  for (const FaultKind& kind : FAULT_KINDS) {
    // "noecho" and "nowriteecho" are skipped because their fault is None as well; without the test
    // their rows could answer for "none".
    if (kind.fault == fault && !isNoEcho(&kind)) return kind.name;
  }
  return "?";
}

// Writes the behaviour in the words of --fault, its parts joined by ", ": for example
// "delay=100-500@2, error=0042@V100, noecho". An empty result becomes "none".
std::string describeBehaviour(const Behaviour& b) {
  auto signedNumber = [](int value) { return (value > 0 ? "+" : "") + std::to_string(value); };
  std::vector<std::string> parts;
  if (b.fault != Fault::None) {
    std::string text = faultName(b.fault);
    switch (b.fault) {
      case Fault::Delay:
        text += "=" + std::to_string(b.delayMs) +
                (b.delayMaxMs > b.delayMs ? "-" + std::to_string(b.delayMaxMs) : std::string());
        break;
      case Fault::ErrorReply:
        text += "=" + b.errorCode;
        break;
      case Fault::WrongEcho:
        text += "=" + signedNumber(b.echoDelta);
        break;
      case Fault::Split:
        text += "=" + std::to_string(b.pieces) + "/" + std::to_string(b.pauseMs);
        break;
      case Fault::CloseMidReply:
        text += "=" + std::to_string(b.closeAfterBytes);
        break;
      case Fault::StallMidReply:
        text += "=" + std::to_string(b.stallAfterBytes);
        break;
      case Fault::Unsolicited:
        text += "=" + b.unsolicitedText;
        break;
      case Fault::StaleReplies:
        text += "=" + std::to_string(b.staleCount);
        break;
      case Fault::MisEcho:
        text += "=" + signedNumber(b.misechoDelta);
        break;
      case Fault::GroupCount:
        text += "=" + std::to_string(b.groupCount);
        break;
      case Fault::BadGroup:
        text += "=" + b.badGroup;
        break;
      default:
        break;
    }
    if (b.onlyRequest != 0) text += "@" + std::to_string(b.onlyRequest);
    if (b.probability < 1.0) {
      char percent[32];
      // "%%" prints the sign itself and %g drops trailing zeros: a probability of 0.5 becomes
      // "%50" and 0.125 becomes "%12.5".
      std::snprintf(percent, sizeof percent, "%%%g", b.probability * 100.0);
      text += percent;
    }
    parts.push_back(text);
  }
  for (const AddressRule& rule : b.rules) {
    std::string text = rule.writesOnly ? "readonly" : "error";
    text += "=" + rule.errorCode;
    if (rule.memoryType != 0) text += "@" + ruleRange(rule);
    parts.push_back(text);
  }
  if (b.echoless) parts.push_back("noecho");
  if (b.echolessWrites) parts.push_back("nowriteecho");
  std::string joined;
  for (const std::string& part : parts) joined += (joined.empty() ? "" : ", ") + part;
  return joined.empty() ? "none" : joined;
}

// Shared by --animate and the memory file. On success pos is left just behind the element's
// digits, and the caller checks what follows: ":" for an animation, "=" for a memory line.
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
  // The highest element, 16777215, has eight digits, so a longer run is refused even if it begins
  // with zeros. The text holds digits alone, so parseNumber sees no sign or hex prefix.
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
  // "03V101:ramp:0:1000:50" gives the fields "ramp", "0", "1000" and "50". If the address is
  // followed by something other than ":", the loop does not run, and pos short of the end is the
  // error below.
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
    // These limits let every number fit the int32_t fields. Signs are allowed because a counter
    // may step down; the other kinds refuse negative values in the switch below.
    if (!parseNumber(fields[i], -65535, 65535, value)) {
      error = "\"" + fields[i] + "\" in animation \"" + argText + "\" is not a number from -65535 to 65535";
      return false;
    }
    numbers.push_back(value);
  }
  // "random" takes no number or two; the fewest and most of its row would also let one through, so
  // that case is tested by itself.
  if (row == nullptr || count < row->fewest || count > row->most || (row->kind == Animation::Random && count == 1)) {
    error = "animation \"" + argText +
            "\": expected counter[:STEP], ramp:LOW:HIGH:STEP, toggle[:MASK] or random[:LOW:HIGH]";
    return false;
  }
  animation.kind = row->kind;
  bool sound = true;
  switch (row->kind) {
    case Animation::Counter:
      // Without a number the step that Animation{} starts with is kept; the mask of a toggle works
      // the same way.
      if (count == 1) animation.step = static_cast<int32_t>(numbers[0]);
      break;
    case Animation::Ramp:
      animation.low = static_cast<int32_t>(numbers[0]);
      animation.high = static_cast<int32_t>(numbers[1]);
      animation.step = static_cast<int32_t>(numbers[2]);
      // The upper limit of 65535 was already checked with the numbers. A step of 0 or less is
      // refused because the ramp would then not climb towards HIGH.
      sound = animation.low >= 0 && animation.low < animation.high && animation.step > 0;
      break;
    case Animation::Toggle:
      if (count == 1) animation.mask = static_cast<uint16_t>(numbers[0]);
      // Tests the number before the cast: -1 as uint16_t would be 65535 and look like a valid
      // mask.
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
  // Counter and toggle build on the word's present value. Ramp follows animation.position and
  // random the draw, so a value written by the driver is overwritten at their next tick.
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
      // HIGH itself comes up only when the steps land on it: "ramp:0:1000:300" gives 0, 300, 600,
      // 900 and then 0 again, since 1200 would pass 1000.
      next = static_cast<uint16_t>(animation.position);
      break;
    case Animation::Toggle:
      next = static_cast<uint16_t>(now ^ animation.mask);
      break;
    case Animation::Random:
      // The + 1 makes both ends possible: for 10 to 12, draw % 3 is 0, 1 or 2. LOW may equal HIGH,
      // and then the divisor is 1 and the value constant, so it cannot be 0.
      next = static_cast<uint16_t>(animation.low + draw % static_cast<uint32_t>(animation.high - animation.low + 1));
      break;
  }
  simulator.setWord(animation.station, animation.memoryType, animation.element, next);
}

// Stores line by line: when a line is refused, the words of the lines before it are already in the
// simulator. In campsim a refusal ends the program before it serves.
bool loadMemoryText(const std::string& text, Simulator& simulator, std::string& error) {
  size_t lineStart = 0;
  for (int lineNumber = 1; lineStart <= text.size(); ++lineNumber) {
    size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = text.size();
    std::string line = text.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;
    // find returns npos when there is no "#", and substr then keeps the whole line. The trimming
    // that follows also removes the "\r" of files with Windows line ends.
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
      // Several values fill consecutive elements: "03 V100 = 1 2 3" sets V100, V101 and V102.
      while (sound && (at = rest.find_first_not_of(" \t", at)) != std::string::npos) {
        size_t end = rest.find_first_of(" \t", at);
        std::string field = rest.substr(at, end == std::string::npos ? std::string::npos : end - at);
        uint16_t value = 0;
        if (!parseWordValue(field, value)) {
          why = "\"" + field + "\" is not a 16-bit value (0 to 65535, -32768 to -1, 0x..., 0b...)";
          sound = false;
        }
        values.push_back(value);
        at = end == std::string::npos ? rest.size() : end;
      }
      if (sound && values.empty()) {
        why = "no value after \"=\"";
        sound = false;
      }
      // The - 1 is there because the first value goes into element itself: one value at 16777215
      // fits, two do not.
      if (sound && element + static_cast<long>(values.size()) - 1 > 0xFFFFFF) {
        why = "the values run past element 16777215";
        sound = false;
      }
    }
    if (!sound) {
      error = "line " + std::to_string(lineNumber) + ": " + why;
      return false;
    }
    // Runs after the whole line has been checked, so a bad value does not leave half a line
    // stored.
    for (size_t i = 0; i < values.size(); ++i) {
      simulator.setWord(station, memoryType, element + static_cast<int32_t>(i), values[i]);
    }
  }
  return true;
}

bool parseWordValue(const std::string& text, uint16_t& value) {
  int base = 10;
  std::string digits = text;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) base = 16;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'b' || text[1] == 'B')) base = 2;
  // The prefix is cut off here because strtol does not read "0b" in every C library.
  if (base != 10) digits = text.substr(2);
  // Refuses what strtol would accept by itself: leading blanks, a "+", and a minus after a hex or
  // binary prefix.
  if (digits.empty() || digits[0] == '+' || (base != 10 && digits[0] == '-') ||
      std::isspace(static_cast<unsigned char>(digits[0]))) {
    return false;
  }
  char* end = nullptr;
  errno = 0;
  long number = std::strtol(digits.c_str(), &end, base);
  if (errno != 0 || *end != '\0' || number < -32768 || number > 65535) return false;
  // Negative values become their two's complement: -1 is stored as 0xFFFF and -32768 as 0x8000.
  value = static_cast<uint16_t>(number);
  return true;
}

bool parseRemap(const std::string& text, Remap& remap, std::string& error) {
  size_t slash = text.find('/');
  uint32_t block = 0;
  long bits = 0;
  if (slash == std::string::npos || !parseIpv4(text.substr(0, slash), block) ||
      !parseNumber(text.substr(slash + 1), 8, 32, bits) || !std::isdigit(static_cast<unsigned char>(text.back()))) {
    error = "--remap takes a loopback block A.B.C.D/N with N from 8 to 32, e.g. 127.81.1.0/24, not \"" + text + "\"";
    return false;
  }
  if ((block >> 24) != 127) {
    error = "--remap " + text + ": the block must lie in 127.0.0.0/8, so that every station is served on loopback";
    return false;
  }
  // For /24, 0xFFFFFFFF >> 24 is 0xFF and its complement 0xFFFFFF00. /32 has no bits to shift and
  // keeps the full mask.
  uint32_t mask = bits == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> bits);
  remap.block = block & mask;
  remap.bits = static_cast<int>(bits);
  return true;
}

uint32_t remapAddress(const Remap& remap, uint32_t address) {
  uint32_t mask = remap.bits == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> remap.bits);
  return remap.block | (address & ~mask);
}

// Writes lines such as "03 V100 = 0x1234", which loadMemoryText reads back, so a file from --save
// can serve as --memory in a later run.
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
  std::error_code failure;
  std::filesystem::file_status status = std::filesystem::status(path, failure);
  // A path that does not exist passes, so that fopen below reports the reason. A FIFO is refused
  // before opening, since opening one for reading would wait for a writer.
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    const char* what = std::filesystem::is_directory(status) ? "a folder"
                       : std::filesystem::is_fifo(status)    ? "a FIFO"
                                                             : "not a regular file";
    error = path + " is " + what + ": campsim reads regular files only, as the driver does";
    return false;
  }
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  text.clear();
  char chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
  // fread returns 0 both at the end and on an error, so ferror has to tell them apart, and before
  // fclose gives up the stream.
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) error = "cannot read " + path;
  return !failed;
}

bool checkWritableFile(const std::string& path, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ignored;
  fs::path folder = fs::path(path).parent_path();
  if (!folder.empty() && !fs::is_directory(folder, ignored)) {
    error = "cannot create " + path + ": " +
            (fs::exists(folder, ignored) ? "\"" + folder.string() + "\" is not a folder"
                                         : "the folder \"" + folder.string() + "\" does not exist");
    return false;
  }
  // Has to be asked before the file is opened, since "ab" creates it; the answer decides whether
  // the probe is removed again.
  bool existed = fs::exists(path, ignored);
  // Appending creates the file when it is missing and keeps what it holds.
  FILE* file = std::fopen(path.c_str(), "ab");
  if (file == nullptr) {
    error = "cannot " + std::string(existed ? "write " : "create ") + path + ": " + std::strerror(errno);
    return false;
  }
  std::fclose(file);
  if (!existed) fs::remove(path, ignored);
  return true;
}

bool writeTextFile(const std::string& path, const std::string& text, std::string& error) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  // A short count means that not everything was accepted, for instance on a full disk. For an
  // empty text both sides are 0, and an empty file is a success.
  bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // fclose stands first so that it runs even after a short write. Its result counts too, because
  // buffered bytes may reach the disk, and fail, only at the close.
  written = std::fclose(file) == 0 && written;
  if (!written) error = "cannot write " + path;
  return written;
}

}  // namespace campsim
