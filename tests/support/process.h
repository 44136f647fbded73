// The test program's own process, and other programs run from it the way an
// engineer or a script runs them. One backend per platform
// (process_posix.cpp, process_win32.cpp); under Wine the Windows one runs
// and its children are Windows programs too.
#pragma once

#include <string>
#include <vector>

class ScratchDirectory;

// This process's id as the system it runs on gives it (under Wine, Wine's).
int currentProcessId();

// The folder of the running program: every program of the build lands in
// its bin folder, so the tools under test are found beside the test.
std::string programFolder();

// A program of the build beside this one: name, plus ".exe" on Windows.
std::string programBeside(const std::string& name);

// Sockets or files the process holds: natively the entries of
// /proc/self/fd; -1 where the platform gives no such count.
int openDescriptorCount();

// A file's text, Windows line ends made plain line feeds; empty when it
// cannot be read.
std::string readText(const std::string& path);

struct ProgramRun {
  int status = -1;  // exit status; -1 when the program did not end by itself
  std::string out;  // standard output, line ends made plain line feeds
  std::string err;  // standard error, likewise
};

struct RunOptions {
  std::string workFolder;  // its current folder; empty: this process's
  std::string tempFolder;  // its temporary folder (TMPDIR; TMP and TEMP on Windows); empty: this process's
};

// Runs program with args through the system's command processor (sh, or
// cmd under Wine) and waits for it. Both output streams go through files in
// outputFolder, never through workFolder.
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const ScratchDirectory& outputFolder, const RunOptions& options = {});
