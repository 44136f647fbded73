// Windows backend of the serial device calls: each routine is the Windows
// call of the same meaning. Handles are kept as 32-bit values; Windows
// guarantees that kernel handles fit in 32 bits and are sign-extended in
// 64-bit processes, so the value turns back into the same HANDLE.
#ifdef _WIN32

#include "platform/comm.h"

#include <windows.h>

// Passes each serial device call straight to Win32: the 32-bit handle is turned back into a HANDLE
// on every call, and the BOOL that comes back becomes 1 or 0. Line settings and time-outs travel
// through local Windows structures, copied member by member, with stateFromDcb and dcbFromState as
// the two directions for the DCB. Nothing is remembered here between calls: Windows keeps
// settings, time-outs and queues with the open port, so the value from commOpen is all that later
// calls need, until commClose ends its use.
static_assert(sizeof(DCB) == 28, "DCB as the serial routines set DCBlength");
// The codes cross between CommState and the DCB as plain numbers, with no translation table, so
// they must equal the Windows constants.
static_assert(COMM_DTR_CONTROL_HANDSHAKE == DTR_CONTROL_HANDSHAKE, "DTR codes are the Windows codes");
static_assert(COMM_RTS_CONTROL_TOGGLE == RTS_CONTROL_TOGGLE, "RTS codes are the Windows codes");
static_assert(COMM_PARITY_SPACE == SPACEPARITY && COMM_STOP_BITS_TWO == TWOSTOPBITS, "line codes");

namespace {

// The step through int32_t makes the widening signed: 0xFFFFFFFF becomes -1, which is
// INVALID_HANDLE_VALUE in a 64-bit process too. Widened unsigned it would be 0x00000000FFFFFFFF, a
// different handle.
HANDLE toHandle(uint32_t handle) {
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(static_cast<int32_t>(handle)));
}

uint32_t fromHandle(HANDLE handle) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle)); }

// Copies everything but DCBlength, which has no member in CommState. The casts lose nothing, as
// the flags they narrow are bit-fields of one or two bits.
void stateFromDcb(const DCB& dcb, CommState* state) {
  state->BaudRate = dcb.BaudRate;
  state->fBinary = static_cast<uint8_t>(dcb.fBinary);
  state->fParity = static_cast<uint8_t>(dcb.fParity);
  state->fOutxCtsFlow = static_cast<uint8_t>(dcb.fOutxCtsFlow);
  state->fOutxDsrFlow = static_cast<uint8_t>(dcb.fOutxDsrFlow);
  state->fDtrControl = static_cast<uint8_t>(dcb.fDtrControl);
  state->fDsrSensitivity = static_cast<uint8_t>(dcb.fDsrSensitivity);
  state->fTXContinueOnXoff = static_cast<uint8_t>(dcb.fTXContinueOnXoff);
  state->fOutX = static_cast<uint8_t>(dcb.fOutX);
  state->fInX = static_cast<uint8_t>(dcb.fInX);
  state->fErrorChar = static_cast<uint8_t>(dcb.fErrorChar);
  state->fNull = static_cast<uint8_t>(dcb.fNull);
  state->fRtsControl = static_cast<uint8_t>(dcb.fRtsControl);
  state->fAbortOnError = static_cast<uint8_t>(dcb.fAbortOnError);
  state->fDummy2 = dcb.fDummy2;
  state->wReserved = dcb.wReserved;
  state->XonLim = dcb.XonLim;
  state->XoffLim = dcb.XoffLim;
  state->ByteSize = dcb.ByteSize;
  state->Parity = dcb.Parity;
  state->StopBits = dcb.StopBits;
  state->XonChar = dcb.XonChar;
  state->XoffChar = dcb.XoffChar;
  state->ErrorChar = dcb.ErrorChar;
  state->EofChar = dcb.EofChar;
  state->EvtChar = dcb.EvtChar;
  state->wReserved1 = dcb.wReserved1;
}

// The masks cut each value to the width of its bit-field, so a one-bit flag must hold exactly 0 or
// 1: a 2 would be stored as 0, not as "on".
void dcbFromState(const CommState& state, DCB* dcb) {
  dcb->DCBlength = sizeof(DCB);
  dcb->BaudRate = state.BaudRate;
  dcb->fBinary = state.fBinary & 1u;
  dcb->fParity = state.fParity & 1u;
  dcb->fOutxCtsFlow = state.fOutxCtsFlow & 1u;
  dcb->fOutxDsrFlow = state.fOutxDsrFlow & 1u;
  dcb->fDtrControl = state.fDtrControl & 3u;
  dcb->fDsrSensitivity = state.fDsrSensitivity & 1u;
  dcb->fTXContinueOnXoff = state.fTXContinueOnXoff & 1u;
  dcb->fOutX = state.fOutX & 1u;
  dcb->fInX = state.fInX & 1u;
  dcb->fErrorChar = state.fErrorChar & 1u;
  dcb->fNull = state.fNull & 1u;
  dcb->fRtsControl = state.fRtsControl & 3u;
  dcb->fAbortOnError = state.fAbortOnError & 1u;
  // 0x1FFFF is seventeen one bits, the full width of fDummy2.
  dcb->fDummy2 = state.fDummy2 & 0x1FFFFu;
  dcb->wReserved = state.wReserved;
  dcb->XonLim = state.XonLim;
  dcb->XoffLim = state.XoffLim;
  dcb->ByteSize = state.ByteSize;
  dcb->Parity = state.Parity;
  dcb->StopBits = state.StopBits;
  dcb->XonChar = state.XonChar;
  dcb->XoffChar = state.XoffChar;
  dcb->ErrorChar = state.ErrorChar;
  dcb->EofChar = state.EofChar;
  dcb->EvtChar = state.EvtChar;
  dcb->wReserved1 = state.wReserved1;
}

}  // namespace

