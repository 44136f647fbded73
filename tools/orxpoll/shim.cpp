// orxpoll's platform shim: Windows first, POSIX below. Each routine is the
// thinnest wrapper that gives both platforms the meaning shim.h promises.

#include "shim.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#ifdef _WIN32

#include <io.h>
#include <windows.h>

OrxMainFunction shimLoadDriver(const std::string& path, std::string* reason) {
  HMODULE library = LoadLibraryA(path.c_str());
  if (library == nullptr) {
    *reason = "LoadLibrary failed, error " + std::to_string(GetLastError());
    return nullptr;
  }
  FARPROC entry = GetProcAddress(library, "OrxMain");
  if (entry == nullptr) {
    *reason = "no export OrxMain, error " + std::to_string(GetLastError());
    return nullptr;
  }
  return reinterpret_cast<OrxMainFunction>(reinterpret_cast<void*>(entry));
}

const char* shimDriverFileName() { return "orxTIP.dll"; }

std::string shimProgramFolder() {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  if (length == 0 || length >= sizeof path) return "";
  std::string folder(path, length);
  const size_t cut = folder.find_last_of("\\/");
  return cut == std::string::npos ? "" : folder.substr(0, cut);
}

bool shimStdoutIsTerminal() { return _isatty(_fileno(stdout)) != 0; }
bool shimStderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

bool shimOutputIsUtf8() { return GetConsoleOutputCP() == CP_UTF8; }

void shimEnableTerminalControls() {
  // ENABLE_VIRTUAL_TERMINAL_PROCESSING (0x0004): older consoles refuse it
  // and show the escape sequences as they are; nothing to be done there.
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(out, &mode)) SetConsoleMode(out, mode | 0x0004);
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

#else  // POSIX

#include <dlfcn.h>
#include <langinfo.h>
#include <limits.h>
#include <locale.h>
#include <time.h>
#include <unistd.h>

OrxMainFunction shimLoadDriver(const std::string& path, std::string* reason) {
  // RTLD_NOW: a library with a missing symbol fails here, not mid-command.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    *reason = dlerror();
    return nullptr;
  }
  void* entry = dlsym(library, "OrxMain");
  if (entry == nullptr) {
    *reason = "no symbol OrxMain";
    return nullptr;
  }
  return reinterpret_cast<OrxMainFunction>(entry);
}

const char* shimDriverFileName() { return "liborxtip.so"; }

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

void shimEnableTerminalControls() {}

void shimSleepMs(int ms) {
  timespec wait{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&wait, &wait) != 0) {
  }
}

bool shimMakePrivateFolder(std::string* path) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/orxpoll-XXXXXX";
  // mkdtemp makes the folder with mode 0700.
  if (mkdtemp(pattern.data()) == nullptr) return false;
  *path = pattern;
  return true;
}

#endif
