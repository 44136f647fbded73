// orxpoll's platform shim for Windows: LoadLibrary and GetProcAddress, the
// console's control events, Windows Sockets for one connection attempt.
// Each routine is the thinnest wrapper that gives the meaning shim.h
// promises.

#include "shim.h"

// Windows Sockets before windows.h, which would bring in the old winsock.h.
#include <winsock2.h>

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

namespace {

const char HOST_LIBRARY[] = "tamvex.dll";
const wchar_t HOST_LIBRARY_W[] = L"tamvex.dll";

// The station file copy to remove when a console event ends orxpoll. The
// handler runs on a thread of its own, so the paths are set while
// cleanupArmed is false.
char cleanupFile[MAX_PATH + 64];
char cleanupFolder[MAX_PATH + 64];
char cleanupBack[MAX_PATH + 64];
std::atomic<bool> cleanupArmed{false};
std::atomic<bool> gentleAllowed{false};
std::atomic<int> interrupts{0};
std::atomic<int> termination{0};  // 143 once a gentle termination came
std::atomic<bool> finishedAfterTermination{false};
constexpr DWORD CLOSE_WAIT_MS = 4500;  // Windows ends a process 5 s after a close event reached it

// How the live view draws: escape sequences the console interprets, or the
// console's own cursor calls.
enum class LiveMode { None, Escapes, ConsoleCalls };
LiveMode liveMode = LiveMode::None;

void copyPath(char* into, const std::string& path) { std::snprintf(into, MAX_PATH + 64, "%s", path.c_str()); }

void say(const char* text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}

// A folder that is the process's current folder cannot be removed: leave
// it first.
void removeCopy() {
  if (!cleanupArmed.load()) return;
  if (cleanupBack[0] != '\0') SetCurrentDirectoryA(cleanupBack);
  DeleteFileA(cleanupFile);
  RemoveDirectoryA(cleanupFolder);
}

BOOL WINAPI onConsoleEvent(DWORD event) {
  const bool first = interrupts.load() == 0 && termination.load() == 0;
  if (event == CTRL_C_EVENT && gentleAllowed.load() && first) {
    interrupts.store(1);
    say("orxpoll: interrupted: finishing the read under way (Ctrl-C again ends at once)\r\n");
    return TRUE;
  }
  if (event != CTRL_C_EVENT && gentleAllowed.load() && first) {
    termination.store(143);
    say("orxpoll: terminated: finishing the read under way, then the statistics\r\n");
    if (event == CTRL_BREAK_EVENT) return TRUE;
    // Closing, logging off, shutting down: the process ends when this
    // handler returns, so it waits for the statistics.
    for (DWORD waited = 0; waited < CLOSE_WAIT_MS && !finishedAfterTermination.load(); waited += 20) Sleep(20);
    return TRUE;
  }
  removeCopy();
  say(event == CTRL_C_EVENT ? "orxpoll: interrupted\r\n" : "orxpoll: terminated\r\n");
  ExitProcess(event == CTRL_C_EVENT ? 130 : 143);
  return TRUE;
}

std::string moduleFile(HMODULE module) {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(module, path, sizeof path);
  return length == 0 || length >= sizeof path ? std::string() : std::string(path, length);
}

std::string socketError(int code) {
  char text[256] = "";
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(code), 0, text,
                 sizeof text, nullptr);
  std::string shown = text;
  while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r' || shown.back() == '.')) shown.pop_back();
  return (shown.empty() ? "error" : shown) + " (" + std::to_string(code) + ")";
}

// The path in the ANSI code page, as the command line gave it, as a full
// wide path: LOAD_WITH_ALTERED_SEARCH_PATH needs a full one.
std::wstring fullWidePath(const std::string& path) {
  const int length = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, &wide[0], length);
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return std::wstring();
  std::wstring full(needed, L'\0');
  const DWORD written = GetFullPathNameW(wide.c_str(), needed, &full[0], nullptr);
  full.resize(written);
  return full;
}

// The driver's folder first for the libraries it imports, as the host that
// loads it from its own folder sees them: LOAD_WITH_ALTERED_SEARCH_PATH on
// the full path searches the driver's folder where a plain LoadLibrary
// searches orxpoll's.
HMODULE loadBesideItself(const std::wstring& full) {
  return LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

std::wstring folderOf(const std::wstring& path) {
  const size_t cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
}

}  // namespace

