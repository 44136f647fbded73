// The live view's layout: a pure function of the rows and the terminal's
// size (its drawing is poll_screen.cpp).

#include "poll_view.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr int FIXED_LINES = 3;   // title, header, status line
constexpr int FREE_LINES = 1;    // the cursor's line below the view
constexpr int VALUE_WIDTH = 14;  // the value column's least width: "-2147483648", "3.4028235e+38"

std::string cut(std::string line, int columns) {
  const size_t most = static_cast<size_t>(std::max(columns - 1, 1));
  if (line.size() > most) line.resize(most);
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

std::string countText(long count, bool shown) { return shown ? std::to_string(count) : ""; }

}  // namespace

int viewRowsPerPage(int lines) { return std::max(lines - FIXED_LINES - FREE_LINES, 1); }

int viewPages(size_t rows, int lines) {
  const size_t perPage = static_cast<size_t>(viewRowsPerPage(lines));
  return static_cast<int>(std::max<size_t>((rows + perPage - 1) / perPage, 1));
}

std::vector<std::string> viewLines(const std::vector<ViewRow>& rows, const ViewHeading& heading, int columns, int lines,
                                   int page) {
  size_t valueWidth = VALUE_WIDTH;
  for (const ViewRow& row : rows) valueWidth = std::max(valueWidth, row.value.size());
  const int pages = viewPages(rows.size(), lines);
  page = ((page % pages) + pages) % pages;
  const size_t perPage = static_cast<size_t>(viewRowsPerPage(lines));
  const size_t first = static_cast<size_t>(page) * perPage;
  const size_t last = std::min(rows.size(), first + perPage);

  std::vector<std::string> out;
  char line[512];
  std::snprintf(line, sizeof line, "round %ld   %s%s", heading.round, heading.time.c_str(),
                pages > 1
                    ? ("   page " + std::to_string(page + 1) + " of " + std::to_string(pages) + ", rows " +
                       std::to_string(first + 1) + "-" + std::to_string(last) + " of " + std::to_string(rows.size()))
                          .c_str()
                    : "");
  out.push_back(cut(line, columns));
  const int width = static_cast<int>(valueWidth);
  std::snprintf(line, sizeof line, "%-10s %-*s %6s %5s %5s %5s %5s %8s  %s", "TAG", width, "VALUE", "READS", "ERRS",
                "FAILS", "RECON", "RETRY", "LAST ms", "RESULT");
  out.push_back(cut(line, columns));
  for (size_t i = first; i < last; ++i) {
    const ViewRow& row = rows[i];
    char ms[32] = "";
    if (row.counts) std::snprintf(ms, sizeof ms, "%.1f", row.lastMs);
    std::snprintf(line, sizeof line, "%-10s %-*s %6s %5s %5s %5s %5s %8s  %s", row.tag.c_str(), width,
                  row.value.c_str(), countText(row.reads, row.counts).c_str(),
                  countText(row.errors, row.counts).c_str(), countText(row.failures, row.counts).c_str(),
                  countText(row.reconnects, row.counts).c_str(), countText(row.retries, row.counts).c_str(), ms,
                  row.counts ? row.result.c_str() : "");
    out.push_back(cut(line, columns));
  }
  out.push_back(cut(heading.status, columns));
  return out;
}
