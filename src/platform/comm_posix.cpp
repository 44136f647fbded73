// POSIX backend of the serial device calls, over termios.
//
// What Windows keeps with a port handle, this file keeps itself:
// - Exclusive use (share mode 0): flock() on the open file description, so a
//   second open of a held terminal fails in this process as well as in any
//   other that takes the lock; TIOCEXCL on top refuses opens by programs that
//   take no lock (the system refuses them unless they run as root).
// - The time-outs (COMMTIMEOUTS): one record per descriptor in portRecords,
//   and reads and writes that poll() up to the deadline they give. The
//   descriptor stays non-blocking; the waiting is done here.
// - Binary mode: the line is switched to raw input and output at every
//   commSetState, since a Windows port never edits or echoes what it carries.
// A handle is the descriptor itself, always 3 or more: the standard streams'
// numbers, 0 above all, never name a port.
#ifndef _WIN32

#include "platform/comm.h"

#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/system.h"

namespace {

constexpr uint32_t MAXDWORD_VALUE = 0xFFFFFFFFu;  // MAXDWORD: "return at once" in ReadIntervalTimeout
constexpr int FIRST_PORT_FD = 3;                  // below: the standard streams
constexpr int PORT_FD_LIMIT = 1024;               // descriptors that can hold a port
constexpr size_t DEVICE_PATH_CAPACITY = 256;      // longest device path opened, with its NUL

// What a Windows handle would carry, per descriptor. A slot belongs to the
// port that holds that descriptor; commOpen clears it.
struct PortRecord {
  CommTimeouts timeouts;  // as SetCommTimeouts left them
  bool madeExclusive;     // TIOCEXCL is ours, to take back at close
};
PortRecord portRecords[PORT_FD_LIMIT];

// Line speeds termios can name; any other rate is refused.
struct SpeedRow {
  uint32_t rate;  // bits per second
  speed_t code;   // termios speed
};
constexpr SpeedRow SPEED_TABLE[] = {
    {50, B50},         {75, B75},         {110, B110},     {134, B134},     {150, B150},       {200, B200},
    {300, B300},       {600, B600},       {1200, B1200},   {1800, B1800},   {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
#ifdef B460800
    {460800, B460800}, {921600, B921600},
#endif
};

// Data bits and their termios character size.
struct ByteSizeRow {
  uint8_t bits;
  tcflag_t size;
};
constexpr ByteSizeRow BYTE_SIZE_TABLE[] = {
    {5, CS5},
    {6, CS6},
    {7, CS7},
    {8, CS8},
};

#ifdef CMSPAR
constexpr tcflag_t STICK_PARITY = CMSPAR;  // mark and space parity
#else
constexpr tcflag_t STICK_PARITY = 0;  // none: mark and space are refused
#endif
#ifdef CRTSCTS
constexpr tcflag_t RTS_CTS_FLOW = CRTSCTS;
#else
constexpr tcflag_t RTS_CTS_FLOW = 0;
#endif

// Parity codes, indexed by COMM_PARITY_*.
struct ParityRow {
  tcflag_t flags;  // PARENB, PARODD, CMSPAR as the code asks
  bool possible;   // false where this system has no way to send it
};
constexpr ParityRow PARITY_TABLE[] = {
    {0, true},                                            // COMM_PARITY_NONE
    {PARENB | PARODD, true},                              // COMM_PARITY_ODD
    {PARENB, true},                                       // COMM_PARITY_EVEN
    {PARENB | STICK_PARITY | PARODD, STICK_PARITY != 0},  // COMM_PARITY_MARK
    {PARENB | STICK_PARITY, STICK_PARITY != 0},           // COMM_PARITY_SPACE
};

// The descriptor of a handle, or -1 for a value that cannot be one of ours.
int portFd(uint32_t handle) {
  if (handle < FIRST_PORT_FD || handle >= PORT_FD_LIMIT) return -1;
  return static_cast<int>(handle);
}

// "COMn" with n from 1 to 256, any case, no leading zero.
bool comPortNumber(const char* name, unsigned* number) {
  if (strncasecmp(name, "COM", 3) != 0) return false;
  const char* digits = name + 3;
  const size_t count = strlen(digits);
  if (count == 0 || count > 3 || digits[0] == '0' || strspn(digits, "0123456789") != count) return false;
  unsigned value = 0;
  for (size_t i = 0; i < count; ++i) value = value * 10 + static_cast<unsigned>(digits[i] - '0');
  if (value > 256) return false;
  *number = value;
  return true;
}

// Milliseconds left until deadline, 0 when it has passed.
uint64_t msLeft(uint64_t deadline) {
  const uint64_t now = platformMonotonicMs();
  return deadline > now ? deadline - now : 0;
}

// Waits until the descriptor is ready for events, at most waitMs
// milliseconds (-1: no limit). 1 ready, 0 time-out, -1 the line hung up or
// failed.
int waitReady(int fd, short events, int64_t waitMs) {
  pollfd entry{fd, events, 0};
  const int timeout = waitMs < 0 ? -1 : waitMs > INT_MAX ? INT_MAX : static_cast<int>(waitMs);
  const int ready = poll(&entry, 1, timeout);
  if (ready < 0) return errno == EINTR ? 0 : -1;
  if (ready == 0) return 0;
  return (entry.revents & events) != 0 ? 1 : -1;
}

// Makes the terminal refuse further opens (TIOCEXCL), unless someone else
// already did; true when the setting is ours. Root is not refused, so for
// it the lock is what keeps the port to one user.
bool claimExclusive(int fd) {
#ifdef TIOCGEXCL
  int already = 0;
  if (ioctl(fd, TIOCGEXCL, &already) == 0 && already != 0) return false;
#endif
  return ioctl(fd, TIOCEXCL) == 0;
}

// Drives one modem line. A terminal without modem lines (a pseudo-terminal)
// answers ENOTTY or EINVAL; that is no failure of the port.
bool setModemLine(int fd, int line, bool on) {
  if (ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line) == 0) return true;
  return errno == ENOTTY || errno == EINVAL;
}

// The settings termios has no counterpart for. Refused rather than ignored,
// so that a port never runs with a line discipline other than the one asked.
bool beyondTermios(const CommState& state) {
  return state.fOutxDsrFlow != 0 || state.fDsrSensitivity != 0 || state.fErrorChar != 0 || state.fNull != 0 ||
         state.fAbortOnError != 0 || state.fDtrControl >= COMM_DTR_CONTROL_HANDSHAKE ||
         state.fRtsControl >= COMM_RTS_CONTROL_TOGGLE;
}

}  // namespace

