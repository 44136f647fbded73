// The station file as the driver reads it, line by line: the station
// number from the first two retained characters, the address from the
// fourth to the eighteenth, blanks and control codes dropped wherever they
// stand. orxpoll uses it to pass the driver only the lines of the stations
// a command needs, and `orxpoll stations` to show each line's reading next
// to what its text seems to say.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

struct StationLine {
  int number = 0;        // line number, from 1
  std::string bytes;     // the line as written, without its line feed
  bool lineFeed = true;  // ended by a line feed
  int retained = 0;      // characters that count (codes 0x21 to 0x7F)
  bool dropped = false;  // a last line without a line feed and too few characters: no message
  int station = 0;       // the driver's station number, 0 to 255
  bool valid = false;    // station 1 to 90 and not dropped: the driver stores the address
  std::string address;   // retained characters 4 to 18, as stored
};

// Every line of a station file's bytes. A last piece after the final line
// feed is a line of its own (dropped when it is shorter than 10 retained
// characters, as the driver drops it).
std::vector<StationLine> readStationLines(const std::string& bytes);

// The lines of the wanted stations, each ended by a line feed, in their
// order: what the driver makes of them is what it makes of the whole file
// for those stations. Refused and dropped lines are left out.
std::string stationLinesFor(const std::vector<StationLine>& lines, const std::set<int>& stations);

// Dotted IPv4 text as the driver reads it: four decimal parts 0 to 255,
// leading zeros read as decimal, and nothing else. *address in host byte
// order.
bool parseDottedIpv4(const std::string& text, uint32_t* address);

// Why the driver refuses a line that is not valid (empty for a valid one).
std::string stationLineRefusal(const StationLine& line);

// Where the driver's reading of a line differs from what its text seems to
// say, or where a reading that is right still holds a trap: one sentence
// each.
std::vector<std::string> stationLineWarnings(const StationLine& line);

// What a person reads in the line: the station number its text seems to
// say (-1 when it starts with no digits) and the address after it.
struct SeenStation {
  int station = -1;
  std::string address;
};
SeenStation seenStationOf(const StationLine& line);

// True when the driver reads the line as its text seems to say: the same
// station and the same address (no cut address, no comment run into it, no
// one-digit station number that turns into another). The one warning that
// says otherwise is the first of stationLineWarnings.
bool readsAsItSeems(const StationLine& line);

// The line's bytes for showing: a carriage return at the end left out,
// other control codes and bytes from 0x80 on as \xNN.
std::string shownLine(const std::string& bytes);
