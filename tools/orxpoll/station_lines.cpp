// Reading the station file the driver's way, by the driver's own rules
// (base/text_rules.h, platform/net_address.h), and the reading a person
// makes of the same text.

#include "station_lines.h"

#include <cctype>
#include <cstdio>

#include "base/text_rules.h"
#include "platform/net_address.h"

namespace {

constexpr size_t ADDRESS_POSITION = STATION_LINE_ADDRESS_POSITION;
constexpr size_t ADDRESS_LENGTH = STATION_LINE_ADDRESS_LENGTH;

std::string retainedOf(const std::string& bytes) {
  std::string kept;
  for (const char c : bytes)
    if (stationLineRetains(c)) kept += c;
  return kept;
}

// A missing character counts as NUL.
int stationNumberOf(const std::string& retained) {
  return stationLineNumber(retained.size() > 0 ? retained[0] : '\0', retained.size() > 1 ? retained[1] : '\0');
}

StationLine lineOf(int number, const std::string& bytes, bool lineFeed) {
  StationLine line;
  line.number = number;
  line.bytes = bytes;
  line.lineFeed = lineFeed;
  const std::string retained = retainedOf(bytes);
  line.retained = static_cast<int>(retained.size());
  line.dropped = !stationLineCounts(line.retained, lineFeed);
  line.station = stationNumberOf(retained);
  line.valid = !line.dropped && stationNumberValid(line.station);
  if (retained.size() > ADDRESS_POSITION) line.address = retained.substr(ADDRESS_POSITION, ADDRESS_LENGTH);
  return line;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// What a person reads in a line: blanks, a station number of digits, a
// separator of neither digits nor letters, an address up to the next
// blank, and whatever follows.
struct Appearance {
  std::string station;  // the digits; empty when the line starts otherwise
  std::string separator;
  std::string address;
  std::string rest;
};

// Splits the raw bytes rather than the retained text, since the blanks the driver ignores are what
// a person uses to tell the parts apart.
Appearance appearanceOf(const std::string& bytes) {
  Appearance seen;
  size_t at = 0;
  while (at < bytes.size() && isBlank(bytes[at])) ++at;
  while (at < bytes.size() && isDigit(bytes[at])) seen.station += bytes[at++];
  while (at < bytes.size() && !isDigit(bytes[at]) && !std::isalpha(static_cast<unsigned char>(bytes[at])))
    seen.separator += bytes[at++];
  while (at < bytes.size() && !isBlank(bytes[at])) seen.address += bytes[at++];
  while (at < bytes.size() && isBlank(bytes[at])) ++at;
  seen.rest = bytes.substr(at);
  while (!seen.rest.empty() && isBlank(seen.rest.back())) seen.rest.pop_back();
  return seen;
}

bool visible(const std::string& text) {
  for (const char c : text)
    if (stationLineRetains(c)) return true;
  return false;
}

bool hasHighBytes(const std::string& bytes) {
  for (const char c : bytes)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

std::string twoDigits(int number) {
  char text[8];
  std::snprintf(text, sizeof text, "%.2d", number);
  return text;
}

std::string quotedChar(char c) {
  // NUL can stand for a missing character because retained text never contains one: counts refuses
  // it.
  if (c == '\0') return "nothing";
  return std::string("'") + c + "'";
}

// The reasons a reading differs from the appearance, as hints.
std::string readingHints(const StationLine& line, const Appearance& seen) {
  const std::string retained = retainedOf(line.bytes);
  std::vector<std::string> hints;
  if (seen.station.size() != 2) {
    const char first = retained.size() > 0 ? retained[0] : '\0';
    const char second = retained.size() > 1 ? retained[1] : '\0';
    hints.push_back("the station number is always the first two characters that count (here " + quotedChar(first) +
                    " and " + quotedChar(second) + ", 10 x (" + quotedChar(first) + " - '0') + (" + quotedChar(second) +
                    " - '0') = " + std::to_string(line.station) + "), and the address starts at the fourth");
  } else if (!visible(seen.separator)) {
    hints.push_back("blanks are dropped, so the " + quotedChar(retained.size() > 2 ? retained[2] : '\0') +
                    " after the station number is taken as the separator");
  }
  if (!seen.rest.empty()) hints.push_back("blanks are dropped, so '" + seen.rest + "' runs into the address");
  if (retainedOf(seen.address).size() > ADDRESS_LENGTH) hints.push_back("the driver keeps 15 characters of address");
  if (hasHighBytes(line.bytes)) hints.push_back("bytes 0x80 to 0xFF are dropped");
  std::string joined;
  for (const std::string& hint : hints) joined += (joined.empty() ? "" : "; ") + hint;
  return joined;
}

// A part with a leading zero as a reader of octal takes it; -1 when it is
// no octal number.
long octalPart(const std::string& part) {
  // "010" gives 8, while "08" gives -1 because 8 is no octal digit.
  long value = 0;
  for (const char c : part) {
    if (c < '0' || c > '7') return -1;
    value = value * 8 + (c - '0');
  }
  return value;
}

// The leading-zero warning: the driver reads decimal, many other programs
// octal, so the same text names two addresses.
std::string leadingZeroWarning(const std::string& address) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (size_t dot = address.find('.');; dot = address.find('.', from)) {
    parts.push_back(address.substr(from, dot == std::string::npos ? std::string::npos : dot - from));
    if (dot == std::string::npos) break;
    from = dot + 1;
  }
  bool zeros = false, octalValid = true;
  std::string decimal, octal;
  for (const std::string& part : parts) {
    const bool leading = part.size() > 1 && part[0] == '0';
    zeros = zeros || leading;
    const long asOctal = leading ? octalPart(part) : std::stol(part);
    octalValid = octalValid && asOctal >= 0 && asOctal <= 255;
    decimal += (decimal.empty() ? "" : ".") + std::to_string(std::stol(part));
    octal += (octal.empty() ? "" : ".") + std::to_string(asOctal);
  }
  if (!zeros) return "";
  return "leading zeros in " + address + ": the driver reads every part as a decimal number (" + decimal +
         "), but ping and many other programs read a part with a leading 0 as octal (" +
         (octalValid ? octal : std::string("not an address at all")) + "); write " + decimal;
}

}  // namespace

// Numbers lines from 1 and counts empty ones, so the numbers match a text editor's. A final line
// feed adds no empty line after it, and an empty file gives no lines.
std::vector<StationLine> readStationLines(const std::string& bytes) {
  std::vector<StationLine> lines;
  size_t from = 0;
  int number = 0;
  while (from < bytes.size()) {
    const size_t end = bytes.find('\n', from);
    if (end == std::string::npos) {
      lines.push_back(lineOf(++number, bytes.substr(from), false));
      break;
    }
    lines.push_back(lineOf(++number, bytes.substr(from, end - from), true));
    from = end + 1;
  }
  return lines;
}

// Keeps file order and repeated stations. Each copied line ends in a line feed, even if the last
// one in the file had none, so the shortest-last-line rule cannot drop it from the copy.
std::string stationLinesFor(const std::vector<StationLine>& lines, const std::set<int>& stations) {
  std::string text;
  for (const StationLine& line : lines)
    if (line.valid && stations.count(line.station) != 0) text += line.bytes + "\n";
  return text;
}

bool parseDottedIpv4(const std::string& text, uint32_t* address) {
  // A NUL inside the text would end the driver's reading early.
  if (text.find('\0') != std::string::npos) return false;
  return scanDottedDecimal(text.c_str(), address);
}

std::string stationLineRefusal(const StationLine& line) {
  if (line.valid) return "";
  // Tested before the station number, because a dropped line may also carry a number out of range.
  if (line.dropped)
    return "dropped without a message: the last line has no line feed and only " + std::to_string(line.retained) +
           " character" + (line.retained == 1 ? "" : "s") + " that count (10 are needed); end it with a line feed";
  const std::string retained = retainedOf(line.bytes);
  const std::string why = "refused, \"OrxTIP: Illegat Plc Address (valid 01..90)\" at every open: ";
  if (retained.empty()) return why + "an empty line (or blanks only) reads as station 240";
  // Looks at the retained text, so an indented comment sign is recognised too.
  if (retained[0] == '#' || retained[0] == ';' || retained.rfind("//", 0) == 0)
    return why + "there is no comment syntax; this line reads as station " + std::to_string(line.station);
  return why + "station number " + std::to_string(line.station) + " is outside 01 to 90";
}

SeenStation seenStationOf(const StationLine& line) {
  const Appearance seen = appearanceOf(line.bytes);
  SeenStation said;
  // More digits than any station has are no station number a person reads.
  if (!seen.station.empty() && seen.station.size() <= 3) said.station = std::stoi(seen.station);
  said.address = retainedOf(seen.address);
  return said;
}

bool readsAsItSeems(const StationLine& line) {
  if (!line.valid) return false;
  const Appearance seen = appearanceOf(line.bytes);
  const bool sameStation = seen.station.size() == 2 && std::stoi(seen.station) == line.station;
  return sameStation && retainedOf(seen.address) == line.address && seen.rest.empty();
}

std::vector<std::string> stationLineWarnings(const StationLine& line) {
  std::vector<std::string> warnings;
  if (!line.valid) return warnings;
  const Appearance seen = appearanceOf(line.bytes);
  const std::string seenAddress = retainedOf(seen.address);
  if (!readsAsItSeems(line)) {
    const std::string seemed =
        seen.station.empty() ? "no station number" : "station " + seen.station + " at " + seenAddress;
    warnings.push_back("read as station " + twoDigits(line.station) + " at " +
                       (line.address.empty() ? std::string("no address") : line.address) + ", though it seems to say " +
                       seemed + ": " + readingHints(line, seen));
  }
  uint32_t address = 0;
  if (line.address.empty()) {
    warnings.push_back("no address: station " + twoDigits(line.station) +
                       " is configured but never connected, and its reads and writes find no link");
  } else if (!parseDottedIpv4(line.address, &address)) {
    warnings.push_back("'" + line.address + "' is no dotted IPv4 address: the driver cannot connect to it");
  } else {
    const std::string zeros = leadingZeroWarning(line.address);
    if (!zeros.empty()) warnings.push_back(zeros);
  }
  return warnings;
}

// Makes a line printable: one closing carriage return is removed, tabs stay, and other control or
// non-ASCII bytes become escapes, so 0xE9 appears as \xE9.
std::string shownLine(const std::string& bytes) {
  std::string text = bytes;
  if (!text.empty() && text.back() == '\r') text.pop_back();
  std::string shown;
  for (const char c : text) {
    const unsigned char code = static_cast<unsigned char>(c);
    if (code == '\t' || (code >= 0x20 && code < 0x7F)) {
      shown += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", code);
      shown += escaped;
    }
  }
  return shown;
}
