// orxpoll signalled while it works (natively: Wine gives its programs no
// POSIX signals). A termination during an open must leave no station file
// copy behind; a second Ctrl-C during a read that waits for a silent
// station must end orxpoll at once rather than after the read's six
// time-outs.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "plant.h"

namespace {

using Clock = std::chrono::steady_clock;

#ifndef _WIN32
// Waits up to timeoutMs until standard error so far holds piece.
bool waitForError(const BackgroundOrxpoll& orxpoll, const std::string& piece, int timeoutMs) {
  for (int waited = 0; waited < timeoutMs; waited += 10) {
    if (contains(orxpoll.errorsSoFar(), piece)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}
#endif

TEST_F(OrxpollPlant, TerminationDuringAnOpenLeavesNoCopyBehind) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX signals";
#else
  // Forty stations nobody serves: the open waits 50 ms for each.
  ScratchFolder files, temp;
  files.write("plant.int", stationLines(40));
  BackgroundOrxpoll orxpoll({"read", "01V00001", "--all-stations", "--stations", files.file("plant.int")}, out_,
                            temp.path());
  ASSERT_TRUE(orxpoll.started());
  ASSERT_TRUE(waitForError(orxpoll, "Can't connect to PLC 2 ", 5000)) << orxpoll.errorsSoFar();
  EXPECT_EQ(temp.entries().size(), 1u) << "the copy is there while the open runs";
  orxpoll.signal(SIGTERM);
  ToolRun ended;
  ASSERT_TRUE(orxpoll.wait(1000, &ended)) << "still running after SIGTERM";
  EXPECT_EQ(ended.status, 143) << ended.err;
  EXPECT_FALSE(contains(ended.err, "Can't connect to PLC 40 ")) << "the open ran to its end";
  EXPECT_TRUE(temp.entries().empty()) << "orxpoll left its station file copy behind";
#endif
}

TEST_F(OrxpollPlant, SecondInterruptEndsAPollAtOnce) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX signals";
#else
  serve({1});
  campsim::Behaviour silent;
  silent.fault = campsim::Fault::NoReply;
  sim_.setBehaviour(1, silent);
  ScratchFolder temp;
  // Each read waits six time-outs of a second for a station that never answers.
  BackgroundOrxpoll orxpoll(plus({"poll", "01V00001", "--timeout", "1000"}, stations(1)), out_, temp.path());
  ASSERT_TRUE(orxpoll.started());
  ASSERT_TRUE(waitForError(orxpoll, "Connect to PLC 01", 5000)) << orxpoll.errorsSoFar();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  orxpoll.signal(SIGINT);
  ASSERT_TRUE(waitForError(orxpoll, "finishing the read under way", 1000)) << orxpoll.errorsSoFar();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const Clock::time_point second = Clock::now();
  orxpoll.signal(SIGINT);
  ToolRun ended;
  ASSERT_TRUE(orxpoll.wait(1500, &ended)) << "still running after the second Ctrl-C";
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - second).count();
  EXPECT_LT(took, 500) << "the read ran on";
  EXPECT_EQ(ended.status, 130) << ended.err;
  EXPECT_TRUE(temp.entries().empty());
#endif
}

}  // namespace

namespace {

// A termination during a poll lets the read under way finish and prints the
// statistics, then ends with 143 (129 for a hang-up).
TEST_F(OrxpollPlant, TerminationDuringAPollPrintsTheStatistics) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX signals";
#else
  serve({1});
  const std::pair<int, int> signals[] = {{SIGTERM, 143}, {SIGHUP, 129}};
  for (const auto& [number, status] : signals) {
    ScratchFolder temp;
    BackgroundOrxpoll orxpoll(plus({"poll", "01V00001", "--interval", "50"}, stations(1)), out_, temp.path());
    ASSERT_TRUE(orxpoll.started());
    ASSERT_TRUE(waitForError(orxpoll, "Connect to PLC 01", 5000)) << orxpoll.errorsSoFar();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    orxpoll.signal(number);
    ToolRun ended;
    ASSERT_TRUE(orxpoll.wait(2000, &ended)) << "still running after the signal";
    EXPECT_EQ(ended.status, status) << ended.err;
    EXPECT_TRUE(contains(ended.out, "statistics after ")) << ended.out;
    EXPECT_TRUE(contains(ended.out, "01V00001   ")) << ended.out;
    EXPECT_TRUE(contains(ended.err, "orxpoll: terminated: finishing the read under way")) << ended.err;
  }
#endif
}

}  // namespace
