// The serial line suite on pseudo-terminals (native build): the slave is
// the port the driver opens by its path, the master, held by the test, is
// the far end. And what only a terminal of this system shows: its lock
// against other programs, the standard streams, a write that fills the
// terminal's buffers.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>
#include <vector>

#include "serial_line_suite.h"

namespace serialtest {
namespace {

// A pseudo-terminal. The test keeps its own slave descriptor open so the
// line stays up while the driver's port comes and goes.
class Pty {
 public:
  Pty() {
    char name[128] = {};
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return;
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    name_ = name;
  }
  ~Pty() {
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  // The device name the driver opens; serialPortName holds at most 11.
  const std::string& name() const { return name_; }
  bool usable() const { return !name_.empty() && name_.size() <= 11; }

  // The line's settings, as the terminal holds them.
  termios line() const {
    termios state{};
    tcgetattr(master_, &state);
    return state;
  }

  // Bytes the far end sends.
  void send(const std::string& bytes) const {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = write(master_, bytes.data() + sent, bytes.size() - sent);
      if (n > 0)
        sent += static_cast<size_t>(n);
      else
        sleepMs(1);
    }
  }
  // Up to count bytes the far end receives within timeoutMs.
  std::string receive(size_t count, int timeoutMs = 1000) const {
    std::string got;
    Stopwatch clock;
    while (got.size() < count && clock.elapsedMs() < timeoutMs) {
      pollfd entry{master_, POLLIN, 0};
      poll(&entry, 1, 10);
      char buffer[4096];
      const ssize_t n = read(master_, buffer, std::min(sizeof buffer, count - got.size()));
      if (n > 0) got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string name_;
};

unsigned speedOf(speed_t code) {
  static const struct {
    speed_t code;
    unsigned rate;
  } speeds[] = {{B0, 0},         {B50, 50},       {B110, 110},      {B300, 300},   {B600, 600},
                {B1200, 1200},   {B2400, 2400},   {B4800, 4800},    {B9600, 9600}, {B19200, 19200},
                {B38400, 38400}, {B57600, 57600}, {B115200, 115200}};
  for (const auto& row : speeds) {
    if (row.code == code) return row.rate;
  }
  return 1;  // none of these
}

// The far end is the master side of each port's pseudo-terminal.
class PtyKind {
 public:
  static constexpr const char* NAME = "Pty";
  static constexpr bool HELD_PORT_REFUSES_OPEN = true;  // the driver locks the terminal
  static constexpr bool STRICT_LINE = true;
  static constexpr long long LONG_READ_MIN_MS = 990;
  static constexpr long long SHORT_READ_MIN_MS = 295;

  ~PtyKind() {
    if (late_.joinable()) late_.join();
  }

  std::string missing() const {
    return ports_[0].usable() && ports_[1].usable() ? "" : "no pseudo-terminals with short enough names";
  }
  std::string name(int port) const { return ports_[port].name(); }
  std::string line(int port, uint32_t) const {
    const termios state = ports_[port].line();
    char text[16];
    std::snprintf(text, sizeof text, "%06u %d", speedOf(cfgetospeed(&state)), (state.c_cflag & CSTOPB) != 0 ? 2 : 1);
    return text;
  }
  void send(uint32_t, const std::string& bytes) { ports_[0].send(bytes); }
  std::string received(uint32_t, size_t count) { return ports_[0].receive(count); }
  void sendLate(uint32_t) {
    ports_[0].send("abcd");
    late_ = std::thread([this] {
      sleepMs(450);
      ports_[0].send("efghij");
    });
  }
  void sendShort(uint32_t) { ports_[0].send("abcd"); }
  void sendBurst(uint32_t) { ports_[0].send(std::string(1500, 'f')); }
  // Raw: no editing, echo or signals; flow control only as asked.
  void checkLine(uint16_t flags) const {
    const termios line = ports_[0].line();
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(line.c_oflag & OPOST, 0u);
    EXPECT_EQ(line.c_iflag & (ICRNL | IXON | IXOFF), 0u);
    EXPECT_NE(line.c_cflag & CLOCAL, 0u);
    EXPECT_EQ((line.c_cflag & CRTSCTS) != 0, flags == 0x1000);
  }

  const Pty& pty(int port) const { return ports_[port]; }

 private:
  Pty ports_[2];
  std::thread late_;
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Port, SerialLine, PtyKind, KindName);

namespace {

constexpr SerialSettings EightNoneOne9600{9600, 8, 0, 0};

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

// A far end that reads nothing, and a write time-out: the terminal's
// buffers fill, the write stops short.
TEST_F(PtyPort, AWriteToAFarEndThatReadsNothingStopsShort) {
  ASSERT_EQ(openPort(), SER_OK);
  CommTimeouts timeouts{};
  ASSERT_TRUE(commGetTimeouts(handle_, &timeouts));
  timeouts.WriteTotalTimeoutConstant = 100;
  ASSERT_TRUE(commSetTimeouts(handle_, &timeouts));
  const std::vector<char> flood(1 << 20, 'w');
  uint32_t written = 0;
  EXPECT_EQ(serialWrite(handle_, flood.data(), static_cast<uint32_t>(flood.size()), &written), SER_ERR_SHORT);
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, flood.size());
}

}  // namespace
}  // namespace serialtest
