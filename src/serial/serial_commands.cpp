// The serial line commands: each work area holds at most one COM port,
// opened with the name, settings and flags stored in the work area.
// CMD_SERIAL_CLOSE closes it, CMD_SERIAL_OPEN opens it, CMD_SERIAL_REOPEN
// stores a new name (and settings, when given) and opens it anew. They
// answer DRV_OK or DRV_FAIL and report nothing.
//
// A second open of the held device normally fails (the port is held without
// sharing), and the held port stays. A device that admits it anyway (the
// null device; COM ports under Wine) gives a second handle to the same
// device: the new handle takes serialHandle and the one it replaces is not
// closed. serialHandle arrives as the host's block holds it, so a value the
// driver never opened could stand there, and closing it could close a
// handle of the host's own; a host that opens twice without closing keeps
// the first handle open, as it asked.

#include <cstring>

#include "serial/serial_commands.h"
#include "serial/serial_port.h"

namespace {

// Closes the held port. DRV_OK also when none is held; DRV_FAIL when the
// device would not close, and then the handle stays.
int32_t closeHeldPort(WorkArea* work) {
  if (work->serialHandle == 0) return DRV_OK;
  if (serialClose(work->serialHandle) != SER_OK) return DRV_FAIL;
  work->serialHandle = 0;
  return DRV_OK;
}

// Makes a freshly opened handle the held port (see the file's opening
// comment for a device that was opened a second time).
void holdPort(WorkArea* work, uint32_t handle) {
  work->serialHandle = handle;
  work->active = 1;
}

}  // namespace

// A name that fills all 12 bytes without its NUL is no name: it is not
// opened, since reading on for its end would leave serialPortName.
uint32_t openStoredPort(WorkArea* work) {
  if (memchr(work->serialPortName, '\0', sizeof work->serialPortName) == nullptr) return 0;
  uint32_t handle = COMM_INVALID_HANDLE;
  if (serialOpen(work->serialPortName, &work->serialSettings, work->serialFlags, &handle) != SER_OK) return 0;
  return handle;
}

int32_t closeSerial(DriverRequest* request) { return closeHeldPort(request->workArea); }

// The port keeps the 1000 ms read time-out that the open gave it.
int32_t openSerial(DriverRequest* request) {
  WorkArea* work = request->workArea;
  const uint32_t handle = openStoredPort(work);
  if (handle == 0) return DRV_FAIL;
  holdPort(work, handle);
  return DRV_OK;
}

int32_t reopenSerial(DriverRequest* request) {
  WorkArea* work = request->workArea;
  const SerialParams* params = static_cast<const SerialParams*>(request->params);
  // A name of 12 characters or more does not fit serialPortName; cutting it
  // could name another device, so it is refused before anything changes.
  const char* nameEnd = static_cast<const char*>(memchr(params->portName, '\0', sizeof work->serialPortName));
  if (nameEnd == nullptr) return DRV_FAIL;
  const size_t nameBytes = static_cast<size_t>(nameEnd - params->portName) + 1;

  if (memcmp(params->portName, work->serialPortName, nameBytes) != 0) closeHeldPort(work);
  memcpy(work->serialPortName, params->portName, nameBytes);
  if (params->settings.baudRate != 0) work->serialSettings = params->settings;

  const uint32_t handle = openStoredPort(work);
  if (handle == 0) return DRV_FAIL;
  holdPort(work, handle);
  // The time-out counts in 10 ms units: ten times replyTimeoutMs, in ms.
  serialSetReadTimeout(handle, work->replyTimeoutMs);
  return DRV_OK;
}