int commDevicePath(const char* name, char* path, size_t size) {
  if (name == nullptr) return 0;
  if (strncmp(name, "\\\\.\\", 4) == 0) name += 4;  // the Win32 device namespace prefix
  if (name[0] == '\0') return 0;
  unsigned number = 0;
  int length = 0;
  if (strcasecmp(name, "NUL") == 0) {
    length = snprintf(path, size, "/dev/null");
  } else if (comPortNumber(name, &number)) {
    length = snprintf(path, size, "/dev/ttyS%u", number - 1);
  } else if (strchr(name, '/') != nullptr) {
    length = snprintf(path, size, "%s", name);
  } else {
    length = snprintf(path, size, "/dev/%s", name);
  }
  return length >= 0 && static_cast<size_t>(length) < size ? 1 : 0;
}

uint32_t commOpen(const char* name) {
  char path[DEVICE_PATH_CAPACITY];
  if (!commDevicePath(name, path, sizeof path)) return COMM_INVALID_HANDLE;
  // Non-blocking, so that opening a modem line does not wait for carrier.
  int fd = -1;
  do {
    fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return COMM_INVALID_HANDLE;
  if (fd < FIRST_PORT_FD || fd >= PORT_FD_LIMIT) {
    // A host that closed its standard input gets fd 0 here: move it up.
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, FIRST_PORT_FD);
    close(fd);
    fd = moved;
    if (fd < 0) return COMM_INVALID_HANDLE;
    if (fd >= PORT_FD_LIMIT) {
      close(fd);
      return COMM_INVALID_HANDLE;
    }
  }
  portRecords[fd] = PortRecord{};
  if (isatty(fd)) {
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      return COMM_INVALID_HANDLE;
    }
    portRecords[fd].madeExclusive = claimExclusive(fd);
  }
  return static_cast<uint32_t>(fd);
}

int commClose(uint32_t handle) {
  const int fd = portFd(handle);
  if (fd < 0) return 0;
  // A pseudo-terminal keeps its flags while its master is open: give the
  // terminal back as it was found, or the next open of it is refused.
  if (portRecords[fd].madeExclusive) ioctl(fd, TIOCNXCL);
  portRecords[fd].madeExclusive = false;
  // Linux releases the descriptor even when close() reports EINTR.
  return close(fd) == 0 || errno == EINTR ? 1 : 0;
}

