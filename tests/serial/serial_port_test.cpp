// The serial port routines on real devices: the null device on both
// builds; natively, pseudo-terminals whose master side is the far end.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "serial/serial_port.h"
#include "serial_test_support.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#endif

namespace {

using serialtest::Stopwatch;

constexpr SerialSettings EightNoneOne9600{9600, 8, 0, 0};

struct OpenCase {
  const char* label;
  const char* name;
  int32_t result;
};

// "NUL" exactly skips the serial set-up; the same device under another
// spelling gets it, and fails it, since the null device has no line state.
const OpenCase OpenCases[] = {
    {"nullDevice", "NUL", SER_OK},
    {"lowerCase", "nul", SER_ERR_GETSTATE},
    {"mixedCase", "Nul", SER_ERR_GETSTATE},
    {"noSuchDevice", "ORXNODEV", SER_ERR_OPEN},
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

#ifndef _WIN32

using serialtest::Pty;

struct DevicePathCase {
  const char* label;
  const char* name;
  const char* path;  // nullptr: no path
};

const DevicePathCase DevicePathCases[] = {
    {"nullDevice", "NUL", "/dev/null"},
    {"nullDeviceAnyCase", "nul", "/dev/null"},
    {"firstComPort", "COM1", "/dev/ttyS0"},
    {"comPortAnyCase", "com12", "/dev/ttyS11"},
    {"deviceNamespace", "\\\\.\\COM10", "/dev/ttyS9"},
    {"lastComPort", "COM256", "/dev/ttyS255"},
    {"comZero", "COM0", "/dev/COM0"},  // no COM port number: a name like any other
    {"comLeadingZero", "COM01", "/dev/COM01"},
    {"comBeyond256", "COM257", "/dev/COM257"},
    {"comNoNumber", "COM", "/dev/COM"},
    {"plainName", "ttyUSB0", "/dev/ttyUSB0"},
    {"absolutePath", "/dev/pts/3", "/dev/pts/3"},
    {"relativePath", "./port", "./port"},
    {"emptyName", "", nullptr},
    {"namespaceAlone", "\\\\.\\", nullptr},
};

void PrintTo(const DevicePathCase& c, std::ostream* out) { *out << c.label; }

class DevicePath : public ::testing::TestWithParam<DevicePathCase> {};

TEST_P(DevicePath, FollowsWhatALinuxUserExpects) {
  char path[64];
  const int mapped = commDevicePath(GetParam().name, path, sizeof path);
  if (GetParam().path == nullptr) {
    EXPECT_EQ(mapped, 0);
  } else {
    ASSERT_EQ(mapped, 1);
    EXPECT_STREQ(path, GetParam().path);
  }
}

INSTANTIATE_TEST_SUITE_P(Names, DevicePath, ::testing::ValuesIn(DevicePathCases), serialtest::LabelName());

TEST(DevicePathLimit, ATooLongPathIsNoPath) {
  char path[13];
  EXPECT_EQ(commDevicePath("ttyUSB0", path, sizeof path), 1);  // "/dev/ttyUSB0" and its NUL: 13
  EXPECT_EQ(commDevicePath("ttyUSB10", path, sizeof path), 0);
}

// Opens the pty's slave by name; the fixture closes what is left open.
class PtyPort : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!pty_.usable()) GTEST_SKIP() << "no pseudo-terminal with a short enough name";
  }
  void TearDown() override {
    if (handle_ != COMM_INVALID_HANDLE) serialClose(handle_);
  }
  int32_t openPort(SerialSettings settings = EightNoneOne9600, uint16_t flags = 0x0303) {
    return serialOpen(pty_.name().c_str(), &settings, flags, &handle_);
  }

  Pty pty_;
  uint32_t handle_ = COMM_INVALID_HANDLE;
};

struct LineCase {
  const char* label;
  SerialSettings settings;
  uint16_t flags;
  int32_t result;
  speed_t speed;  // read back from the terminal when the open succeeds
  int stopBits;
};

