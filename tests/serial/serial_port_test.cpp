// The serial port routines on the null device and on names of no device,
// in both builds (a line with a far end: serial_line_suite.h).

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "serial/serial_port.h"
#include "serial_test_support.h"
#include "support/stopwatch.h"

namespace {

constexpr SerialSettings EightNoneOne9600{9600, 8, 0, 0};

struct OpenCase {
  const char* label;
  const char* name;
  int32_t result;
};

// "NUL" exactly skips the serial set-up; the same device under another
// spelling gets it, and fails it, since the null device has no line state.
const OpenCase OpenCases[] = {
    {"nullDevice", "NUL", SER_OK},          {"lowerCase", "nul", SER_ERR_GETSTATE},
    {"mixedCase", "Nul", SER_ERR_GETSTATE}, {"noSuchDevice", "ORXNODEV", SER_ERR_OPEN},
    {"emptyName", "", SER_ERR_OPEN},
};

void PrintTo(const OpenCase& c, std::ostream* out) { *out << c.label; }

class OpenByName : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenByName, GivesTheResultAndAHandleOnlyOnSuccess) {
  uint32_t handle = 0;
  ASSERT_EQ(serialOpen(GetParam().name, &EightNoneOne9600, 0, &handle), GetParam().result);
  if (GetParam().result == SER_OK) {
    EXPECT_NE(handle, COMM_INVALID_HANDLE);
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(serialClose(handle), SER_OK);
    EXPECT_EQ(serialClose(handle), SER_ERR_IO) << "closed once already";
  } else {
    EXPECT_EQ(handle, COMM_INVALID_HANDLE);
  }
}

INSTANTIATE_TEST_SUITE_P(Names, OpenByName, ::testing::ValuesIn(OpenCases), serialtest::LabelName());

TEST(NullDevice, TakesWritesGivesNothingAndHasNoTimeOuts) {
  uint32_t handle = 0;
  ASSERT_EQ(serialOpen("NUL", &EightNoneOne9600, 0, &handle), SER_OK);
  // The null device admits any number of opens.
  uint32_t second = 0;
  ASSERT_EQ(serialOpen("NUL", &EightNoneOne9600, 0, &second), SER_OK);
  EXPECT_NE(second, handle);

  uint32_t written = 99;
  EXPECT_EQ(serialWrite(handle, "hello", 5, &written), SER_OK);
  EXPECT_EQ(written, 5u);
  EXPECT_EQ(serialWrite(handle, "hello", 5, nullptr), SER_OK);

  char buffer[4];
  uint32_t received = 99;
  EXPECT_EQ(serialRead(handle, buffer, sizeof buffer, &received), SER_ERR_IO) << "a read that delivers nothing";
  EXPECT_EQ(received, 0u);

  EXPECT_EQ(serialSetReadTimeout(handle, 30), 0) << "no time-outs to read or set";
  EXPECT_EQ(serialFlushInput(handle), 0);
  EXPECT_EQ(serialSendBreak(1, handle), 0);
  EXPECT_EQ(serialClose(second), SER_OK);
  EXPECT_EQ(serialClose(handle), SER_OK);
}

TEST(ClosedHandle, EveryRoutineFails) {
  uint32_t handle = 0;
  ASSERT_EQ(serialOpen("NUL", &EightNoneOne9600, 0, &handle), SER_OK);
  ASSERT_EQ(serialClose(handle), SER_OK);

  uint32_t count = 77;
  EXPECT_EQ(serialWrite(handle, "x", 1, &count), SER_ERR_IO);
  EXPECT_EQ(count, 77u) << "a failed write leaves the count alone";
  char buffer[1];
  EXPECT_EQ(serialRead(handle, buffer, 1, &count), SER_ERR_IO);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(serialSetReadTimeout(handle, 30), 0);
  EXPECT_EQ(serialFlushInput(handle), 1) << "the discarding read failed";
  EXPECT_EQ(serialClose(handle), SER_ERR_IO);
}

TEST(SerialSleep, WaitsAndGivesZero) {
  Stopwatch clock;
  EXPECT_EQ(serialSleep(30), 0);
  EXPECT_GE(clock.elapsedMs(), 29);
}

}  // namespace
