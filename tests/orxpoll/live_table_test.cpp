// The live poll table on a real pseudo-terminal: orxpoll sees a terminal on
// its standard output, redraws the table in place and prints the driver's
// messages above it. Native only: Wine gives its programs no terminal of
// this kind.

#include <gtest/gtest.h>

#include <string>

#include "campsim/campsim.h"
#include "support/loopback.h"
#include "tool_runner.h"

#ifndef _WIN32
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

#ifndef _WIN32
// Runs orxpoll on the slave side of a new pseudo-terminal and returns all it
// wrote there; *status gets its exit status.
std::string runOnTerminal(const std::vector<std::string>& args, int* status) {
  const std::string path = orxpollPath();
  // execv takes the words writable: copies of them, then the pointers.
  std::vector<std::string> words{path};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  winsize size{};
  size.ws_row = 40;
  size.ws_col = 120;
  int master = -1;
  const pid_t child = forkpty(&master, nullptr, nullptr, &size);
  if (child == 0) {
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  std::string screen;
  if (child < 0) return screen;
  // Read until the child closes the terminal (EIO on Linux), 20 s at most.
  for (int waited = 0; waited < 200;) {
    pollfd ready{master, POLLIN, 0};
    if (poll(&ready, 1, 100) == 0) {
      ++waited;
      continue;
    }
    char buffer[4096];
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) break;
    screen.append(buffer, static_cast<size_t>(got));
  }
  close(master);
  int raw = 0;
  waitpid(child, &raw, 0);
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return screen;
}
#endif

TEST(OrxpollLiveTable, RedrawsInPlaceOnATerminal) {
#ifdef _WIN32
  GTEST_SKIP() << "pseudo-terminals are a native matter";
#else
  campsim::Simulator sim;
  const std::string address = loopbackGroup().address(1);
  ASSERT_TRUE(sim.addStation(1, address));
  ASSERT_TRUE(sim.start()) << sim.lastError();
  sim.setWord(1, 'V', 5, 0xBEEF);

  int status = -1;
  const std::string screen = runOnTerminal(
      {"poll", "01V00005", "--format", "hex", "--count", "3", "--interval", "20", "--station", "01=" + address},
      &status);
  EXPECT_EQ(status, 0) << screen;
  // Each redraw goes back to the view's first line and clears below it:
  // the view has a title, a header, one row and the status line, so 4
  // lines up.
  size_t redraws = 0;
  for (size_t at = screen.find("\x1b[4A\r\x1b[J"); at != std::string::npos; at = screen.find("\x1b[4A\r\x1b[J", at + 1))
    ++redraws;
  EXPECT_GE(redraws, 3u) << screen;
  EXPECT_NE(screen.find("round 3"), std::string::npos) << screen;
  EXPECT_NE(screen.find("0xBEEF"), std::string::npos) << screen;
  // The open's message comes before the table, and only once.
  const std::string connected = "INFO OrxTIP: Connect to PLC 01 (" + address + ") success !!!";
  const size_t message = screen.find(connected);
  ASSERT_NE(message, std::string::npos) << screen;
  EXPECT_EQ(screen.find("Connect to PLC", message + connected.size()), std::string::npos);
  EXPECT_LT(message, screen.find("round 1"));
  EXPECT_NE(screen.find("statistics after 3 rounds"), std::string::npos) << screen;
#endif
}

}  // namespace