// A Linux pseudo-terminal keeps 8 data bits and no parity whatever is set,
// so only speed and stop bits can be read back; the rest shows in what is
// refused.
const LineCase LineCases[] = {
    {"eightNoneOne", {9600, 8, 0, 0}, 0x0303, SER_OK, B9600, 1},
    {"twoStopBits", {19200, 8, 2, 0}, 0x0000, SER_OK, B19200, 2},
    {"rtsHandshake", {38400, 7, 0, 2}, 0x1000, SER_OK, B38400, 1},  // RTS/CTS flow control
    {"markParity", {57600, 8, 2, 3}, 0x0101, SER_OK, B57600, 2},
    {"spaceParity", {1200, 5, 0, 4}, 0x0202, SER_OK, B1200, 1},
    {"oneAndAHalfStopBits", {9600, 8, 1, 0}, 0, SER_ERR_SETSTATE, B0, 0},
    {"rateWithoutName", {12345, 8, 0, 0}, 0, SER_ERR_SETSTATE, B0, 0},
    {"rateZero", {0, 8, 0, 0}, 0, SER_ERR_SETSTATE, B0, 0},  // would hang the line up
    {"nineDataBits", {9600, 9, 0, 0}, 0, SER_ERR_SETSTATE, B0, 0},
    {"stopBitsCode3", {9600, 8, 3, 0}, 0, SER_ERR_SETSTATE, B0, 0},
    {"parityCode5", {9600, 8, 0, 5}, 0, SER_ERR_SETSTATE, B0, 0},
    {"rtsToggle", {9600, 8, 0, 0}, 0x2000, SER_ERR_SETSTATE, B0, 0},     // no termios counterpart
    {"dtrHandshake", {9600, 8, 0, 0}, 0x8000, SER_ERR_SETSTATE, B0, 0},  // likewise
};

void PrintTo(const LineCase& c, std::ostream* out) { *out << c.label; }

class PtyLine : public PtyPort, public ::testing::WithParamInterface<LineCase> {};

TEST_P(PtyLine, SettingsReachTheTerminalOrAreRefused) {
  const LineCase& c = GetParam();
  ASSERT_EQ(openPort(c.settings, c.flags), c.result);
  if (c.result != SER_OK) {
    EXPECT_EQ(handle_, COMM_INVALID_HANDLE);
    ASSERT_EQ(openPort(), SER_OK) << "a failed open leaves the device free";
    return;
  }
  EXPECT_EQ(pty_.speed(), c.speed);
  EXPECT_EQ(pty_.stopBits(), c.stopBits);
  const termios line = pty_.line();
  EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG), 0u) << "raw: no editing, echo or signals";
  EXPECT_EQ(line.c_oflag & OPOST, 0u);
  EXPECT_EQ(line.c_iflag & (ICRNL | IXON | IXOFF), 0u);
  EXPECT_NE(line.c_cflag & CLOCAL, 0u);
  EXPECT_EQ((line.c_cflag & CRTSCTS) != 0, c.flags == 0x1000);
  // Binary: every byte value arrives as sent.
  const std::string bytes("\r\n\x03\x11\x13\x7f\xff\x00z", 9);
  pty_.send(bytes);
  char buffer[9];
  uint32_t received = 0;
  EXPECT_EQ(serialRead(handle_, buffer, sizeof buffer, &received), SER_OK);
  EXPECT_EQ(std::string(buffer, received), bytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, PtyLine, ::testing::ValuesIn(LineCases), serialtest::LabelName());

