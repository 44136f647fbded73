// Windows backend of the read-only file access: CreateFileA and ReadFile,
// which read the bytes as stored (no text-mode translation, no stop at
// Ctrl-Z).
#ifdef _WIN32

#include "platform/file.h"

#include <windows.h>

bool fileOpenRead(const char* name, PlatformFile* file) {
  const HANDLE handle = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  file->handle = -1;
  if (handle == INVALID_HANDLE_VALUE) return false;
  // Only a file on disk is a station file; a pipe or a device of that name
  // reads as missing.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return false;
  }
  file->handle = reinterpret_cast<intptr_t>(handle);
  return true;
}

int32_t fileRead(PlatformFile* file, char* buffer, int32_t size) {
  if (file->handle == -1 || size < 0) return -1;
  DWORD got = 0;
  if (!ReadFile(reinterpret_cast<HANDLE>(file->handle), buffer, static_cast<DWORD>(size), &got, nullptr)) return -1;
  return static_cast<int32_t>(got);
}

void fileClose(PlatformFile* file) {
  if (file->handle != -1) CloseHandle(reinterpret_cast<HANDLE>(file->handle));
  file->handle = -1;
}

#endif
