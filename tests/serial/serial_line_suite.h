// The serial routines and commands on a line with a far end, one suite over
// every kind of port a build reaches: natively pseudo-terminals whose master
// side the test holds (pty_line_test.cpp), under Wine COM ports that the
// native peer makes of pseudo-terminals and answers on (com_line_test.cpp).
// Each of those files instantiates the suite with its kind.
//
// A kind opens two ports, A (0) and B (1), plays the far end of A and says
// how its system behaves:
//
//   std::string missing() const   why the kind cannot run here; "" when it can
//   std::string name(int port) const              what the driver opens
//   std::string line(int port, uint32_t handle)   speed and stop bits as the
//       far end's terminal holds them, as "019200 2"; handle is open on port
//   void send(uint32_t handle, const std::string& bytes)   the far end sends
//   std::string received(uint32_t handle, size_t count)    what it received
//   void sendLate(uint32_t handle)    "abcd" now, "efghij" 450 ms later
//   void sendShort(uint32_t handle)   "abcd" and nothing more
//   void sendBurst(uint32_t handle)   1500 bytes at once
//   void checkLine(uint16_t flags)    whatever more it sees of A's line
//   HELD_PORT_REFUSES_OPEN   a port that is held refuses a second open
//   STRICT_LINE              settings the line cannot hold are refused
//   LONG_READ_MIN_MS, SHORT_READ_MIN_MS   the least a read with nothing to
//       get waits out of 1000 and 300 ms
//
// handle is the port's, for kinds whose far end is asked through the line.
#pragma once

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>

#include "serial/serial_port.h"
#include "serial_test_support.h"
#include "support/stopwatch.h"

namespace serialtest {

constexpr SerialSettings Stored{9600, 8, 0, 0};
constexpr SerialSettings Given{19200, 8, 2, 0};
constexpr uint16_t Flags = 0x0303;

template <class Kind>
class SerialLine : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = kind_.missing();
    if (!why.empty()) GTEST_SKIP() << why;
  }
  void TearDown() override {
    EXPECT_EQ(work_->serialFlags, Flags) << "serialFlags is the host's";
    if (handle_ != COMM_INVALID_HANDLE) serialClose(handle_);
    if (work_->serialHandle != 0) serialClose(work_->serialHandle);
  }

  // The routines on port A, through handle_.
  int32_t openA(SerialSettings settings = Stored, uint16_t flags = Flags) {
    return serialOpen(kind_.name(0).c_str(), &settings, flags, &handle_);
  }
  void closeA() {
    EXPECT_EQ(serialClose(handle_), SER_OK);
    handle_ = COMM_INVALID_HANDLE;
  }

  // The commands, through the work area.
  int32_t reopen(int port, SerialSettings settings) { return reopenCommand(work_.get(), kind_.name(port), settings); }
  int32_t command(int32_t which) { return serialCommand(work_.get(), which); }
  std::string heldLine(int port) { return kind_.line(port, work_->serialHandle); }
  void useName(int port) {
    memset(work_->serialPortName, 0, sizeof work_->serialPortName);
    strncpy(work_->serialPortName, kind_.name(port).c_str(), sizeof work_->serialPortName - 1);
  }
  // Whether a port can be opened now; where a held port refuses a second
  // open, whether nobody holds it.
  bool opensNow(int port) {
    uint32_t handle = 0;
    if (serialOpen(kind_.name(port).c_str(), &Stored, 0, &handle) != SER_OK) return false;
    serialClose(handle);
    return true;
  }

  Kind kind_;
  uint32_t handle_ = COMM_INVALID_HANDLE;
  std::unique_ptr<WorkArea> work_ = makeWorkArea("", Stored, Flags);
};

TYPED_TEST_SUITE_P(SerialLine);

struct LineCase {
  const char* label;
  SerialSettings settings;
  uint16_t flags;
  const char* line;  // as the far end's terminal holds it
};

// A Linux pseudo-terminal keeps 8 data bits and no parity whatever is set,
// so only speed and stop bits can be read back; the rest shows in what is
// refused.
const LineCase AcceptedLines[] = {
    {"eightNoneOne", {9600, 8, 0, 0}, 0x0303, "009600 1"},  {"twoStopBits", {19200, 8, 2, 0}, 0x0000, "019200 2"},
    {"rtsHandshake", {38400, 7, 0, 2}, 0x1000, "038400 1"},  // RTS/CTS flow control
    {"markParity", {57600, 8, 2, 3}, 0x0101, "057600 2"},   {"spaceParity", {1200, 5, 0, 4}, 0x0202, "001200 1"},
    {"sevenEvenTwo", {57600, 7, 2, 2}, 0x0303, "057600 2"},
};

