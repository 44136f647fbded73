// Runs orxpoll through the system's command processor (sh, or cmd under
// Wine) with its output redirected into files, and reads the files back.

#include "tool_runner.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// The file's text, with Windows line ends made plain line feeds.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  std::string text;
  for (const char c : content.str()) {
    if (c == '\n' && !text.empty() && text.back() == '\r') text.pop_back();
    text += c;
  }
  return text;
}

std::string quoted(const std::string& text) {
#ifdef _WIN32
  return "\"" + text + "\"";
#else
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
#endif
}

std::string programFolder() {
#ifdef _WIN32
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  return fs::path(std::string(path, length)).parent_path().string();
#else
  return fs::read_symlink("/proc/self/exe").parent_path().string();
#endif
}

// Sets (or, for an empty value, keeps) one environment variable for the
// children started while the object lives.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::string& value) : name_(name), active_(!value.empty()) {
    if (!active_) return;
    const char* old = std::getenv(name);
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    set(value);
  }
  ~ScopedEnvironment() {
    if (active_) set(hadOld_ ? old_ : "");
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  void set(const std::string& value) {
#ifdef _WIN32
    _putenv_s(name_, value.c_str());
#else
    if (value.empty())
      unsetenv(name_);
    else
      setenv(name_, value.c_str(), 1);
#endif
  }
  const char* name_;
  bool active_;
  bool hadOld_ = false;
  std::string old_;
};

}  // namespace

ScratchFolder::ScratchFolder() {
  std::random_device seed;
  std::mt19937 random(seed());
  for (;;) {
    const fs::path candidate = fs::temp_directory_path() / ("orxpoll-test-" + std::to_string(random()));
    if (fs::create_directory(candidate)) {
      path_ = candidate.string();
      return;
    }
  }
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string ScratchFolder::file(const std::string& name) const { return (fs::path(path_) / name).string(); }

void ScratchFolder::write(const std::string& name, const std::string& bytes) const {
  std::ofstream out(file(name), std::ios::binary);
  out << bytes;
}

std::vector<std::string> ScratchFolder::entries() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path_)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string orxpollPath() {
#ifdef _WIN32
  return (fs::path(programFolder()) / "orxpoll.exe").string();
#else
  return (fs::path(programFolder()) / "orxpoll").string();
#endif
}

ToolRun runOrxpoll(const std::vector<std::string>& args, const ScratchFolder& outputFolder,
                   const std::string& workFolder, const std::string& tempFolder) {
  const std::string outFile = outputFolder.file("orxpoll.out");
  const std::string errFile = outputFolder.file("orxpoll.err");
  std::string command = quoted(orxpollPath());
  for (const std::string& arg : args) command += " " + quoted(arg);
  command += " >" + quoted(outFile) + " 2>" + quoted(errFile);
#ifdef _WIN32
  // cmd /c drops the first and the last quote of a line that starts with
  // one; an outer pair keeps the rest intact.
  command = "\"" + command + "\"";
  ScopedEnvironment tmp("TMP", tempFolder);
  ScopedEnvironment temp("TEMP", tempFolder);
#else
  ScopedEnvironment tmp("TMPDIR", tempFolder);
#endif

  const fs::path back = fs::current_path();
  if (!workFolder.empty()) fs::current_path(workFolder);
  const int raw = std::system(command.c_str());
  if (!workFolder.empty()) fs::current_path(back);

  ToolRun run;
#ifdef _WIN32
  run.status = raw;
#else
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
  run.out = readAll(outFile);
  run.err = readAll(errFile);
  fs::remove(outFile);
  fs::remove(errFile);
  return run;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string jsonLineWith(const std::string& output, const std::vector<std::string>& pieces) {
  for (const std::string& line : linesOf(output)) {
    bool all = true;
    for (const std::string& piece : pieces) all = all && line.find(piece) != std::string::npos;
    if (all) return line;
  }
  return "";
}

long jsonNumber(const std::string& line, const std::string& key) {
  const std::string marker = "\"" + key + "\":";
  const size_t at = line.find(marker);
  if (at == std::string::npos) return -999;
  return std::strtol(line.c_str() + at + marker.size(), nullptr, 10);
}
