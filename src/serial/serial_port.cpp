// Serial port routines over the platform's serial device calls
// (platform/comm.h). The DCB edit of the open is a pure function, with the
// DTR and RTS selections as tables; the routines below it follow the Windows
// calls one by one.

#include "serial/serial_port.h"

#include <cstring>

#include "platform/system.h"

namespace {

// Time-outs and queue sizes the open sets.
constexpr uint32_t OPEN_READ_TIMEOUT_MS = 1000;       // a read returns at the latest 1 s after it began
constexpr uint32_t QUEUE_BYTES = 1200;                // input and output queue, each
constexpr int32_t FLUSH_READ_TIMEOUT_10MS = 5;        // 50 ms per read while discarding input
constexpr uint32_t FLUSH_CHUNK_BYTES = 512;           // discarded per read
constexpr char ERROR_CHAR = static_cast<char>(0xFC);  // without effect while fErrorChar is 0

// One row of a line's selection: the first row whose bits meet the flags
// word decides; no row met leaves the line disabled.
struct LineControlRow {
  uint16_t bits;    // flag bits tested, any of them
  uint8_t control;  // fDtrControl or fRtsControl value
};

constexpr LineControlRow DTR_CONTROL_ROWS[] = {
    {0x0101, COMM_DTR_CONTROL_ENABLE},     // bit 0 or bit 8: DTR on while the port is open
    {0x8000, COMM_DTR_CONTROL_HANDSHAKE},  // bit 15: DTR handshake
};

constexpr LineControlRow RTS_CONTROL_ROWS[] = {
    {0x0202, COMM_RTS_CONTROL_ENABLE},     // bit 1 or bit 9: RTS on while the port is open
    {0x1000, COMM_RTS_CONTROL_HANDSHAKE},  // bit 12: RTS handshake
    {0x2000, COMM_RTS_CONTROL_TOGGLE},     // bit 13: RTS on while sending
};

template <size_t N>
uint8_t lineControl(const LineControlRow (&rows)[N], uint16_t flags, uint8_t none) {
  for (const LineControlRow& row : rows) {
    if ((flags & row.bits) != 0) return row.control;
  }
  return none;
}

// Closes a handle that failed its set-up and gives the failure's number.
int32_t abandonOpen(uint32_t* handle, int32_t result) {
  commClose(*handle);
  *handle = COMM_INVALID_HANDLE;
  return result;
}

}  // namespace

void serialEditState(CommState* state, const SerialSettings* settings, uint16_t flags) {
  state->BaudRate = settings->baudRate;
  state->fBinary = 1;
  state->fParity = 1;
  state->fOutxCtsFlow = 0;
  state->fOutxDsrFlow = 0;
  state->fDtrControl = lineControl(DTR_CONTROL_ROWS, flags, COMM_DTR_CONTROL_DISABLE);
  state->fDsrSensitivity = 0;
  state->fOutX = 0;
  state->fInX = 0;
  state->fErrorChar = 0;
  state->fNull = 0;
  state->fRtsControl = lineControl(RTS_CONTROL_ROWS, flags, COMM_RTS_CONTROL_DISABLE);
  state->fAbortOnError = 0;
  // Only the low bytes count: the host's high bytes are ignored.
  state->ByteSize = static_cast<uint8_t>(settings->byteSize & 0xFF);
  state->Parity = static_cast<uint8_t>(settings->parity & 0xFF);
  state->StopBits = static_cast<uint8_t>(settings->stopBits & 0xFF);
  state->ErrorChar = ERROR_CHAR;
}

int32_t serialOpen(const char* name, const SerialSettings* settings, uint16_t flags, uint32_t* handle) {
  *handle = commOpen(name);
  if (*handle == COMM_INVALID_HANDLE) return SER_ERR_OPEN;
  // The null device takes no serial set-up at all.
  if (strcmp(name, "NUL") == 0) return SER_OK;

  CommState state{};
  if (!commGetState(*handle, &state)) return abandonOpen(handle, SER_ERR_GETSTATE);
  // Time-outs before the line state, queue sizes last.
  CommTimeouts timeouts{};
  timeouts.ReadTotalTimeoutConstant = OPEN_READ_TIMEOUT_MS;
  if (!commSetTimeouts(*handle, &timeouts)) return abandonOpen(handle, SER_ERR_OPEN);
  serialEditState(&state, settings, flags);
  if (!commSetState(*handle, &state)) return abandonOpen(handle, SER_ERR_SETSTATE);
  commSetupQueues(*handle, QUEUE_BYTES, QUEUE_BYTES);  // a hint to the driver; its answer changes nothing
  return SER_OK;
}

int32_t serialClose(uint32_t handle) { return commClose(handle) ? SER_OK : SER_ERR_IO; }

int32_t serialSetReadTimeout(uint32_t handle, int32_t tenMs) {
  CommTimeouts timeouts{};
  if (!commGetTimeouts(handle, &timeouts)) return 0;
  const uint32_t previous = timeouts.ReadTotalTimeoutConstant;
  // Unsigned: a host value beyond 32 bits of milliseconds wraps as a 32-bit
  // Windows build wraps it, instead of overflowing a signed product.
  const uint32_t wanted = static_cast<uint32_t>(tenMs) * 10u;
  if (wanted != previous) {
    timeouts.ReadTotalTimeoutConstant = wanted;
    if (!commSetTimeouts(handle, &timeouts)) return 0;
  }
  return static_cast<int32_t>(previous / 10u);
}

int32_t serialFlushInput(uint32_t handle) {
  uint32_t waiting = 0;
  if (commClearError(handle, &waiting) && waiting == 0) return 0;
  // 0 saved means nothing to put back: the port then stays at 50 ms.
  const int32_t saved = serialSetReadTimeout(handle, FLUSH_READ_TIMEOUT_10MS);
  uint8_t discard[FLUSH_CHUNK_BYTES];
  uint32_t got = 0;
  int readOk = 0;
  do {
    readOk = commRead(handle, discard, sizeof discard, &got);
  } while (readOk && got == sizeof discard);
  if (saved != 0) serialSetReadTimeout(handle, saved);
  return readOk ? 0 : 1;
}

int32_t serialSendBreak(uint32_t durationMs, uint32_t handle) {
  commSetBreak(handle);
  platformSleep(durationMs);
  commClearBreak(handle);
  return 0;
}

int32_t serialWrite(uint32_t handle, const void* buffer, uint32_t count, uint32_t* written) {
  uint32_t put = 0;
  if (!commWrite(handle, buffer, count, &put)) return SER_ERR_IO;
  if (written != nullptr) *written = put;
  return put == count ? SER_OK : SER_ERR_SHORT;
}

int32_t serialRead(uint32_t handle, void* buffer, uint16_t count, uint32_t* received) {
  if (received != nullptr) *received = 0;
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  uint32_t total = 0;
  while (total < count) {
    uint32_t got = 0;
    if (!commRead(handle, bytes + total, count - total, &got)) return SER_ERR_IO;
    // Nothing within the read's time-out: the far end has stopped sending.
    if (got == 0) return SER_ERR_IO;
    total += got;
    if (received != nullptr) *received = total;
  }
  return SER_OK;
}

int32_t serialSleep(uint32_t ms) {
  platformSleep(ms);
  return 0;
}
