// The open's progress. CMD_OPEN connects the stations one after the other,
// each within the driver's fixed connect wait, so that an open of many
// stations takes seconds; the driver reports each station's connect as it
// goes. From those messages orxpoll shows, on a terminal, one line that
// counts the stations, drawn in place once the open has taken a second,
// and with --json one line per station with its result. Otherwise (a pipe,
// a file) the driver's messages are the plain lines, as they always are.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "driver_messages.h"

// What a message of the open says about a station.
struct StationConnect {
  bool isResult = false;  // the message reports a station's connect
  int station = 0;        // 0 when the message names none ("Create socket fail")
  std::string address;
  bool connected = false;
  std::string reason;   // not connected: "no_connection", "link_table_full" or "no_socket"
  std::string detail;   // the same in a few words
  std::string message;  // the driver's message
};
StationConnect stationConnectOf(const std::string& text);

// The stations the driver connects, in the order it does: those with a
// valid line, the last one for each, by number.
std::vector<std::pair<int, std::string>> stationsToConnect(const std::string& stationsText);

struct OpenTally {
  int total = 0;                  // stations to connect
  int done = 0;                   // reported so far
  std::vector<int> notConnected;  // their numbers
  double seconds = 0;             // since the open began
};

// "opening: 37 of 90 stations, 2 not connected, 1.9 s"
std::string openProgressLine(const OpenTally& tally);
// "opened 90 stations in 4.6 s: 88 connected; not connected: 89, 90", cut
// to fewer than columns characters ("... and 12 more").
std::string openSummaryLine(const OpenTally& tally, int columns);

// Watches one open from construction to finish(): the JSON lines with
// --json, else the progress line when standard error is a terminal,
// nothing otherwise.
class OpenProgress {
 public:
  OpenProgress(bool json, bool terminal, const std::string& stationsText);
  ~OpenProgress();
  OpenProgress(const OpenProgress&) = delete;
  OpenProgress& operator=(const OpenProgress&) = delete;
  // The open returned: the progress line ends as a summary, the JSON lines
  // with one that counts the stations.
  void finish();

 private:
  static void onMessage(const DriverMessage& message, void* self);
  void note(const StationConnect& seen);

  bool json_;
  bool terminal_;
  bool shown_ = false;  // the progress line is on the screen
  bool finished_ = false;
  std::vector<std::pair<int, std::string>> expected_;
  OpenTally tally_;
  double startMs_;
};
