// Directories of a test's own under the system's temporary directory.
#pragma once

#include <string>
#include <vector>

// A new, empty directory, removed with what it holds on destruction. The
// name starts with prefix and is never one another live directory has.
class ScratchDirectory {
 public:
  explicit ScratchDirectory(const std::string& prefix = "orxtip-test");
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const;  // path of a file in it
  // Writes bytes, exactly as given, into a file of it; throws when it cannot.
  void write(const std::string& name, const std::string& bytes) const;
  std::vector<std::string> entries() const;  // names, sorted

 private:
  std::string path_;
};

// A scratch directory made the current directory for its lifetime (the
// driver reads its station file orxTIP.int from there); the previous
// current directory comes back before the directory goes.
class TempDirectory : public ScratchDirectory {
 public:
  TempDirectory();
  ~TempDirectory();

  void writeStationFile(const std::string& bytes) const { write("orxTIP.int", bytes); }

 private:
  std::string previous_;
};
