// Runs orxpoll as a separate program, the way an engineer or a script does,
// and collects its exit status and both output streams. orxpoll is found
// next to the test program (every program lands in the build's bin folder);
// in the Windows build both run under Wine and the child is orxpoll.exe.
#pragma once

#include <string>
#include <vector>

#include "support/process.h"
#include "support/scratch_directory.h"

// Exit status and both output streams.
using ToolRun = ProgramRun;

// A folder of the test's own under the system's temporary folder, removed
// with what it holds on destruction.
using ScratchFolder = ScratchDirectory;

// Runs orxpoll with args, its current folder workFolder and its temporary
// folder (TMPDIR, or TMP and TEMP on Windows) tempFolder; empty strings keep
// the test's own. Output goes through files in outputFolder, never through
// workFolder.
ToolRun runOrxpoll(const std::vector<std::string>& args, const ScratchFolder& outputFolder,
                   const std::string& workFolder = "", const std::string& tempFolder = "");

// The same with another copy of orxpoll, at program.
ToolRun runProgramAt(const std::string& program, const std::vector<std::string>& args,
                     const ScratchFolder& outputFolder, const std::string& workFolder = "",
                     const std::string& tempFolder = "");

// Path of orxpoll (or orxpoll.exe) next to this program, and of the folder
// it is in.
std::string orxpollPath();
std::string binFolder();

// orxpoll running in the background, for the tests that signal it while it
// works: its output goes to files in outputFolder, its temporary folder is
// tempFolder. POSIX only (Wine gives its programs no POSIX signals).
class BackgroundOrxpoll {
 public:
  BackgroundOrxpoll(const std::vector<std::string>& args, const ScratchFolder& outputFolder,
                    const std::string& tempFolder);
  ~BackgroundOrxpoll();  // kills it if it still runs
  BackgroundOrxpoll(const BackgroundOrxpoll&) = delete;
  BackgroundOrxpoll& operator=(const BackgroundOrxpoll&) = delete;

  bool started() const { return pid_ > 0; }
  void signal(int number) const;
  // Waits up to timeoutMs for it to end; true when it did, with *run filled.
  bool wait(int timeoutMs, ToolRun* run);
  // The standard error written so far.
  std::string errorsSoFar() const;

 private:
  int pid_ = -1;
  std::string outFile_, errFile_;
};

// The lines of a text.
std::vector<std::string> linesOf(const std::string& text);

// The JSON line whose text contains every one of the given pieces; empty
// when there is none.
std::string jsonLineWith(const std::string& output, const std::vector<std::string>& pieces);

// The integer after "key": in a JSON line; -999 when missing.
long jsonNumber(const std::string& line, const std::string& key);
