// The live view drawn in place on the terminal, the driver's messages
// printed above it, its pages turned every few seconds.

#include <cstdio>

#include "driver_messages.h"
#include "poll_view.h"
#include "shim.h"

namespace {

constexpr int PAGE_MS = 3000;         // a page stays this long before the next one
constexpr int FALLBACK_COLUMNS = 80;  // a terminal that gives no size
constexpr int FALLBACK_LINES = 24;

}  // namespace

bool PollScreen::start() { return shimStartLiveOutput(); }

void PollScreen::draw(const std::vector<ViewRow>& rows, const ViewHeading& heading) {
  int columns = FALLBACK_COLUMNS, lines = FALLBACK_LINES;
  if (!shimTerminalSize(&columns, &lines)) {
    columns = FALLBACK_COLUMNS;
    lines = FALLBACK_LINES;
  }
  const Clock::time_point now = Clock::now();
  if (drawn_ == 0) pageSince_ = now;
  if (viewPages(rows.size(), lines) > 1 && now - pageSince_ >= std::chrono::milliseconds(PAGE_MS)) {
    ++page_;
    pageSince_ = now;
  }
  page_ %= viewPages(rows.size(), lines);
  lastRows_ = rows.size();
  const std::vector<std::string> shown = viewLines(rows, heading, columns, lines, page_);
  std::fflush(stdout);
  if (drawn_ > 0) shimEraseLinesAbove(drawn_);
  messagesFlushDeferred();
  std::string text;
  for (const std::string& line : shown) text += line + "\n";
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
  drawn_ = static_cast<int>(shown.size());
}

void PollScreen::tick(const std::vector<ViewRow>& rows, const ViewHeading& heading) {
  int columns = FALLBACK_COLUMNS, lines = FALLBACK_LINES;
  if (!shimTerminalSize(&columns, &lines)) lines = FALLBACK_LINES;
  if (viewPages(rows.size(), lines) > 1 && Clock::now() - pageSince_ >= std::chrono::milliseconds(PAGE_MS))
    draw(rows, heading);
}

void PollScreen::finish() {
  messagesFlushDeferred();
  drawn_ = 0;
}