uint32_t commOpen(const char* name) {
  HANDLE handle =
      CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return handle == INVALID_HANDLE_VALUE ? COMM_INVALID_HANDLE : fromHandle(handle);
}

int commClose(uint32_t handle) { return CloseHandle(toHandle(handle)) ? 1 : 0; }

int commGetState(uint32_t handle, CommState* state) {
  DCB dcb{};
  dcb.DCBlength = sizeof(DCB);
  // On failure the caller's record keeps its old contents.
  if (!GetCommState(toHandle(handle), &dcb)) return 0;
  stateFromDcb(dcb, state);
  return 1;
}

int commSetState(uint32_t handle, const CommState* state) {
  // Built from the caller's record alone, without reading the device first. To change one setting,
  // start from commGetState, or the other fields are overwritten as well.
  DCB dcb{};
  dcbFromState(*state, &dcb);
  return SetCommState(toHandle(handle), &dcb) ? 1 : 0;
}

int commGetTimeouts(uint32_t handle, CommTimeouts* timeouts) {
  COMMTIMEOUTS got{};
  if (!GetCommTimeouts(toHandle(handle), &got)) return 0;
  timeouts->ReadIntervalTimeout = got.ReadIntervalTimeout;
  timeouts->ReadTotalTimeoutMultiplier = got.ReadTotalTimeoutMultiplier;
  timeouts->ReadTotalTimeoutConstant = got.ReadTotalTimeoutConstant;
  timeouts->WriteTotalTimeoutMultiplier = got.WriteTotalTimeoutMultiplier;
  timeouts->WriteTotalTimeoutConstant = got.WriteTotalTimeoutConstant;
  return 1;
}

int commSetTimeouts(uint32_t handle, const CommTimeouts* timeouts) {
  COMMTIMEOUTS given{};
  given.ReadIntervalTimeout = timeouts->ReadIntervalTimeout;
  given.ReadTotalTimeoutMultiplier = timeouts->ReadTotalTimeoutMultiplier;
  given.ReadTotalTimeoutConstant = timeouts->ReadTotalTimeoutConstant;
  given.WriteTotalTimeoutMultiplier = timeouts->WriteTotalTimeoutMultiplier;
  given.WriteTotalTimeoutConstant = timeouts->WriteTotalTimeoutConstant;
  return SetCommTimeouts(toHandle(handle), &given) ? 1 : 0;
}

int commSetupQueues(uint32_t handle, uint32_t inputQueue, uint32_t outputQueue) {
  return SetupComm(toHandle(handle), inputQueue, outputQueue) ? 1 : 0;
}

int commClearError(uint32_t handle, uint32_t* inputQueued) {
  // ClearCommError reports the error flags here, but they are not passed on; the caller learns
  // only the queue count.
  DWORD errors = 0;
  COMSTAT status{};
  if (!ClearCommError(toHandle(handle), &errors, &status)) return 0;
  *inputQueued = status.cbInQue;
  return 1;
}

// The break lasts until commClearBreak, so the caller times its length.
int commSetBreak(uint32_t handle) { return SetCommBreak(toHandle(handle)) ? 1 : 0; }

int commClearBreak(uint32_t handle) { return ClearCommBreak(toHandle(handle)) ? 1 : 0; }

int commRead(uint32_t handle, void* buffer, uint32_t count, uint32_t* received) {
  DWORD got = 0;
  // A time-out is no failure: the result is 1 with *received below count, so callers must check
  // both.
  const BOOL done = ReadFile(toHandle(handle), buffer, count, &got, nullptr);
  *received = got;
  return done ? 1 : 0;
}

int commWrite(uint32_t handle, const void* buffer, uint32_t count, uint32_t* written) {
  DWORD put = 0;
  // As with reads, a result of 1 does not prove that all count bytes went out; compare *written.
  const BOOL done = WriteFile(toHandle(handle), buffer, count, &put, nullptr);
  *written = put;
  return done ? 1 : 0;
}

#endif
