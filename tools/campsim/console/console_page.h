// The console's page: the files of page/, compiled into campsim at build
// time (embed_page.cmake writes their bytes into a source file), so the
// page needs no network and no files beside the program.
#pragma once

#include <cstddef>
#include <string>

namespace campsim {

struct ConsolePageFile {
  const char* path;  // "/index.html"
  const char* type;  // its Content-Type
  const char* data;
  size_t size;
};

// The file served at path, nullptr when there is none.
const ConsolePageFile* consolePageFile(const std::string& path);

}  // namespace campsim
