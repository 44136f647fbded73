// The live poll view on a terminal: a title, a header, one row per word
// (a block's further words on rows of their own, a two-word value's on one),
// a page of rows at a time when they outnumber the screen's lines, and a
// status line for the call under way ("03V00100 attempt 3 of 6"). Every
// line is cut to the terminal's width, so no line wraps and a redraw that
// goes back up as many lines as it drew lands on the view's first line.
//
// viewLines is pure: the rows, the terminal's size and the page in, the
// lines out. PollScreen around it draws them in place (shim.h: escape
// sequences, or the Windows console's own calls) with the driver's messages
// printed above.
#pragma once

#include <chrono>
#include <string>
#include <vector>

// One row of the view: a tag's first word with its counts, or a further
// word of its block (counts left empty).
struct ViewRow {
  std::string tag;      // as typed, or the element tag of a further word
  std::string value;    // "-" before the first good read
  bool counts = false;  // the tag's first row: the counts below are shown
  long reads = 0, errors = 0, failures = 0, reconnects = 0, retries = 0;
  double lastMs = 0;
  std::string result;  // "DRV_OK", "DRV_FAIL no reply", "-"
};

struct ViewHeading {
  long round = 0;
  std::string time;    // of the redraw, "14:03:27.418"
  std::string status;  // the call under way, or what the poll waits for
};

// Rows of a page on a terminal of `lines` lines: the title, the header and
// the status line take three, and one stays free for the cursor.
int viewRowsPerPage(int lines);
int viewPages(size_t rows, int lines);

// The view's lines for page (0 on; taken modulo the pages), each at most
// columns - 1 characters, so that none reaches the last column.
std::vector<std::string> viewLines(const std::vector<ViewRow>& rows, const ViewHeading& heading, int columns, int lines,
                                   int page);

// The view on the terminal: draws in place, turns the page every few
// seconds when the rows do not fit, and prints the messages the driver
// reported meanwhile above it.
class PollScreen {
 public:
  // False when standard output cannot show the view (no terminal, or a
  // Windows console that takes neither escape sequences nor its own
  // cursor calls): then plain lines.
  bool start();
  void draw(const std::vector<ViewRow>& rows, const ViewHeading& heading);
  // Draws again if the page is due to turn (called while the poll waits).
  void tick(const std::vector<ViewRow>& rows, const ViewHeading& heading);
  // Leaves the last view on the screen, the cursor below it.
  void finish();

 private:
  using Clock = std::chrono::steady_clock;
  int drawn_ = 0;  // lines of the view on the screen
  int page_ = 0;
  Clock::time_point pageSince_{};
  size_t lastRows_ = 0;
};