bool shimLoadDriver(const std::string& path, LoadedDriver* driver, std::string* reason, LoadProblem* problem) {
  *problem = LoadProblem::Other;
  const std::wstring full = fullWidePath(path);
  if (full.empty()) {
    *reason = "the path cannot be made a full path";
    return false;
  }
  // No message box for a library that is missing: the reason goes to the
  // console.
  const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE library = loadBesideItself(full);
  DWORD failure = GetLastError();
  const std::wstring hostBeside = folderOf(full) + L"\\" + HOST_LIBRARY_W;
  if (library == nullptr && failure == ERROR_MOD_NOT_FOUND &&
      GetFileAttributesW(full.c_str()) != INVALID_FILE_ATTRIBUTES &&
      GetFileAttributesW(hostBeside.c_str()) == INVALID_FILE_ATTRIBUTES) {
    // No host library beside the driver (the release zip's own driver, a
    // driver copied alone): the one beside orxpoll, the tools' stand-in,
    // loaded first by its full path, serves the driver's import by name.
    wchar_t program[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
    const std::wstring own = folderOf(std::wstring(program, length < MAX_PATH ? length : 0)) + L"\\" + HOST_LIBRARY_W;
    if (HMODULE host = LoadLibraryExW(own.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)) {
      library = loadBesideItself(full);
      failure = GetLastError();
      if (library == nullptr) FreeLibrary(host);  // the driver holds it once it is loaded
    }
  }
  SetErrorMode(oldMode);
  if (library == nullptr) {
    *reason = "LoadLibraryEx failed, error " + std::to_string(failure);
    // ERROR_MOD_NOT_FOUND for a driver that exists: one of its imports is
    // missing. The host library is the one that does not ship with Windows.
    if (failure == ERROR_MOD_NOT_FOUND && GetFileAttributesW(full.c_str()) != INVALID_FILE_ATTRIBUTES &&
        GetModuleHandleA(HOST_LIBRARY) == nullptr)
      *problem = LoadProblem::HostLibraryMissing;
    return false;
  }
  FARPROC entry = GetProcAddress(library, "OrxMain");
  if (entry == nullptr) {
    *reason = "no export OrxMain, error " + std::to_string(GetLastError());
    return false;
  }
  driver->handle = library;
  driver->orxMain = reinterpret_cast<OrxMainFunction>(reinterpret_cast<void*>(entry));
  *problem = LoadProblem::None;
  return true;
}

HostLibrary shimFindHostLibrary(const LoadedDriver& driver) {
  HostLibrary host;
  if (driver.handle == nullptr) return host;
  // The driver imports err from tamvex.dll, so it is loaded by now.
  HMODULE module = GetModuleHandleA(HOST_LIBRARY);
  if (module == nullptr) return host;
  host.setSink =
      reinterpret_cast<HostSetSinkFunction>(reinterpret_cast<void*>(GetProcAddress(module, "tamvexSetSink")));
  host.levelName =
      reinterpret_cast<HostLevelNameFunction>(reinterpret_cast<void*>(GetProcAddress(module, "tamvexLevelName")));
  host.path = moduleFile(module);
  return host;
}

const char* shimDriverFileName() { return "orxTIP.dll"; }
const char* shimHostLibraryFileName() { return HOST_LIBRARY; }
bool shimFileNamesIgnoreCase() { return true; }

std::string shimProgramFolder() {
  const std::string path = moduleFile(nullptr);
  const size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? "" : path.substr(0, cut);
}

bool shimStdoutIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

bool shimStderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

bool shimOutputIsUtf8() { return GetConsoleOutputCP() == CP_UTF8; }

bool shimStartLiveOutput() {
  liveMode = LiveMode::None;
  if (_isatty(_fileno(stdout)) == 0) return false;
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(out, &mode)) return false;  // a character device that is no console
  // ENABLE_VIRTUAL_TERMINAL_PROCESSING (0x0004): older consoles refuse it,
  // or take the mode and keep the flag off; read it back, and draw with the
  // console's cursor calls where it did not stick, so that no escape
  // sequence ever shows as text.
  constexpr DWORD VIRTUAL_TERMINAL = 0x0004;
  DWORD now = 0;
  if (SetConsoleMode(out, mode | VIRTUAL_TERMINAL) && GetConsoleMode(out, &now) && (now & VIRTUAL_TERMINAL) != 0) {
    liveMode = LiveMode::Escapes;
    return true;
  }
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(out, &info)) return false;
  liveMode = LiveMode::ConsoleCalls;
  return true;
}

