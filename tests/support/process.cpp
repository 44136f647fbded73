// Runs a program through std::system with its output redirected into
// files, and reads the files back; the platform backend quotes and decodes.

#include "support/process.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "support/process_platform.h"
#include "support/scratch_directory.h"

namespace fs = std::filesystem;

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  std::string text;
  for (const char c : content.str()) {
    // The carriage return is already in text when its line feed arrives, so it is taken off again:
    // "a\r\nb" becomes "a\nb", while a lone "\r" stays.
    if (c == '\n' && !text.empty() && text.back() == '\r') text.pop_back();
    text += c;
  }
  return text;
}

namespace {

// Sets (or, for an empty value, keeps) one environment variable for the
// children started while the object lives.
class ScopedVariable {
 public:
  // Only the pointer to the name is kept, so the name must outlive the object; the literals from
  // tempVariables do.
  ScopedVariable(const char* name, const std::string& value) : name_(name), active_(!value.empty()) {
    if (!active_) return;
    const char* old = std::getenv(name);
    hadOld_ = old != nullptr;
    // Copied at once, because changing the environment may invalidate what getenv returned.
    if (hadOld_) old_ = old;
    process_platform::setVariable(name_, value);
  }
  ~ScopedVariable() {
    // A variable that was unset before is removed again, since setVariable takes an empty value as
    // removal.
    if (active_) process_platform::setVariable(name_, hadOld_ ? old_ : "");
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  bool active_;
  bool hadOld_ = false;
  std::string old_;
};

}  // namespace

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const ScratchDirectory& outputFolder, const RunOptions& options) {
  // Named after the program's stem, so two runs of one program must not overlap in the same
  // outputFolder.
  const std::string outFile = outputFolder.file(fs::path(program).stem().string() + ".out");
  const std::string errFile = outputFolder.file(fs::path(program).stem().string() + ".err");
  std::string command = process_platform::quoted(program);
  for (const std::string& arg : args) command += " " + process_platform::quoted(arg);
  command += " >" + process_platform::quoted(outFile) + " 2>" + process_platform::quoted(errFile);

  // Held by pointer because ScopedVariable can be neither copied nor moved. The old values come
  // back when the function returns, after the child has ended.
  std::vector<std::unique_ptr<ScopedVariable>> temp;
  for (const char* name : process_platform::tempVariables())
    temp.push_back(std::make_unique<ScopedVariable>(name, options.tempFolder));
  // The child inherits the current folder, which belongs to the whole process: other threads see
  // the change too until it is set back right after the call.
  const fs::path back = fs::current_path();
  if (!options.workFolder.empty()) fs::current_path(options.workFolder);
  const int raw = std::system(process_platform::commandLine(command).c_str());
  if (!options.workFolder.empty()) fs::current_path(back);

  ProgramRun run;
  run.status = process_platform::exitStatus(raw);
  run.out = readText(outFile);
  run.err = readText(errFile);
  // A file that cannot be removed must not throw away the finished run's result.
  std::error_code ignored;
  fs::remove(outFile, ignored);
  fs::remove(errFile, ignored);
  return run;
}