TEST_F(PtyPort, AHeldPortRefusesASecondOpenHereAndInAnotherProcess) {
  ASSERT_EQ(openPort(), SER_OK);
  uint32_t second = 0;
  EXPECT_EQ(serialOpen(pty_.name().c_str(), &EightNoneOne9600, 0, &second), SER_ERR_OPEN);
  EXPECT_EQ(second, COMM_INVALID_HANDLE);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    uint32_t theirs = 0;
    _exit(serialOpen(pty_.name().c_str(), &EightNoneOne9600, 0, &theirs));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), SER_ERR_OPEN);

  // The refusals left the held port as it was.
  uint32_t written = 0;
  EXPECT_EQ(serialWrite(handle_, "held", 4, &written), SER_OK);
  EXPECT_EQ(pty_.receive(4), "held");

  ASSERT_EQ(serialClose(handle_), SER_OK);
  handle_ = COMM_INVALID_HANDLE;
  EXPECT_EQ(openPort(), SER_OK) << "closed, the device is free again";
}

// What open() gives a program that takes no lock, run as an ordinary user
// (root is never refused by the terminal): 0 opened, else the errno.
int plainOpenError(const std::string& path) {
  const pid_t child = fork();
  if (child == 0) {
    if (getuid() == 0 && setuid(65534) != 0) _exit(255);
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    _exit(fd >= 0 ? 0 : errno);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(PtyPort, AHeldTerminalRefusesProgramsThatTakeNoLockUntilClosed) {
  ASSERT_EQ(chmod(pty_.name().c_str(), 0666), 0);
  ASSERT_EQ(plainOpenError(pty_.name()), 0) << "free before the port is held";
  ASSERT_EQ(openPort(), SER_OK);
  EXPECT_EQ(plainOpenError(pty_.name()), EBUSY);
  ASSERT_EQ(serialClose(handle_), SER_OK);
  handle_ = COMM_INVALID_HANDLE;
  EXPECT_EQ(plainOpenError(pty_.name()), 0) << "the close gave the terminal back";
}

TEST_F(PtyPort, AHandleIsNeverAStandardStream) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(0);  // a host without standard input: open() would give 0
    uint32_t handle = 0;
    const SerialSettings settings = EightNoneOne9600;
    const int32_t result = serialOpen(pty_.name().c_str(), &settings, 0, &handle);
    _exit(result == SER_OK && handle >= 3 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(PtyPort, ReadTimeOutIsOneSecondAfterOpenAndMovesInTensOfMs) {
  ASSERT_EQ(openPort(), SER_OK);
  EXPECT_EQ(serialtest::readTimeoutOf(handle_), 1000);
  char buffer[1];
  uint32_t received = 99;
  Stopwatch first;
  EXPECT_EQ(serialRead(handle_, buffer, 1, &received), SER_ERR_IO);
  EXPECT_EQ(received, 0u);
  EXPECT_GE(first.elapsedMs(), 990);
  EXPECT_LT(first.elapsedMs(), 2500);

  EXPECT_EQ(serialSetReadTimeout(handle_, 100), 100);
  EXPECT_EQ(serialtest::readTimeoutOf(handle_), 1000);
  EXPECT_EQ(serialSetReadTimeout(handle_, 30), 100);
  EXPECT_EQ(serialtest::readTimeoutOf(handle_), 300);
  Stopwatch second;
  EXPECT_EQ(serialRead(handle_, buffer, 1, &received), SER_ERR_IO);
  EXPECT_GE(second.elapsedMs(), 295);
  EXPECT_LT(second.elapsedMs(), 990);
  // 7 ms is below the 10 ms unit: it reads back as 0.
  EXPECT_EQ(serialSetReadTimeout(handle_, 0), 30);
  CommTimeouts odd{0, 0, 7, 0, 0};
  ASSERT_TRUE(commSetTimeouts(handle_, &odd));
  EXPECT_EQ(serialSetReadTimeout(handle_, 2), 0);
  EXPECT_EQ(serialtest::readTimeoutOf(handle_), 20);
}

TEST_F(PtyPort, ReadCollectsWhatArrivesDuringTheNextRead) {
  ASSERT_EQ(openPort(), SER_OK);
  ASSERT_EQ(serialSetReadTimeout(handle_, 30), 100);  // 300 ms per read
  pty_.send("abcd");
  std::thread late([this] {
    serialtest::sleepMs(450);  // after the first read's time-out, within the second's
    pty_.send("efghij");
  });
  char buffer[10];
  uint32_t received = 0;
  Stopwatch clock;
  const int32_t result = serialRead(handle_, buffer, sizeof buffer, &received);
  late.join();
  EXPECT_EQ(result, SER_OK);
  EXPECT_EQ(received, 10u);
  EXPECT_EQ(std::string(buffer, received), "abcdefghij");
  EXPECT_GE(clock.elapsedMs(), 440);
}

TEST_F(PtyPort, ReadThatRunsDryGivesIoErrorWithThePartialCount) {
  ASSERT_EQ(openPort(), SER_OK);
  ASSERT_EQ(serialSetReadTimeout(handle_, 30), 100);
  pty_.send("abcd");
  char buffer[10];
  uint32_t received = 0;
  Stopwatch clock;
  EXPECT_EQ(serialRead(handle_, buffer, sizeof buffer, &received), SER_ERR_IO);
  EXPECT_EQ(received, 4u);
  EXPECT_EQ(std::string(buffer, 4), "abcd");
  EXPECT_GE(clock.elapsedMs(), 590) << "the first read waited out its time-out, the second found nothing";
}

TEST_F(PtyPort, WriteSendsAllOrReportsHowMuchWent) {
  ASSERT_EQ(openPort(), SER_OK);
  uint32_t written = 0;
  EXPECT_EQ(serialWrite(handle_, "hello", 5, &written), SER_OK);
  EXPECT_EQ(written, 5u);
  EXPECT_EQ(pty_.receive(5), "hello");

  // A far end that reads nothing, and a write time-out: the terminal's
  // buffers fill, the write stops short.
  CommTimeouts timeouts{};
  ASSERT_TRUE(commGetTimeouts(handle_, &timeouts));
  timeouts.WriteTotalTimeoutConstant = 100;
  ASSERT_TRUE(commSetTimeouts(handle_, &timeouts));
  const std::vector<char> flood(1 << 20, 'w');
  written = 0;
  EXPECT_EQ(serialWrite(handle_, flood.data(), static_cast<uint32_t>(flood.size()), &written), SER_ERR_SHORT);
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, flood.size());
}

TEST_F(PtyPort, FlushInputDiscardsWhatWaitsAndKeepsTheTimeOut) {
  ASSERT_EQ(openPort(), SER_OK);
  Stopwatch empty;
  EXPECT_EQ(serialFlushInput(handle_), 0);
  EXPECT_LT(empty.elapsedMs(), 45) << "nothing waiting: no read";

  pty_.send(std::string(1500, 'q'));
  for (int i = 0; i < 200 && pty_.waiting() < 1500; ++i) serialtest::sleepMs(5);
  ASSERT_EQ(pty_.waiting(), 1500);
  Stopwatch full;
  EXPECT_EQ(serialFlushInput(handle_), 0);
  // 512 + 512 + 476: the short read waits out 50 ms, not the port's 1000.
  EXPECT_GE(full.elapsedMs(), 45);
  EXPECT_LT(full.elapsedMs(), 600);
  EXPECT_EQ(pty_.waiting(), 0);
  EXPECT_EQ(serialtest::readTimeoutOf(handle_), 1000);

  pty_.send("z");
  char buffer[1];
  uint32_t received = 0;
  EXPECT_EQ(serialRead(handle_, buffer, 1, &received), SER_OK);
  EXPECT_EQ(buffer[0], 'z');
}

TEST_F(PtyPort, BreakLastsItsDuration) {
  ASSERT_EQ(openPort(), SER_OK);
  Stopwatch clock;
  EXPECT_EQ(serialSendBreak(40, handle_), 0);
  EXPECT_GE(clock.elapsedMs(), 39);
}

#endif

}  // namespace
