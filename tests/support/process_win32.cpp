// The process backend of the Windows build (run under Wine): Win32 calls,
// cmd as the command processor.

#ifdef _WIN32

#include <windows.h>

#include <cstdlib>
#include <filesystem>

#include "support/process.h"
#include "support/process_platform.h"

namespace fs = std::filesystem;

int currentProcessId() { return static_cast<int>(GetCurrentProcessId()); }

std::string programFolder() {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  return fs::path(std::string(path, length)).parent_path().string();
}

std::string programBeside(const std::string& name) { return (fs::path(programFolder()) / (name + ".exe")).string(); }

int openDescriptorCount() { return -1; }

namespace process_platform {

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// cmd /c drops the first and the last quote of a line that starts with
// one; an outer pair keeps the rest intact.
std::string commandLine(const std::string& quotedCommand) { return "\"" + quotedCommand + "\""; }

std::vector<const char*> tempVariables() { return {"TMP", "TEMP"}; }

void setVariable(const char* name, const std::string& value) { _putenv_s(name, value.c_str()); }

int exitStatus(int raw) { return raw; }

}  // namespace process_platform

#endif
