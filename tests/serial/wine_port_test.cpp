// The serial routines and commands on real COM ports under Wine. The ports
// are pseudo-terminals that the native peer (peer/pty_peer.cpp) links into
// the Wine prefix and serves; it names them in ORX_TEST_PORT_A and
// ORX_TEST_PORT_B and answers '?' with the line settings as the terminal
// holds them. Without the peer there is nothing to test and every case is
// skipped.

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "serial/serial_port.h"
#include "serial_test_support.h"

namespace {

using serialtest::readTimeoutOf;
using serialtest::reopenCommand;
using serialtest::serialCommand;
using serialtest::Stopwatch;

constexpr SerialSettings Stored{9600, 8, 0, 0};
constexpr SerialSettings Given{19200, 8, 2, 0};

std::string portName(const char* variable) {
  const char* name = getenv(variable);
  return name != nullptr ? name : "";
}

class WinePort : public ::testing::Test {
 protected:
  void SetUp() override {
    if (a_.empty() || b_.empty()) GTEST_SKIP() << "no COM ports: run through pty_peer";
  }
  void TearDown() override {
    if (handle_ != COMM_INVALID_HANDLE) serialClose(handle_);
  }
  int32_t openA(SerialSettings settings = Stored) {
    return serialOpen(a_.c_str(), &settings, 0x0303, &handle_);
  }