int commGetState(uint32_t handle, CommState* state) {
  const int fd = portFd(handle);
  termios line{};
  if (fd < 0 || tcgetattr(fd, &line) != 0) return 0;
  *state = CommState{};
  const speed_t speed = cfgetospeed(&line);
  for (const SpeedRow& row : SPEED_TABLE) {
    if (row.code == speed) state->BaudRate = row.rate;
  }
  for (const ByteSizeRow& row : BYTE_SIZE_TABLE) {
    if ((line.c_cflag & CSIZE) == row.size) state->ByteSize = row.bits;
  }
  const bool odd = (line.c_cflag & PARODD) != 0;
  if ((line.c_cflag & PARENB) == 0) {
    state->Parity = COMM_PARITY_NONE;
  } else if ((line.c_cflag & STICK_PARITY) != 0) {
    state->Parity = odd ? COMM_PARITY_MARK : COMM_PARITY_SPACE;
  } else {
    state->Parity = odd ? COMM_PARITY_ODD : COMM_PARITY_EVEN;
  }
  state->StopBits = (line.c_cflag & CSTOPB) != 0 ? COMM_STOP_BITS_TWO : COMM_STOP_BITS_ONE;
  state->fBinary = 1;
  state->fParity = (line.c_iflag & INPCK) != 0 ? 1 : 0;
  state->fOutX = (line.c_iflag & IXON) != 0 ? 1 : 0;
  state->fInX = (line.c_iflag & IXOFF) != 0 ? 1 : 0;
  state->XonChar = static_cast<char>(line.c_cc[VSTART]);
  state->XoffChar = static_cast<char>(line.c_cc[VSTOP]);
  const bool rtsCts = RTS_CTS_FLOW != 0 && (line.c_cflag & RTS_CTS_FLOW) != 0;
  state->fOutxCtsFlow = rtsCts ? 1 : 0;
  // Without modem lines (a pseudo-terminal) report them on, as an opened
  // Windows port has them.
  int lines = TIOCM_DTR | TIOCM_RTS;
  if (ioctl(fd, TIOCMGET, &lines) != 0) lines = TIOCM_DTR | TIOCM_RTS;
  state->fDtrControl = (lines & TIOCM_DTR) != 0 ? COMM_DTR_CONTROL_ENABLE : COMM_DTR_CONTROL_DISABLE;
  state->fRtsControl = rtsCts                     ? COMM_RTS_CONTROL_HANDSHAKE
                       : (lines & TIOCM_RTS) != 0 ? COMM_RTS_CONTROL_ENABLE
                                                  : COMM_RTS_CONTROL_DISABLE;
  return 1;
}

int commSetState(uint32_t handle, const CommState* state) {
  const int fd = portFd(handle);
  termios line{};
  if (fd < 0 || tcgetattr(fd, &line) != 0) return 0;
  const SpeedRow* speed = nullptr;
  for (const SpeedRow& row : SPEED_TABLE) {
    if (row.rate == state->BaudRate) speed = &row;
  }
  const ByteSizeRow* size = nullptr;
  for (const ByteSizeRow& row : BYTE_SIZE_TABLE) {
    if (row.bits == state->ByteSize) size = &row;
  }
  // One and a half stop bits have no termios counterpart: refused.
  const bool stopBitsKnown = state->StopBits == COMM_STOP_BITS_ONE || state->StopBits == COMM_STOP_BITS_TWO;
  const bool parityKnown =
      state->Parity < sizeof PARITY_TABLE / sizeof PARITY_TABLE[0] && PARITY_TABLE[state->Parity].possible;
  if (speed == nullptr || size == nullptr || !stopBitsKnown || !parityKnown || beyondTermios(*state)) return 0;
  const bool rtsCts = state->fOutxCtsFlow != 0 || state->fRtsControl == COMM_RTS_CONTROL_HANDSHAKE;
  if (rtsCts && RTS_CTS_FLOW == 0) return 0;

  // Raw bytes both ways: no echo, no line editing, no signals, no newline
  // translation, no stripping of the eighth bit.
  line.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL |
                                         IXON | IXOFF | IXANY);
  if (state->fParity != 0) line.c_iflag |= INPCK;
  if (state->fOutX != 0) line.c_iflag |= IXON;
  if (state->fInX != 0) line.c_iflag |= IXOFF;
  line.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  line.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
  line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | STICK_PARITY | CSTOPB | RTS_CTS_FLOW);
  line.c_cflag |= size->size | PARITY_TABLE[state->Parity].flags | CREAD | CLOCAL;
  if (state->StopBits == COMM_STOP_BITS_TWO) line.c_cflag |= CSTOPB;
  if (rtsCts) line.c_cflag |= RTS_CTS_FLOW;
  line.c_cc[VMIN] = 1;
  line.c_cc[VTIME] = 0;
  line.c_cc[VSTART] = static_cast<cc_t>(state->XonChar);
  line.c_cc[VSTOP] = static_cast<cc_t>(state->XoffChar);
  if (cfsetispeed(&line, speed->code) != 0 || cfsetospeed(&line, speed->code) != 0) return 0;
  if (tcsetattr(fd, TCSANOW, &line) != 0) return 0;

  if (!setModemLine(fd, TIOCM_DTR, state->fDtrControl == COMM_DTR_CONTROL_ENABLE)) return 0;
  // Under RTS/CTS flow control the kernel drives RTS.
  if (!rtsCts && !setModemLine(fd, TIOCM_RTS, state->fRtsControl == COMM_RTS_CONTROL_ENABLE)) return 0;
  return 1;
}

