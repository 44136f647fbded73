// The far end of two COM ports for the Windows build's serial tests. A
// native program: it opens two pseudo-terminals, makes them COM ports of
// the Wine prefix (dosdevices/comN links to their slaves), runs the test
// program under Wine with the port names in ORX_TEST_PORT_A and
// ORX_TEST_PORT_B, answers on the master sides while it runs, and removes
// the links when it ends. Its exit status is the test program's.
//
// What it answers, byte by byte, on either port:
//   '?'  8 characters: the line speed as the terminal holds it, 6 digits,
//        a space, and the stop bits, 1 or 2 ("019200 2")
//   'F'  1500 bytes of 'f' at once
//   'D'  "abcd" at once and "efghij" 450 ms later
//   'P'  "abcd" and nothing more
//   anything else comes back as it came
//
// usage: pty_peer <default Wine prefix> <program> [arguments...]
// (WINEPREFIX, when set, wins over the default, as it does for Wine.)

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int PORTS = 2;
constexpr int FIRST_COM = 10;  // COM10 and above are reached as \\.\COMn only, which keeps
constexpr int LAST_COM = 99;   // clear of COM1 to COM9 that Wine makes of real ports
constexpr int LATE_SEND_MS = 450;

struct Port {
  int master = -1;
  int slave = -1;
  int com = 0;
  char link[4096] = {};
  long long lateAt = -1;  // when "efghij" is due, or -1
};

Port ports[PORTS];

long long nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void removeLinks() {
  for (Port& port : ports) {
    if (port.link[0] != '\0') unlink(port.link);
  }
}

void onSignal(int signalNumber) {
  removeLinks();
  _exit(128 + signalNumber);
}

// Links of earlier runs that were killed before they could clean up point
// at pseudo-terminals that are gone.
void removeDanglingLinks(const std::string& dosdevices) {
  for (int com = FIRST_COM; com <= LAST_COM; ++com) {
    const std::string link = dosdevices + "/com" + std::to_string(com);
    char target[256] = {};
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    struct stat status {};
    if (length > 0 && strncmp(target, "/dev/pts/", 9) == 0 && stat(link.c_str(), &status) != 0) {
      unlink(link.c_str());
    }
  }
}

bool makePort(Port& port, const std::string& dosdevices, int firstTry) {
  char name[256] = {};
  if (openpty(&port.master, &port.slave, name, nullptr, nullptr) != 0) return false;
  termios raw{};
  tcgetattr(port.slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(port.slave, TCSANOW, &raw);
  fcntl(port.master, F_SETFL, fcntl(port.master, F_GETFL) | O_NONBLOCK);
  const int span = LAST_COM - FIRST_COM + 1;
  for (int i = 0; i < span; ++i) {
    const int com = FIRST_COM + (firstTry + i) % span;
    snprintf(port.link, sizeof port.link, "%s/com%d", dosdevices.c_str(), com);
    if (symlink(name, port.link) == 0) {
      port.com = com;
      return true;
    }
    if (errno != EEXIST) break;
  }
  port.link[0] = '\0';
  return false;
}

unsigned speedOf(speed_t code) {
  static const struct {
    speed_t code;
    unsigned rate;
  } speeds[] = {{B50, 50},       {B110, 110},       {B300, 300},       {B600, 600},       {B1200, 1200},
                {B2400, 2400},   {B4800, 4800},     {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
                {B57600, 57600}, {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600}};
  for (const auto& row : speeds) {
    if (row.code == code) return row.rate;
  }
  return 0;
}

void sendAll(int fd, const char* bytes, size_t count) {
  size_t sent = 0;
  while (sent < count) {
    const ssize_t n = write(fd, bytes + sent, count - sent);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return;
    } else {
      pollfd entry{fd, POLLOUT, 0};
      poll(&entry, 1, 10);
    }
  }
}

void answer(Port& port, char byte) {
  switch (byte) {
    case '?': {
      // On a master, the terminal calls act on its slave: this is the
      // line as the test program's port set it.
      termios line{};
      tcgetattr(port.master, &line);
      char report[16];
      snprintf(report, sizeof report, "%06u %d", speedOf(cfgetospeed(&line)), (line.c_cflag & CSTOPB) != 0 ? 2 : 1);
      sendAll(port.master, report, 8);
      break;
    }
    case 'F': {
      const std::string flood(1500, 'f');
      sendAll(port.master, flood.data(), flood.size());
      break;
    }
    case 'D':
      sendAll(port.master, "abcd", 4);
      port.lateAt = nowMs() + LATE_SEND_MS;
      break;
    case 'P':
      sendAll(port.master, "abcd", 4);
      break;
    default:
      sendAll(port.master, &byte, 1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s <default Wine prefix> <program> [arguments...]\n", argv[0]);
    return 2;
  }
  const char* fromEnvironment = getenv("WINEPREFIX");
  const std::string prefix = fromEnvironment != nullptr && fromEnvironment[0] != '\0' ? fromEnvironment : argv[1];
  const std::string dosdevices = prefix + "/dosdevices";

  signal(SIGTERM, onSignal);
  signal(SIGINT, onSignal);
  signal(SIGHUP, onSignal);
  removeDanglingLinks(dosdevices);
  const int firstTry = static_cast<int>(getpid() % (LAST_COM - FIRST_COM + 1));
  for (int i = 0; i < PORTS; ++i) {
    if (!makePort(ports[i], dosdevices, firstTry + i)) {
      fprintf(stderr, "pty_peer: cannot make a COM port in %s: %s\n", dosdevices.c_str(), strerror(errno));
      removeLinks();
      return 2;
    }
    const std::string name = "\\\\.\\COM" + std::to_string(ports[i].com);
    setenv(i == 0 ? "ORX_TEST_PORT_A" : "ORX_TEST_PORT_B", name.c_str(), 1);
    fprintf(stderr, "pty_peer: %s is %s\n", name.c_str(), ports[i].link);
  }

  const pid_t child = fork();
  if (child < 0) {
    removeLinks();
    return 2;
  }
  if (child == 0) {
    for (Port& port : ports) {
      close(port.master);
      close(port.slave);
    }
    execvp(argv[2], argv + 2);
    perror("pty_peer: exec");
    _exit(127);
  }

  int status = 0;
  for (;;) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) break;
    pollfd entries[PORTS];
    for (int i = 0; i < PORTS; ++i) entries[i] = pollfd{ports[i].master, POLLIN, 0};
    poll(entries, PORTS, 10);
    for (int i = 0; i < PORTS; ++i) {
      Port& port = ports[i];
      char bytes[256];
      const ssize_t n = read(port.master, bytes, sizeof bytes);
      for (ssize_t k = 0; k < n; ++k) answer(port, bytes[k]);
      if (port.lateAt >= 0 && nowMs() >= port.lateAt) {
        sendAll(port.master, "efghij", 6);
        port.lateAt = -1;
      }
    }
  }
  removeLinks();
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
}
