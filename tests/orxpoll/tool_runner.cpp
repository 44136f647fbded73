// Runs orxpoll through the system's command processor (sh, or cmd under
// Wine) with its output redirected into files, and reads the files back.

#include "tool_runner.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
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

std::string binFolder() { return programFolder(); }

ToolRun runOrxpoll(const std::vector<std::string>& args, const ScratchFolder& outputFolder,
                   const std::string& workFolder, const std::string& tempFolder) {
  return runProgramAt(orxpollPath(), args, outputFolder, workFolder, tempFolder);
}

ToolRun runProgramAt(const std::string& program, const std::vector<std::string>& args,
                     const ScratchFolder& outputFolder, const std::string& workFolder, const std::string& tempFolder) {
  const std::string outFile = outputFolder.file("orxpoll.out");
  const std::string errFile = outputFolder.file("orxpoll.err");
  std::string command = quoted(program);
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

#ifdef _WIN32

BackgroundOrxpoll::BackgroundOrxpoll(const std::vector<std::string>&, const ScratchFolder&, const std::string&) {}
BackgroundOrxpoll::~BackgroundOrxpoll() = default;
void BackgroundOrxpoll::signal(int) const {}
bool BackgroundOrxpoll::wait(int, ToolRun*) { return false; }
std::string BackgroundOrxpoll::errorsSoFar() const { return ""; }

#else

BackgroundOrxpoll::BackgroundOrxpoll(const std::vector<std::string>& args, const ScratchFolder& outputFolder,
                                     const std::string& tempFolder)
    : outFile_(outputFolder.file("background.out")), errFile_(outputFolder.file("background.err")) {
  // Everything the child needs is made before the fork: between fork and
  // exec a child of a threaded program may only make system calls.
  std::string path = orxpollPath();
  std::vector<std::string> argv = {path};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> environment = {"TMPDIR=" + tempFolder};
  for (char** each = environ; *each != nullptr; ++each)
    if (std::string(*each).rfind("TMPDIR=", 0) != 0) environment.push_back(*each);
  std::vector<char*> argPointers, envPointers;
  for (std::string& each : argv) argPointers.push_back(each.data());
  for (std::string& each : environment) envPointers.push_back(each.data());
  argPointers.push_back(nullptr);
  envPointers.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int out = open(outFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0) _exit(127);
    execve(path.c_str(), argPointers.data(), envPointers.data());
    _exit(127);
  }
  pid_ = child;
}

BackgroundOrxpoll::~BackgroundOrxpoll() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

void BackgroundOrxpoll::signal(int number) const {
  if (pid_ > 0) kill(pid_, number);
}

bool BackgroundOrxpoll::wait(int timeoutMs, ToolRun* run) {
  for (int waited = 0; pid_ > 0 && waited <= timeoutMs; waited += 5) {
    int raw = 0;
    if (waitpid(pid_, &raw, WNOHANG) == pid_) {
      pid_ = -1;
      run->status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
      run->out = readAll(outFile_);
      run->err = readAll(errFile_);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

std::string BackgroundOrxpoll::errorsSoFar() const { return readAll(errFile_); }

#endif
