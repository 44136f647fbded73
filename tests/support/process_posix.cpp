// The process backend natively: POSIX calls, sh as the command processor.

#ifndef _WIN32

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/process.h"
#include "support/process_platform.h"

namespace fs = std::filesystem;

int currentProcessId() { return static_cast<int>(getpid()); }

std::string programFolder() { return fs::read_symlink("/proc/self/exe").parent_path().string(); }

std::string programBeside(const std::string& name) { return (fs::path(programFolder()) / name).string(); }

int openDescriptorCount() {
  int count = 0;
  std::error_code failed;
  // The iterator's own descriptor for the directory is counted as well, so compare two counts
  // rather than reading one as exact. An error on opening or advancing ends the loop and gives -1.
  for (fs::directory_iterator it("/proc/self/fd", failed), end; !failed && it != end; it.increment(failed)) ++count;
  return failed ? -1 : count;
}

namespace process_platform {

std::string quoted(const std::string& text) {
  std::string out = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped one
  // and reopens it: it's becomes 'it'\''s'.
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string commandLine(const std::string& quotedCommand) { return quotedCommand; }

std::vector<const char*> tempVariables() { return {"TMPDIR"}; }

void setVariable(const char* name, const std::string& value) {
  if (value.empty())
    unsetenv(name);
  else
    setenv(name, value.c_str(), 1);
}

// std::system returns a wait status, not the exit code: on Linux an exit with 3 arrives as 0x0300.
int exitStatus(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1; }

}  // namespace process_platform

#endif
