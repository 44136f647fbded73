// Read-only access to one small file, for the station file: open by name in
// the current directory, read bytes, close. Unbuffered and without a FILE
// record, so that reading it allocates nothing; the caller does its own
// buffering.
//
// Bytes come as they are stored: no text-mode translation on any platform.
// On Windows a text-mode read would also end at the first Ctrl-Z (0x1A); the
// station-file rules drop carriage returns and every other control code by
// themselves, so binary reading gives the same lines without that stop.
#pragma once

#include <cstdint>

struct PlatformFile {
  intptr_t handle;  // the system's file handle or descriptor; -1 when not open
};

// Opens name for reading, without waiting. False when it cannot be opened
// (missing, no permission) or is no regular file (a directory, a FIFO, a
// device): only a regular file is opened, so nothing of another kind can
// hold the caller up.
bool fileOpenRead(const char* name, PlatformFile* file);

// Reads up to size bytes: the number read, 0 at the end of the file, less
// than 0 on a read error.
int32_t fileRead(PlatformFile* file, char* buffer, int32_t size);

// Closes the file and marks it not open.
void fileClose(PlatformFile* file);
