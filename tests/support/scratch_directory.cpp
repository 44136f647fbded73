/*
 * Gives a test a directory with a random name under the system's temporary folder and deletes it
 * with its contents at the end; TempDirectory also makes it the current one meanwhile.
 */
#include "support/scratch_directory.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

namespace fs = std::filesystem;

ScratchDirectory::ScratchDirectory(const std::string& prefix) {
  // create_directory is false for a name that exists: a draw another run
  // (or another object of this one) holds is drawn again.
  std::random_device seed;
  std::mt19937 random(seed());
  for (;;) {
    const fs::path candidate = fs::temp_directory_path() / (prefix + "-" + std::to_string(random()));
    // Failures such as a folder without write permission throw instead of returning false, so the
    // loop does not spin on them.
    if (fs::create_directory(candidate)) {
      path_ = candidate.string();
      return;
    }
  }
}

ScratchDirectory::~ScratchDirectory() {
  // The error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string ScratchDirectory::file(const std::string& name) const { return (fs::path(path_) / name).string(); }

void ScratchDirectory::write(const std::string& name, const std::string& bytes) const {
  std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file(name));
}

std::vector<std::string> ScratchDirectory::entries() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path_)) names.push_back(entry.path().filename().string());
  // Directory iteration has no specified order; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

TempDirectory::TempDirectory() : previous_(fs::current_path().string()) { fs::current_path(path()); }

TempDirectory::~TempDirectory() {
  std::error_code ignored;
  // Runs before the base destructor removes the directory, which Windows refuses for a current
  // one.
  fs::current_path(previous_, ignored);
}
