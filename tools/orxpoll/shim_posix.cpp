// orxpoll's platform shim for POSIX systems: dlopen and dlsym, /proc for the
// program's folder, mkdtemp, sigaction, BSD sockets. Each routine is the
// thinnest wrapper that gives the meaning shim.h promises.

#include "shim.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <langinfo.h>
#include <limits.h>
#include <locale.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char HOST_LIBRARY[] = "libtamvex.so";
const char HOST_VERSION[] = "TAMVEX_1";  // the version node the driver binds err to

// The station file copy to remove when a signal ends orxpoll. The paths are
// written while cleanupArmed is 0, so a handler never sees half of one.
char cleanupFile[PATH_MAX];
char cleanupFolder[PATH_MAX];
volatile std::sig_atomic_t cleanupArmed = 0;
volatile std::sig_atomic_t gentleAllowed = 0;
volatile std::sig_atomic_t interrupts = 0;
volatile std::sig_atomic_t termination = 0;  // 143 or 129 once a gentle termination came

void copyPath(char* into, const std::string& path) { std::snprintf(into, PATH_MAX, "%s", path.c_str()); }

void say(const char* text) {
  // write(2) is safe in a signal handler; stdio is not.
  ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
  (void)ignored;
}

// Ends orxpoll from a signal handler: the copy first, then _exit, which
// runs no destructor and no atexit code that a signal could have cut short.
void endNow(int status, const char* text) {
  if (cleanupArmed) {
    unlink(cleanupFile);
    rmdir(cleanupFolder);
  }
  say(text);
  _exit(status);
}

void onSignal(int number) {
  const bool first = interrupts == 0 && termination == 0;
  if (number == SIGINT && gentleAllowed && first) {
    interrupts = 1;
    say("orxpoll: interrupted: finishing the read under way (Ctrl-C again ends at once)\n");
    return;
  }
  if ((number == SIGTERM || number == SIGHUP) && gentleAllowed && first) {
    termination = number == SIGTERM ? 143 : 129;
    say("orxpoll: terminated: finishing the read under way, then the statistics (a second signal ends at once)\n");
    return;
  }
  if (number == SIGTERM) endNow(143, "orxpoll: terminated\n");
  if (number == SIGHUP) endNow(129, "orxpoll: hung up\n");
  endNow(130, "orxpoll: interrupted\n");
}

}  // namespace

bool shimLoadDriver(const std::string& path, LoadedDriver* driver, std::string* reason, LoadProblem* problem) {
  *problem = LoadProblem::Other;
  // RTLD_NOW: a library with a missing symbol fails here, not mid-command.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    *reason = dlerror();
    // The loader names the dependency it could not find first.
    if (reason->rfind(std::string(HOST_LIBRARY) + ": cannot open shared object file", 0) == 0)
      *problem = LoadProblem::HostLibraryMissing;
    return false;
  }
  void* entry = dlsym(library, "OrxMain");
  if (entry == nullptr) {
    *reason = "no symbol OrxMain";
    return false;
  }
  driver->handle = library;
  driver->orxMain = reinterpret_cast<OrxMainFunction>(entry);
  *problem = LoadProblem::None;
  return true;
}

HostLibrary shimFindHostLibrary(const LoadedDriver& driver) {
  HostLibrary host;
  if (driver.handle == nullptr) return host;
  // A lookup through the driver's handle searches the libraries it was
  // bound to: the host library the driver's err comes from.
  host.setSink = reinterpret_cast<HostSetSinkFunction>(dlsym(driver.handle, "tamvexSetSink"));
  host.levelName = reinterpret_cast<HostLevelNameFunction>(dlsym(driver.handle, "tamvexLevelName"));
  void* err = dlvsym(driver.handle, "err", HOST_VERSION);
  Dl_info info{};
  if (err != nullptr && dladdr(err, &info) != 0 && info.dli_fname != nullptr) host.path = info.dli_fname;
  return host;
}

const char* shimDriverFileName() { return "liborxtip.so"; }
const char* shimHostLibraryFileName() { return HOST_LIBRARY; }
bool shimFileNamesIgnoreCase() { return false; }

std::string shimProgramFolder() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return "";
  std::string folder(path, static_cast<size_t>(length));
  const size_t cut = folder.find_last_of('/');
  return cut == std::string::npos ? "" : folder.substr(0, cut);
}

bool shimStdoutIsTerminal() { return isatty(STDOUT_FILENO) != 0; }

bool shimStderrIsTerminal() { return isatty(STDERR_FILENO) != 0; }

bool shimOutputIsUtf8() {
  // The code set of the user's locale, as a terminal program sees it.
  setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  const bool utf8 = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
  setlocale(LC_CTYPE, "C");
  return utf8;
}

bool shimStartLiveOutput() { return isatty(STDOUT_FILENO) != 0; }

bool shimTerminalSize(int* columns, int* lines) {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return false;
  *columns = size.ws_col;
  *lines = size.ws_row;
  return true;
}

void shimEraseLinesAbove(int lines) {
  // CUU, CR, ED: up, first column, clear to the end of the screen.
  if (lines > 0) std::printf("\x1b[%dA\r\x1b[J", lines);
  std::fflush(stdout);
}

void shimSleepMs(int ms) {
  timespec wait{ms / 1000, (ms % 1000) * 1000000L};
  // A signal cuts the sleep short; the caller looks at its flag soon enough.
  nanosleep(&wait, nullptr);
}

bool shimMakePrivateFolder(std::string* path) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/orxpoll-XXXXXX";
  // mkdtemp makes the folder with mode 0700.
  if (mkdtemp(pattern.data()) == nullptr) return false;
  *path = pattern;
  return true;
}

void shimArmCleanup(const std::string& file, const std::string& folder, const std::string&) {
  cleanupArmed = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  copyPath(cleanupFile, file);
  copyPath(cleanupFolder, folder);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  cleanupArmed = 1;
}

void shimDisarmCleanup() { cleanupArmed = 0; }

void shimInstallSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART needed: the driver resumes its waits itself, and
  // orxpoll's own sleeps are short.
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
}

void shimAllowGentleInterrupt(bool allowed) { gentleAllowed = allowed ? 1 : 0; }

bool shimInterrupted() { return interrupts != 0 || termination != 0; }

int shimTerminationStatus() { return termination; }

void shimFinishedAfterTermination() {}

bool shimProbeConnect(uint32_t address, uint16_t port, int timeoutMs, double* ms, std::string* error) {
  using Clock = std::chrono::steady_clock;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr.s_addr = htonl(address);
  const Clock::time_point start = Clock::now();
  int failure = 0;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
    failure = errno;
    if (failure == EINPROGRESS) {
      pollfd entry{fd, POLLOUT, 0};
      int ready;
      do {
        ready = poll(&entry, 1, timeoutMs);
      } while (ready < 0 && errno == EINTR);
      socklen_t length = sizeof failure;
      if (ready == 0)
        failure = ETIMEDOUT;
      else if (ready < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &length) != 0)
        failure = errno;
    }
  }
  *ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  close(fd);
  if (failure != 0)
    *error = failure == ETIMEDOUT ? "no answer within " + std::to_string(timeoutMs) + " ms" : std::strerror(failure);
  return failure == 0;
}
