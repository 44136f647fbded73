// A simulated plant for the orxpoll tests: campsim on a thread of the test,
// serving stations on loopback addresses of a group of the test case's own,
// and orxpoll run against it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "campsim/campsim.h"
#include "support/loopback.h"
#include "tool_runner.h"

inline std::string stationArg(int station, const std::string& address) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2d=%s", station, address.c_str());
  return text;
}

inline bool contains(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

inline std::vector<std::string> plus(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

class OrxpollPlant : public ::testing::Test {
 protected:
  std::string address(int host) const { return group_.address(host); }

  // Serves the stations on host addresses equal to their numbers.
  void serve(const std::vector<int>& stations) {
    for (const int station : stations) ASSERT_TRUE(sim_.addStation(station, address(station)));
    ASSERT_TRUE(sim_.start()) << sim_.lastError();
  }

  // --station arguments for stations 1 to count: those not served have no
  // simulator behind them.
  std::vector<std::string> stations(int count) const {
    std::vector<std::string> args;
    for (int station = 1; station <= count; ++station) {
      args.push_back("--station");
      args.push_back(stationArg(station, address(station)));
    }
    return args;
  }

  // The same as a station file's lines.
  std::string stationLines(int count) const {
    std::string text;
    for (int station = 1; station <= count; ++station) text += stationArg(station, address(station)) + "\n";
    return text;
  }

  ToolRun run(const std::vector<std::string>& args) { return runOrxpoll(args, out_); }

  LoopbackGroup group_ = loopbackGroup();  // a case that starts over takes a new one
  campsim::Simulator sim_;
  ScratchFolder out_;
};
