// The open's progress: the station results told from the driver's connect
// messages and the lines made of them (pure), then a 90-station open against
// campsim with 88 stations served: one JSON line per station with its
// result, and, natively in tmux at 80 x 24, the line that counts stations
// drawn in place and ended by its summary.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "open_progress.h"
#include "plant.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

struct ConnectCase {
  const char* text;
  bool isResult, connected;
  int station;
  const char* address;
  const char* reason;
};

const ConnectCase CONNECT_CASES[] = {
    {"OrxTIP: Connect to PLC 07 (127.0.0.7) success !!!", true, true, 7, "127.0.0.7", ""},
    {"OrxTIP: Can't connect to PLC 89 ipaddr = 127.0.0.89", true, false, 89, "127.0.0.89", "no_connection"},
    {"OrxTIP: Can't connect to PLC 3 ipaddr = 127.0.0.3: the driver's table of 64 links is full", true, false, 3,
     "127.0.0.3", "link_table_full"},
    // The open's own spelling, and the reconnect's: neither names the station.
    {"OrxTIP; Create socket fail sd = -1", true, false, 0, "", "no_socket"},
    {"OrxTIP: Create socket fail sd = -1", true, false, 0, "", "no_socket"},
    {"OrxTIP: Fail to initialize Tcp/Ip(10093)", false, false, 0, "", ""},
};

TEST(OrxpollOpenProgress, ConnectMessagesGiveEachStationsResult) {
  for (const ConnectCase& each : CONNECT_CASES) {
    const StationConnect seen = stationConnectOf(each.text);
    EXPECT_EQ(seen.isResult, each.isResult) << each.text;
    EXPECT_EQ(seen.connected, each.connected) << each.text;
    EXPECT_EQ(seen.station, each.station) << each.text;
    EXPECT_EQ(seen.address, each.address) << each.text;
    EXPECT_EQ(seen.reason, each.reason) << each.text;
  }
}

TEST(OrxpollOpenProgress, LinesCountAndTheSummaryFits) {
  OpenTally tally;
  tally.total = 90;
  tally.done = 37;
  tally.notConnected = {5, 9};
  tally.seconds = 1.94;
  EXPECT_EQ(openProgressLine(tally), "opening: 37 of 90 stations, 2 not connected, 1.9 s");
  tally.done = 90;
  EXPECT_EQ(openSummaryLine(tally, 80), "opened 90 stations in 1.9 s: 88 connected; not connected: 5, 9");
  // Sixty stations not connected: the list is cut, and says how many more.
  tally.notConnected.clear();
  for (int station = 31; station <= 90; ++station) tally.notConnected.push_back(station);
  const std::string cut = openSummaryLine(tally, 80);
  EXPECT_LT(cut.size(), 80u) << cut;
  EXPECT_EQ(cut.rfind("opened 90 stations in 1.9 s: 30 connected; not connected: 31, 32", 0), 0u) << cut;
  EXPECT_EQ(cut.substr(cut.size() - 12), " and 58 more") << cut;
  // The stations in the order the driver connects them: the last valid line
  // of each, by number.
  const auto order = stationsToConnect("09=127.0.0.9\n02=127.0.0.2\n09=127.0.0.19\n95=127.0.0.95\n");
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0].first, 2);
  EXPECT_EQ(order[1].second, "127.0.0.19");
}

// 90 stations, 88 of them served: the last two are not connected.
class OrxpollNinetyStations : public OrxpollPlant {
 protected:
  void serveNinety() {
    std::vector<int> served;
    for (int station = 1; station <= 88; ++station) served.push_back(station);
    serve(served);
    stationFile_ = files_.file("plant.int");
    FILE* file = std::fopen(stationFile_.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    const std::string lines = stationLines(90);
    std::fwrite(lines.data(), 1, lines.size(), file);
    std::fclose(file);
  }
  ScratchFolder files_;
  std::string stationFile_;
};

TEST_F(OrxpollNinetyStations, JsonGivesOneLinePerStationWithItsResult) {
  serveNinety();
  const ToolRun read = run({"read", "01V00100", "--json", "--all-stations", "--stations", stationFile_});
  EXPECT_EQ(read.status, 0) << read.err;
  int events = 0;
  bool summary = false, result = false;
  for (const std::string& line : linesOf(read.out)) {
    const nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << line;
    if (parsed.value("event", "") == "station") {
      ++events;
      const int station = parsed["station"];
      EXPECT_EQ(parsed["index"], events) << line;  // in the order of the open, as it goes
      EXPECT_EQ(parsed["total"], 90) << line;
      EXPECT_EQ(parsed["address"], address(station)) << line;
      EXPECT_EQ(parsed["connected"], station <= 88) << line;
      if (station > 88) {
        EXPECT_EQ(parsed["reason"], "no_connection") << line;
      }
    } else if (parsed.value("event", "") == "opened") {
      summary = true;
      EXPECT_EQ(events, 90) << "the summary comes after every station";
      EXPECT_EQ(parsed["connected"], 88) << line;
      EXPECT_EQ(parsed["notConnected"], nlohmann::json::array({89, 90})) << line;
    } else {
      result = result || parsed.value("cmd", "") == "read";
    }
  }
  EXPECT_EQ(events, 90) << read.out;
  EXPECT_TRUE(summary && result) << read.out;
  // Into a pipe: no progress line.
  EXPECT_EQ(read.err.find('\r'), std::string::npos);
  EXPECT_FALSE(contains(read.err, "opening: "));
}

#ifndef _WIN32
std::string shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  pclose(pipe);
  return out;
}
#endif

TEST_F(OrxpollNinetyStations, ATerminalShowsTheCountInPlace) {
#ifdef _WIN32
  GTEST_SKIP() << "tmux is a native matter";
#else
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tmux";
  serveNinety();
  const std::string command =
      orxpollPath() + " read 01V00100 --all-stations --stations " + stationFile_ + "; echo orxpoll-ended; sleep 20";
  const std::string server = "tmux -L orxpoll-open-" + std::to_string(getpid());
  ASSERT_EQ(std::system((server + " new-session -d -x 80 -y 24 '" + command + "'").c_str()), 0);
  std::vector<std::string> screens;
  for (int i = 0; i < 150 && (screens.empty() || !contains(screens.back(), "orxpoll-ended")); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    screens.push_back(shell(server + " capture-pane -p"));
  }
  std::system((server + " kill-server").c_str());
  ASSERT_FALSE(screens.empty());
  int counted = 0;  // screens whose last line is the count
  for (const std::string& screen : screens) {
    const std::vector<std::string> lines = linesOf(screen);
    for (const std::string& line : lines) EXPECT_LE(line.size(), 80u) << line;
    std::string last;
    for (const std::string& line : lines)
      if (line.find_first_not_of(' ') != std::string::npos) last = line;
    if (last.rfind("opening: ", 0) == 0 && contains(last, " of 90 stations")) ++counted;
    // The count is drawn over, never left behind above a message.
    size_t shown = 0;
    for (const std::string& line : lines) shown += contains(line, "opening: ") ? 1 : 0;
    EXPECT_LE(shown, 1u) << screen;
  }
  EXPECT_GE(counted, 5) << screens.back();
  const std::string& last = screens.back();
  EXPECT_TRUE(contains(last, "opened 90 stations in ")) << last;
  EXPECT_TRUE(contains(last, ": 88 connected; not connected: 89, 90")) << last;
  EXPECT_FALSE(contains(last, "opening: ")) << last;
  EXPECT_TRUE(contains(last, "01V00100 = 0")) << last;
#endif
}

}  // namespace