  const std::string a_ = portName("ORX_TEST_PORT_A");
  const std::string b_ = portName("ORX_TEST_PORT_B");
  uint32_t handle_ = COMM_INVALID_HANDLE;
};

// Sends a request letter to the peer and collects its count-byte answer.
std::string askPeer(uint32_t handle, char letter, uint16_t count) {
  uint32_t written = 0;
  if (serialWrite(handle, &letter, 1, &written) != SER_OK) return "(write failed)";
  std::string answer(count, '\0');
  uint32_t received = 0;
  serialRead(handle, &answer[0], count, &received);
  answer.resize(received);
  return answer;
}

TEST_F(WinePort, LineSettingsReachTheTerminal) {
  const struct {
    SerialSettings settings;
    const char* report;
  } cases[] = {
      {{9600, 8, 0, 0}, "009600 1"},
      {{19200, 8, 2, 0}, "019200 2"},
      {{57600, 7, 2, 2}, "057600 2"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(openA(c.settings), SER_OK);
    EXPECT_EQ(askPeer(handle_, '?', 8), c.report);
    ASSERT_EQ(serialClose(handle_), SER_OK);
    handle_ = COMM_INVALID_HANDLE;
  }
}

TEST_F(WinePort, WritesAndReadsThroughTheLine) {
  ASSERT_EQ(openA(), SER_OK);
  EXPECT_EQ(askPeer(handle_, '0', 1), "0");
  uint32_t written = 0;
  ASSERT_EQ(serialWrite(handle_, "123456789", 9, &written), SER_OK);
  EXPECT_EQ(written, 9u);
  char echo[9];
  uint32_t received = 0;
  EXPECT_EQ(serialRead(handle_, echo, sizeof echo, &received), SER_OK);
  EXPECT_EQ(std::string(echo, received), "123456789");
}

TEST_F(WinePort, ReadTimeOutIsOneSecondAfterOpenAndMovesInTensOfMs) {
  ASSERT_EQ(openA(), SER_OK);
  EXPECT_EQ(readTimeoutOf(handle_), 1000);
  char buffer[1];
  uint32_t received = 99;
  Stopwatch first;
  EXPECT_EQ(serialRead(handle_, buffer, 1, &received), SER_ERR_IO);
  EXPECT_EQ(received, 0u);
  EXPECT_GE(first.elapsedMs(), 950);
  EXPECT_LT(first.elapsedMs(), 2500);

  EXPECT_EQ(serialSetReadTimeout(handle_, 100), 100);
  EXPECT_EQ(serialSetReadTimeout(handle_, 30), 100);
  EXPECT_EQ(readTimeoutOf(handle_), 300);
  Stopwatch second;
  EXPECT_EQ(serialRead(handle_, buffer, 1, &received), SER_ERR_IO);
  EXPECT_GE(second.elapsedMs(), 280);
  EXPECT_LT(second.elapsedMs(), 950);
}

TEST_F(WinePort, ReadCollectsAcrossReadsOrGivesThePartialCount) {
  ASSERT_EQ(openA(), SER_OK);
  ASSERT_EQ(serialSetReadTimeout(handle_, 30), 100);  // 300 ms, and the peer's late bytes come at 450
  EXPECT_EQ(askPeer(handle_, 'D', 10), "abcdefghij");
  uint32_t received = 0;
  uint32_t written = 0;
  ASSERT_EQ(serialWrite(handle_, "P", 1, &written), SER_OK);
  char buffer[10];
  EXPECT_EQ(serialRead(handle_, buffer, sizeof buffer, &received), SER_ERR_IO);
  EXPECT_EQ(received, 4u);
}

TEST_F(WinePort, FlushInputDiscardsWhatWaitsAndKeepsTheTimeOut) {
  ASSERT_EQ(openA(), SER_OK);
  uint32_t written = 0;
  ASSERT_EQ(serialWrite(handle_, "F", 1, &written), SER_OK);
  uint32_t waiting = 0;
  for (int i = 0; i < 400 && (commClearError(handle_, &waiting), waiting < 1500); ++i) serialtest::sleepMs(5);
  ASSERT_EQ(waiting, 1500u);
  Stopwatch clock;
  EXPECT_EQ(serialFlushInput(handle_), 0);
  EXPECT_LT(clock.elapsedMs(), 600) << "the discarding reads wait 50 ms, not the port's 1000";
  ASSERT_TRUE(commClearError(handle_, &waiting));
  EXPECT_EQ(waiting, 0u);
  EXPECT_EQ(readTimeoutOf(handle_), 1000);
}

TEST_F(WinePort, CommandsHoldOnePortAtATime) {
  auto work = serialtest::makeWorkArea("", Stored, 0x0303, 2000);
  ASSERT_EQ(reopenCommand(work.get(), a_, Given), DRV_OK);
  const uint32_t first = work->serialHandle;
  EXPECT_EQ(readTimeoutOf(first), 20000) << "ten times replyTimeoutMs";
  EXPECT_EQ(askPeer(first, '?', 8), "019200 2");

  // Wine admits a second open of a held COM port, where Windows refuses it.
  // Admitted (DRV_OK): the new handle is held and the old one stays open,
  // the caller's to close. Refused (DRV_FAIL): the old one stays held.
  const int32_t again = reopenCommand(work.get(), a_, Stored);
  std::cout << "second open of a held COM port: " << (again == DRV_OK ? "admitted" : "refused") << "\n";
  if (again == DRV_OK) {
    EXPECT_NE(work->serialHandle, first);
    EXPECT_EQ(serialClose(first), SER_OK) << "the replaced handle is left open";
    EXPECT_EQ(askPeer(work->serialHandle, '?', 8), "009600 1");
  } else {
    EXPECT_EQ(again, DRV_FAIL);
    EXPECT_EQ(work->serialHandle, first);
    EXPECT_EQ(askPeer(first, '?', 8), "019200 2");
  }

  const uint32_t onA = work->serialHandle;
  ASSERT_EQ(reopenCommand(work.get(), b_, Given), DRV_OK);
  EXPECT_EQ(serialClose(onA), SER_ERR_IO) << "the port on A was closed for B";
  EXPECT_EQ(askPeer(work->serialHandle, '?', 8), "019200 2");

  ASSERT_EQ(serialCommand(work.get(), CMD_SERIAL_CLOSE), DRV_OK);
  EXPECT_EQ(work->serialHandle, 0u);
  ASSERT_EQ(serialCommand(work.get(), CMD_SERIAL_OPEN), DRV_OK);
  EXPECT_EQ(readTimeoutOf(work->serialHandle), 1000);
  EXPECT_EQ(askPeer(work->serialHandle, '?', 8), "019200 2");
  EXPECT_EQ(serialCommand(work.get(), CMD_SERIAL_CLOSE), DRV_OK);
  EXPECT_EQ(work->serialFlags, 0x0303);
}

}  // namespace
