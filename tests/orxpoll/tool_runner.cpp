// Runs orxpoll through the tests' process runner (support/process.h), or
// in the background with its output redirected into files.

#include "tool_runner.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <thread>
#endif

std::string orxpollPath() { return programBeside("orxpoll"); }

std::string binFolder() { return programFolder(); }

ToolRun runOrxpoll(const std::vector<std::string>& args, const ScratchFolder& outputFolder,
                   const std::string& workFolder, const std::string& tempFolder) {
  return runProgramAt(orxpollPath(), args, outputFolder, workFolder, tempFolder);
}

ToolRun runProgramAt(const std::string& program, const std::vector<std::string>& args,
                     const ScratchFolder& outputFolder, const std::string& workFolder, const std::string& tempFolder) {
  return runProgram(program, args, outputFolder, RunOptions{workFolder, tempFolder});
}

// A line feed at the very end adds no empty line, while empty lines in between are kept:
// "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Returns the first line that holds all pieces, in whatever order. This is a plain text search, so
// the pieces must match the spacing of the output.
std::string jsonLineWith(const std::string& output, const std::vector<std::string>& pieces) {
  for (const std::string& line : linesOf(output)) {
    bool all = true;
    for (const std::string& piece : pieces) all = all && line.find(piece) != std::string::npos;
    if (all) return line;
  }
  return "";
}

long jsonNumber(const std::string& line, const std::string& key) {
  // The opening quote keeps a key from matching the tail of a longer one. A value that is no
  // number, such as a quoted string, gives 0.
  const std::string marker = "\"" + key + "\":";
  const size_t at = line.find(marker);
  if (at == std::string::npos) return -999;
  return std::strtol(line.c_str() + at + marker.size(), nullptr, 10);
}

#ifdef _WIN32

// Here pid_ keeps its -1, so started() is false, and wait() leaves *run untouched.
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
  // The inherited TMPDIR is left out so that the child sees only the one set above.
  for (char** each = environ; *each != nullptr; ++each)
    if (std::string(*each).rfind("TMPDIR=", 0) != 0) environment.push_back(*each);
  // The pointers are taken only once both vectors are complete: further growth could move the
  // strings and leave the pointers dangling.
  std::vector<char*> argPointers, envPointers;
  for (std::string& each : argv) argPointers.push_back(each.data());
  for (std::string& each : environment) envPointers.push_back(each.data());
  argPointers.push_back(nullptr);
  envPointers.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int out = open(outFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit skips the exit handlers and stream buffers copied from the parent, which would
    // otherwise run or be written twice.
    if (out < 0 || err < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0) _exit(127);
    execve(path.c_str(), argPointers.data(), envPointers.data());
    _exit(127);
  }
  // A failed fork leaves -1 here, so started() is false. A failed exec still counts as started and
  // shows up as status 127.
  pid_ = child;
}

BackgroundOrxpoll::~BackgroundOrxpoll() {
  // Without this check kill(-1) would signal every process the user may signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  // Collects the killed child so that it does not stay behind as a zombie.
  waitpid(pid_, nullptr, 0);
}

void BackgroundOrxpoll::signal(int number) const {
  if (pid_ > 0) kill(pid_, number);
}

// Polls every 5 ms and at least once, even with a timeout of 0. The sleeps are counted, not the
// clock, so the real wait can be somewhat longer. On a time-out *run is untouched and the child
// stays owned, so the caller may wait again.
bool BackgroundOrxpoll::wait(int timeoutMs, ToolRun* run) {
  for (int waited = 0; pid_ > 0 && waited <= timeoutMs; waited += 5) {
    int raw = 0;
    if (waitpid(pid_, &raw, WNOHANG) == pid_) {
      // The child is collected and its number may be reused, so signal() and the destructor must
      // no longer use it.
      pid_ = -1;
      // An end by a signal gives -1; a status such as 143 therefore means that the program itself
      // exited with it.
      run->status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
      run->out = readText(outFile_);
      run->err = readText(errFile_);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

std::string BackgroundOrxpoll::errorsSoFar() const { return readText(errFile_); }

#endif