int commGetTimeouts(uint32_t handle, CommTimeouts* timeouts) {
  const int fd = portFd(handle);
  if (fd < 0 || !isatty(fd)) return 0;
  *timeouts = portRecords[fd].timeouts;
  return 1;
}

int commSetTimeouts(uint32_t handle, const CommTimeouts* timeouts) {
  const int fd = portFd(handle);
  if (fd < 0 || !isatty(fd)) return 0;
  portRecords[fd].timeouts = *timeouts;
  return 1;
}

// The terminal driver sizes its own queues; there is nothing to ask for.
int commSetupQueues(uint32_t handle, uint32_t, uint32_t) {
  const int fd = portFd(handle);
  return fd >= 0 && isatty(fd) ? 1 : 0;
}

// A terminal keeps no error state to clear; what waits is FIONREAD.
int commClearError(uint32_t handle, uint32_t* inputQueued) {
  const int fd = portFd(handle);
  int waiting = 0;
  if (fd < 0 || ioctl(fd, FIONREAD, &waiting) != 0) return 0;
  *inputQueued = waiting > 0 ? static_cast<uint32_t>(waiting) : 0;
  return 1;
}

int commSetBreak(uint32_t handle) {
  const int fd = portFd(handle);
  return fd >= 0 && ioctl(fd, TIOCSBRK) == 0 ? 1 : 0;
}

int commClearBreak(uint32_t handle) {
  const int fd = portFd(handle);
  return fd >= 0 && ioctl(fd, TIOCCBRK) == 0 ? 1 : 0;
}

int commRead(uint32_t handle, void* buffer, uint32_t count, uint32_t* received) {
  *received = 0;
  const int fd = portFd(handle);
  if (fd < 0) return 0;
  const CommTimeouts limits = portRecords[fd].timeouts;
  // MAXDWORD between bytes and no total: take what is there and return.
  const bool noWait = limits.ReadIntervalTimeout == MAXDWORD_VALUE && limits.ReadTotalTimeoutMultiplier == 0 &&
                      limits.ReadTotalTimeoutConstant == 0;
  const bool byInterval = limits.ReadIntervalTimeout != 0 && limits.ReadIntervalTimeout != MAXDWORD_VALUE;
  const uint64_t totalMs =
      static_cast<uint64_t>(limits.ReadTotalTimeoutMultiplier) * count + limits.ReadTotalTimeoutConstant;
  const uint64_t deadline = platformMonotonicMs() + totalMs;
  uint64_t lastByteAt = 0;
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  uint32_t got = 0;
  while (got < count) {
    const ssize_t chunk = read(fd, bytes + got, count - got);
    if (chunk > 0) {
      got += static_cast<uint32_t>(chunk);
      lastByteAt = platformMonotonicMs();
      continue;
    }
    if (chunk == 0) break;  // end of input: the null device, or a line that hung up
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      *received = got;
      return 0;
    }
    if (noWait) break;
    int64_t waitMs = totalMs != 0 ? static_cast<int64_t>(msLeft(deadline)) : -1;
    if (byInterval && got > 0) {
      const int64_t gapLeft = static_cast<int64_t>(msLeft(lastByteAt + limits.ReadIntervalTimeout));
      if (waitMs < 0 || gapLeft < waitMs) waitMs = gapLeft;
    }
    if (waitMs == 0) break;
    const int ready = waitReady(fd, POLLIN, waitMs);
    if (ready < 0) break;  // hung up: what came is all there will be
  }
  *received = got;
  return 1;
}

int commWrite(uint32_t handle, const void* buffer, uint32_t count, uint32_t* written) {
  *written = 0;
  const int fd = portFd(handle);
  if (fd < 0) return 0;
  const CommTimeouts limits = portRecords[fd].timeouts;
  const uint64_t totalMs =
      static_cast<uint64_t>(limits.WriteTotalTimeoutMultiplier) * count + limits.WriteTotalTimeoutConstant;
  const uint64_t deadline = platformMonotonicMs() + totalMs;
  const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
  uint32_t put = 0;
  while (put < count) {
    const ssize_t chunk = write(fd, bytes + put, count - put);
    if (chunk > 0) {
      put += static_cast<uint32_t>(chunk);
      continue;
    }
    if (chunk < 0 && errno == EINTR) continue;
    if (chunk < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      *written = put;
      return 0;
    }
    const int64_t waitMs = totalMs != 0 ? static_cast<int64_t>(msLeft(deadline)) : -1;
    if (waitMs == 0) break;
    if (waitReady(fd, POLLOUT, waitMs) < 0) {
      *written = put;
      return 0;
    }
  }
  *written = put;
  return 1;
}

#endif
