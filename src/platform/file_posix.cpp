// POSIX backend of the read-only file access.
#ifndef _WIN32

#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

bool fileOpenRead(const char* name, PlatformFile* file) {
  file->handle = -1;
  int fd;
  // Non-blocking, so that opening a FIFO (or a device) of that name returns
  // at once instead of waiting for a writer.
  do {
    fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  // Only a regular file is a station file; anything else reads as missing.
  // A directory of that name cannot be opened as a file on Windows either.
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return false;
  }
  // Plain blocking reads from here on.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return false;
  }
  file->handle = fd;
  return true;
}

int32_t fileRead(PlatformFile* file, char* buffer, int32_t size) {
  if (file->handle < 0 || size < 0) return -1;
  for (;;) {
    const ssize_t got = ::read(static_cast<int>(file->handle), buffer, static_cast<size_t>(size));
    if (got >= 0) return static_cast<int32_t>(got);
    if (errno != EINTR) return -1;
  }
}

void fileClose(PlatformFile* file) {
  if (file->handle >= 0) ::close(static_cast<int>(file->handle));
  file->handle = -1;
}

#endif