bool shimTerminalSize(int* columns, int* lines) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return false;
  *columns = info.srWindow.Right - info.srWindow.Left + 1;
  *lines = info.srWindow.Bottom - info.srWindow.Top + 1;
  return *columns > 0 && *lines > 0;
}

void shimEraseLinesAbove(int lines) {
  std::fflush(stdout);
  if (lines <= 0) return;
  if (liveMode == LiveMode::Escapes) {
    std::printf("\x1b[%dA\r\x1b[J", lines);
    std::fflush(stdout);
    return;
  }
  if (liveMode != LiveMode::ConsoleCalls) return;
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(out, &info)) return;
  // The view ends at the cursor, wherever the buffer has scrolled to.
  const SHORT top = static_cast<SHORT>(std::max<int>(info.dwCursorPosition.Y - lines, 0));
  const COORD from{0, top};
  const DWORD cells = static_cast<DWORD>(info.srWindow.Bottom - top + 1) * static_cast<DWORD>(info.dwSize.X);
  DWORD written = 0;
  FillConsoleOutputCharacterA(out, ' ', cells, from, &written);
  FillConsoleOutputAttribute(out, info.wAttributes, cells, from, &written);
  SetConsoleCursorPosition(out, from);
}

void shimSleepMs(int ms) { Sleep(static_cast<DWORD>(ms)); }

bool shimMakePrivateFolder(std::string* path) {
  // The user's temporary folder already belongs to the user alone; a fresh
  // name that CreateDirectory refuses to reuse makes the folder ours.
  char base[MAX_PATH];
  DWORD length = GetTempPathA(sizeof base, base);
  if (length == 0 || length >= sizeof base) return false;
  std::random_device seed;
  std::mt19937 random(seed() ^ GetCurrentProcessId());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[MAX_PATH + 32];
    std::snprintf(name, sizeof name, "%sorxpoll-%08lx", base, static_cast<unsigned long>(random()));
    if (CreateDirectoryA(name, nullptr)) {
      *path = name;
      return true;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  return false;
}

void shimArmCleanup(const std::string& file, const std::string& folder, const std::string& backTo) {
  cleanupArmed.store(false);
  copyPath(cleanupFile, file);
  copyPath(cleanupFolder, folder);
  copyPath(cleanupBack, backTo);
  cleanupArmed.store(true);
}

void shimDisarmCleanup() { cleanupArmed.store(false); }

void shimInstallSignalHandlers() { SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

void shimAllowGentleInterrupt(bool allowed) { gentleAllowed.store(allowed); }

bool shimInterrupted() { return interrupts.load() != 0 || termination.load() != 0; }

int shimTerminationStatus() { return termination.load(); }

void shimFinishedAfterTermination() { finishedAfterTermination.store(true); }

bool shimProbeConnect(uint32_t address, uint16_t port, int timeoutMs, double* ms, std::string* error) {
  using Clock = std::chrono::steady_clock;
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) {
    *error = "Windows Sockets could not be started";
    return false;
  }
  SOCKET handle = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (handle == INVALID_SOCKET) {
    *error = socketError(WSAGetLastError());
    return false;
  }
  u_long on = 1;
  ioctlsocket(handle, FIONBIO, &on);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr.s_addr = htonl(address);
  const Clock::time_point start = Clock::now();
  int failure = 0;
  if (connect(handle, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
    failure = WSAGetLastError();
    if (failure == WSAEWOULDBLOCK) {
      // A refused connection shows in the exception set, not the write set.
      fd_set writable, failed;
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      FD_SET(handle, &writable);
      FD_SET(handle, &failed);
      timeval wait{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
      const int ready = select(0, nullptr, &writable, &failed, &wait);
      int length = sizeof failure;
      if (ready == 0)
        failure = WSAETIMEDOUT;
      else if (ready < 0)
        failure = WSAGetLastError();
      else if (getsockopt(handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&failure), &length) != 0)
        failure = WSAGetLastError();
    }
  }
  *ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  closesocket(handle);
  if (failure != 0)
    *error = failure == WSAETIMEDOUT ? "no answer within " + std::to_string(timeoutMs) + " ms" : socketError(failure);
  return failure == 0;
}