TYPED_TEST_P(SerialLine, SettingsReachTheFarEndAndBytesPassAsSent) {
  for (const LineCase& c : AcceptedLines) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(this->openA(c.settings, c.flags), SER_OK);
    EXPECT_EQ(this->kind_.line(0, this->handle_), c.line);
    this->kind_.checkLine(c.flags);
    // Binary: every byte value arrives as sent.
    const std::string bytes("\r\n\x03\x11\x13\x7f\xff\x00z", 9);
    this->kind_.send(this->handle_, bytes);
    char buffer[9];
    uint32_t received = 0;
    EXPECT_EQ(serialRead(this->handle_, buffer, sizeof buffer, &received), SER_OK);
    EXPECT_EQ(std::string(buffer, received), bytes);
    this->closeA();
  }
}

struct RefusedCase {
  const char* label;
  SerialSettings settings;
  uint16_t flags;
  bool strictOnly;  // a line that is not strict takes the nearest it can hold
};

const RefusedCase RefusedLines[] = {
    {"oneAndAHalfStopBits", {9600, 8, 1, 0}, 0, true},
    {"rateWithoutName", {12345, 8, 0, 0}, 0, true},
    {"rateZero", {0, 8, 0, 0}, 0, true},  // would hang the line up
    {"nineDataBits", {9600, 9, 0, 0}, 0, false},
    {"stopBitsCode3", {9600, 8, 3, 0}, 0, false},
    {"parityCode5", {9600, 8, 0, 5}, 0, false},
    {"rtsToggle", {9600, 8, 0, 0}, 0x2000, false},    // no termios counterpart
    {"dtrHandshake", {9600, 8, 0, 0}, 0x8000, true},  // likewise
};

TYPED_TEST_P(SerialLine, RefusedSettingsLeaveThePortFree) {
  for (const RefusedCase& c : RefusedLines) {
    if (c.strictOnly && !TypeParam::STRICT_LINE) continue;
    SCOPED_TRACE(c.label);
    EXPECT_EQ(this->openA(c.settings, c.flags), SER_ERR_SETSTATE);
    EXPECT_EQ(this->handle_, COMM_INVALID_HANDLE);
    ASSERT_EQ(this->openA(), SER_OK) << "a failed open leaves the device free";
    this->closeA();
  }
}

TYPED_TEST_P(SerialLine, WriteReachesTheFarEnd) {
  ASSERT_EQ(this->openA(), SER_OK);
  uint32_t written = 0;
  EXPECT_EQ(serialWrite(this->handle_, "hello", 5, &written), SER_OK);
  EXPECT_EQ(written, 5u);
  EXPECT_EQ(this->kind_.received(this->handle_, 5), "hello");
}

TYPED_TEST_P(SerialLine, ReadTimeOutIsOneSecondAfterOpenAndMovesInTensOfMs) {
  ASSERT_EQ(this->openA(), SER_OK);
  const uint32_t handle = this->handle_;
  EXPECT_EQ(readTimeoutOf(handle), 1000);
  char buffer[1];
  uint32_t received = 99;
  Stopwatch first;
  EXPECT_EQ(serialRead(handle, buffer, 1, &received), SER_ERR_IO);
  EXPECT_EQ(received, 0u);
  EXPECT_GE(first.elapsedMs(), TypeParam::LONG_READ_MIN_MS);
  EXPECT_LT(first.elapsedMs(), 2500);

  EXPECT_EQ(serialSetReadTimeout(handle, 100), 100);
  EXPECT_EQ(readTimeoutOf(handle), 1000);
  EXPECT_EQ(serialSetReadTimeout(handle, 30), 100);
  EXPECT_EQ(readTimeoutOf(handle), 300);
  Stopwatch second;
  EXPECT_EQ(serialRead(handle, buffer, 1, &received), SER_ERR_IO);
  EXPECT_GE(second.elapsedMs(), TypeParam::SHORT_READ_MIN_MS);
  EXPECT_LT(second.elapsedMs(), TypeParam::LONG_READ_MIN_MS);
  // 7 ms is below the 10 ms unit: it reads back as 0.
  EXPECT_EQ(serialSetReadTimeout(handle, 0), 30);
  CommTimeouts odd{0, 0, 7, 0, 0};
  ASSERT_TRUE(commSetTimeouts(handle, &odd));
  EXPECT_EQ(serialSetReadTimeout(handle, 2), 0);
  EXPECT_EQ(readTimeoutOf(handle), 20);
}

