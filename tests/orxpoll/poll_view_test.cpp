// The live poll view: its layout as a pure function (widths, pages, one word
// a row, the status line), and the view in a real terminal, tmux at 80 x 24
// with more rows than lines, read back with capture-pane. Under Wine, where
// no terminal of this kind exists, a poll into a pipe gives plain lines with
// no escape byte.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "plant.h"
#include "poll_view.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

std::vector<ViewRow> manyRows(int count, const std::string& value) {
  std::vector<ViewRow> rows;
  for (int i = 0; i < count; ++i) {
    ViewRow row;
    char tag[16];
    std::snprintf(tag, sizeof tag, "01V%.5d", 100 + i);
    row.tag = tag;
    row.value = value;
    row.counts = i % 2 == 0;
    row.reads = 1234567;
    row.result = "DRV_FAIL the module answered, but not this request: one or more replies to no request sent";
    rows.push_back(row);
  }
  return rows;
}

struct LayoutCase {
  int rows, columns, lines, page;
  const char* value;
  size_t shownLines;  // title, header, rows of the page, status
  const char* title;  // a piece of the title
};

const LayoutCase LAYOUT_CASES[] = {
    {5, 80, 24, 0, "3.1415927", 8, "round 7"},
    {40, 80, 24, 0, "0b0000010011010010", 23, "page 1 of 2, rows 1-20 of 40"},
    {40, 80, 24, 1, "-2147483648", 23, "page 2 of 2, rows 21-40 of 40"},
    {40, 80, 24, 2, "0", 23, "page 1 of 2"},  // the page wraps round
    {3, 40, 6, 0, "7", 5, "page 1 of 2"},     // a small window: 2 rows a page
    {1, 20, 2, 0, "7", 4, "round 7"},         // smaller than the view: one row still
};

TEST(OrxpollPollView, EveryLineFitsAndPagesHoldTheRows) {
  for (const LayoutCase& each : LAYOUT_CASES) {
    ViewHeading heading;
    heading.round = 7;
    heading.time = "14:03:27.418";
    heading.status = "01V00100 attempt 3 of 6 (no reply to attempt 2) and a long tail that must be cut";
    const std::vector<std::string> lines =
        viewLines(manyRows(each.rows, each.value), heading, each.columns, each.lines, each.page);
    const std::string name =
        std::to_string(each.rows) + " rows on " + std::to_string(each.columns) + "x" + std::to_string(each.lines);
    EXPECT_EQ(lines.size(), each.shownLines) << name;
    for (const std::string& line : lines)
      EXPECT_LT(line.size(), static_cast<size_t>(each.columns)) << name << ": " << line;
    EXPECT_NE(lines.front().find(each.title), std::string::npos) << name << ": " << lines.front();
    EXPECT_EQ(lines[1].rfind("TAG", 0), 0u) << name;
    EXPECT_EQ(lines.back().rfind("01V00100 attempt", 0), 0u) << name;
  }
}

TEST(OrxpollPollView, FurtherWordsHaveRowsOfTheirOwnWithoutCounts) {
  std::vector<ViewRow> rows(2);
  rows[0] = ViewRow{"01V00100", "0x1234", true, 3, 0, 0, 0, 1, 0.4, "DRV_OK"};
  rows[1].tag = "01V00101";
  rows[1].value = "0x5678";
  const std::vector<std::string> lines = viewLines(rows, ViewHeading{}, 80, 24, 0);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[2], "01V00100   0x1234              3     0     0     0     1      0.4  DRV_OK");
  EXPECT_EQ(lines[3], "01V00101   0x5678");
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

TEST_F(OrxpollPlant, LiveViewInTmuxAt80By24) {
#ifdef _WIN32
  GTEST_SKIP() << "tmux is a native matter";
#else
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tmux";
  serve({1, 2});
  campsim::Behaviour silent;
  silent.fault = campsim::Fault::NoReply;
  sim_.setBehaviour(2, silent);
  // 30 tags and a block of 3 on 24 lines, then a station that never answers.
  std::string command = orxpollPath() + " poll";
  for (int i = 0; i < 30; ++i) command += " 01V" + std::to_string(100100 + i).substr(1);
  command += " 02V00001 --interval 200 --count 4 --timeout 200 --station " + stationArg(1, address(1)) + " --station " +
             stationArg(2, address(2)) + "; sleep 20";
  const std::string server = "tmux -L orxpoll-view-" + std::to_string(getpid());
  ASSERT_EQ(std::system((server + " new-session -d -x 80 -y 24 '" + command + "'").c_str()), 0);
  std::vector<std::string> screens;
  bool attemptShown = false;
  // Until the statistics show, 30 s at most (each read of the silent
  // station takes its six time-outs; four rounds outlast a page's 3 s).
  for (int i = 0; i < 200 && (screens.empty() || !contains(screens.back(), "causes: ")); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const std::string screen = shell(server + " capture-pane -p");
    screens.push_back(screen);
    attemptShown = attemptShown || contains(screen, "02V00001 attempt ");
  }
  std::system((server + " kill-server").c_str());
  for (const std::string& screen : screens) {
    size_t headers = 0;
    for (const std::string& line : linesOf(screen)) {
      EXPECT_LE(line.size(), 80u) << line;
      if (line.rfind("TAG        VALUE", 0) == 0) ++headers;
    }
    EXPECT_LE(headers, 1u) << screen;
  }
  EXPECT_TRUE(attemptShown) << "no status line for the silent station's attempts";
  EXPECT_TRUE(contains(screens.back(), "causes: 4 x no reply")) << screens.back();
  bool paged = false;
  for (const std::string& screen : screens) paged = paged || contains(screen, "page 2 of 2, rows 21-31 of 31");
  EXPECT_TRUE(paged) << "the rows past the first page never showed";
#endif
}

// No terminal: plain lines, and not one escape byte on either stream.
TEST_F(OrxpollPlant, APipeGetsPlainLinesWithoutEscapes) {
  serve({1});
  const ToolRun poll = run(plus({"poll", "01V00100", "01V00101", "--count", "2", "--interval", "0"}, stations(1)));
  EXPECT_EQ(poll.status, 0) << poll.err;
  EXPECT_EQ(poll.out.find('\x1b'), std::string::npos) << poll.out;
  EXPECT_EQ(poll.err.find('\x1b'), std::string::npos) << poll.err;
  EXPECT_TRUE(contains(poll.out, " 01V00101     0 ")) << poll.out;
  EXPECT_FALSE(contains(poll.out, "round ")) << poll.out;
}

}  // namespace