TYPED_TEST_P(SerialLine, ReadCollectsWhatArrivesDuringTheNextRead) {
  ASSERT_EQ(this->openA(), SER_OK);
  ASSERT_EQ(serialSetReadTimeout(this->handle_, 30), 100);  // 300 ms per read
  // The late bytes come after the first read's time-out, within the second's.
  this->kind_.sendLate(this->handle_);
  Stopwatch clock;
  char buffer[10];
  uint32_t received = 0;
  EXPECT_EQ(serialRead(this->handle_, buffer, sizeof buffer, &received), SER_OK);
  EXPECT_EQ(received, 10u);
  EXPECT_EQ(std::string(buffer, received), "abcdefghij");
  EXPECT_GE(clock.elapsedMs(), 440);
}

TYPED_TEST_P(SerialLine, ReadThatRunsDryGivesIoErrorWithThePartialCount) {
  ASSERT_EQ(this->openA(), SER_OK);
  ASSERT_EQ(serialSetReadTimeout(this->handle_, 30), 100);
  this->kind_.sendShort(this->handle_);
  Stopwatch clock;
  char buffer[10];
  uint32_t received = 0;
  EXPECT_EQ(serialRead(this->handle_, buffer, sizeof buffer, &received), SER_ERR_IO);
  EXPECT_EQ(received, 4u);
  EXPECT_EQ(std::string(buffer, 4), "abcd");
  EXPECT_GE(clock.elapsedMs(), 2 * TypeParam::SHORT_READ_MIN_MS)
      << "the first read waited out its time-out, the second found nothing";
}

TYPED_TEST_P(SerialLine, FlushInputDiscardsWhatWaitsAndKeepsTheTimeOut) {
  ASSERT_EQ(this->openA(), SER_OK);
  const uint32_t handle = this->handle_;
  Stopwatch empty;
  EXPECT_EQ(serialFlushInput(handle), 0);
  EXPECT_LT(empty.elapsedMs(), 45) << "nothing waiting: no read";

  this->kind_.sendBurst(handle);
  uint32_t waiting = 0;
  for (int i = 0; i < 400 && (commClearError(handle, &waiting), waiting < 1500); ++i) sleepMs(5);
  ASSERT_EQ(waiting, 1500u);
  Stopwatch full;
  EXPECT_EQ(serialFlushInput(handle), 0);
  // 512 + 512 + 476: the short read waits out 50 ms, not the port's 1000.
  EXPECT_GE(full.elapsedMs(), 45);
  EXPECT_LT(full.elapsedMs(), 600);
  ASSERT_TRUE(commClearError(handle, &waiting));
  EXPECT_EQ(waiting, 0u);
  EXPECT_EQ(readTimeoutOf(handle), 1000);

  this->kind_.send(handle, "z");
  char buffer[1];
  uint32_t received = 0;
  EXPECT_EQ(serialRead(handle, buffer, 1, &received), SER_OK);
  EXPECT_EQ(buffer[0], 'z');
}

TYPED_TEST_P(SerialLine, BreakLastsItsDuration) {
  ASSERT_EQ(this->openA(), SER_OK);
  Stopwatch clock;
  EXPECT_EQ(serialSendBreak(40, this->handle_), 0);
  EXPECT_GE(clock.elapsedMs(), 39);
}

// ------------------------------------------------------------ the commands

TYPED_TEST_P(SerialLine, ReopenAppliesTheSettingsAndTenTimesTheReplyTimeOut) {
  this->work_->replyTimeoutMs = 2000;
  ASSERT_EQ(this->reopen(0, Given), DRV_OK);
  const uint32_t first = this->work_->serialHandle;
  EXPECT_EQ(this->work_->active, 1);
  EXPECT_EQ(this->heldLine(0), "019200 2");
  EXPECT_EQ(readTimeoutOf(first), 20000) << "replyTimeoutMs taken as tens of ms";

  ASSERT_EQ(this->command(CMD_SERIAL_CLOSE), DRV_OK);
  EXPECT_EQ(this->work_->serialHandle, 0u);
  EXPECT_EQ(serialClose(first), SER_ERR_IO) << "closed by the command";
  EXPECT_TRUE(this->opensNow(0));

  // CMD_SERIAL_OPEN: the same device with the stored settings, and the
  // open's own 1000 ms.
  ASSERT_EQ(this->command(CMD_SERIAL_OPEN), DRV_OK);
  EXPECT_EQ(this->heldLine(0), "019200 2");
  EXPECT_EQ(readTimeoutOf(this->work_->serialHandle), 1000);
}

TYPED_TEST_P(SerialLine, ReopenWithBaudZeroOpensWithTheStoredSettings) {
  this->useName(1);
  ASSERT_EQ(this->reopen(0, SerialSettings{0, 7, 2, 1}), DRV_OK);
  EXPECT_EQ(this->work_->serialPortName, this->kind_.name(0));
  EXPECT_EQ(this->heldLine(0), "009600 1");
}

TYPED_TEST_P(SerialLine, ReopenNamingAnotherPortClosesTheHeldOneFirst) {
  ASSERT_EQ(this->reopen(0, Stored), DRV_OK);
  const uint32_t onA = this->work_->serialHandle;
  ASSERT_EQ(this->reopen(1, Given), DRV_OK);
  // Natively B's handle is A's descriptor number again: there the port's
  // lock shows the close.
  if (this->work_->serialHandle != onA) {
    EXPECT_EQ(serialClose(onA), SER_ERR_IO) << "the port on A was closed for B";
  }
  EXPECT_TRUE(this->opensNow(0));
  if (TypeParam::HELD_PORT_REFUSES_OPEN) {
    EXPECT_FALSE(this->opensNow(1));
  }
  EXPECT_EQ(this->heldLine(1), "019200 2");
  EXPECT_EQ(this->work_->serialPortName, this->kind_.name(1));
}

TYPED_TEST_P(SerialLine, ReopenOfTheHeldNameKeepsOnePortHeld) {
  ASSERT_EQ(this->reopen(0, Stored), DRV_OK);
  const uint32_t held = this->work_->serialHandle;
  const int32_t again = this->reopen(0, Given);
  if (TypeParam::HELD_PORT_REFUSES_OPEN) {
    ASSERT_EQ(again, DRV_FAIL) << "the held port refuses the second open";
  } else {
    std::cout << "second open of a held port: " << (again == DRV_OK ? "admitted" : "refused") << "\n";
  }
  EXPECT_TRUE(sameSettings(this->work_->serialSettings, Given)) << "stored for the next open";

  if (again == DRV_OK) {
    // Admitted (Wine; Windows refuses): the new handle is held, and the one
    // it replaces stays open, the caller's to close.
    EXPECT_NE(this->work_->serialHandle, held);
    EXPECT_EQ(this->heldLine(0), "019200 2");
    EXPECT_EQ(serialClose(held), SER_OK) << "the replaced handle is left open";
    return;
  }
  ASSERT_EQ(again, DRV_FAIL);
  EXPECT_EQ(this->work_->serialHandle, held);
  EXPECT_EQ(this->kind_.line(0, held), "009600 1") << "the held port keeps its line settings";
  EXPECT_EQ(this->command(CMD_SERIAL_OPEN), DRV_FAIL);
  EXPECT_EQ(this->work_->serialHandle, held);
  uint32_t written = 0;
  EXPECT_EQ(serialWrite(held, "still", 5, &written), SER_OK);
  EXPECT_EQ(this->kind_.received(held, 5), "still");
}

TYPED_TEST_P(SerialLine, AFailedOpenAfterAnotherPortLeavesNoPortHeld) {
  ASSERT_EQ(this->reopen(0, Stored), DRV_OK);
  const uint32_t onA = this->work_->serialHandle;
  // The second port refuses the line state (nine data bits) after the first
  // was closed for it.
  EXPECT_EQ(this->reopen(1, SerialSettings{9600, 9, 0, 0}), DRV_FAIL);
  EXPECT_EQ(this->work_->serialHandle, 0u);
  EXPECT_EQ(serialClose(onA), SER_ERR_IO) << "the port on A was closed for B";
  EXPECT_TRUE(this->opensNow(0));
  EXPECT_TRUE(this->opensNow(1));
  EXPECT_EQ(this->work_->serialPortName, this->kind_.name(1));
}

REGISTER_TYPED_TEST_SUITE_P(SerialLine, SettingsReachTheFarEndAndBytesPassAsSent, RefusedSettingsLeaveThePortFree,
                            WriteReachesTheFarEnd, ReadTimeOutIsOneSecondAfterOpenAndMovesInTensOfMs,
                            ReadCollectsWhatArrivesDuringTheNextRead, ReadThatRunsDryGivesIoErrorWithThePartialCount,
                            FlushInputDiscardsWhatWaitsAndKeepsTheTimeOut, BreakLastsItsDuration,
                            ReopenAppliesTheSettingsAndTenTimesTheReplyTimeOut,
                            ReopenWithBaudZeroOpensWithTheStoredSettings, ReopenNamingAnotherPortClosesTheHeldOneFirst,
                            ReopenOfTheHeldNameKeepsOnePortHeld, AFailedOpenAfterAnotherPortLeavesNoPortHeld);

// Names an instantiation's cases by the kind: Port/SerialLine/<NAME>.
struct KindName {
  template <class Kind>
  static std::string GetName(int) {
    return Kind::NAME;
  }
};

}  // namespace serialtest
