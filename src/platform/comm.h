// Serial devices for the serial port routines: one routine per Windows
// serial communications call they make, with the Windows meaning on every
// platform.
//
// A handle is a 32-bit value, as the work area stores it. COMM_INVALID_HANDLE
// (INVALID_HANDLE_VALUE) is what a failed open leaves; 0 is never a handle of
// an open device, so the work area can use 0 for "no port". Routines that
// report success give 1, failure 0, as the Windows calls do.
//
// Line settings pass through CommState, a record of our own holding the
// fields of the Windows DCB under the DCB's own names. The Windows backend
// copies it to and from the real DCB field by field, reserved bits included,
// so a state read and written back unchanged is the state the device gave.
// The POSIX backend maps it onto termios and the modem lines; what termios
// cannot honour it refuses rather than ignores (see commSetState).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t COMM_INVALID_HANDLE = 0xFFFFFFFFu;  // INVALID_HANDLE_VALUE

// fDtrControl values (DTR_CONTROL_*).
enum : uint8_t {
  COMM_DTR_CONTROL_DISABLE = 0,    // DTR off while the port is open
  COMM_DTR_CONTROL_ENABLE = 1,     // DTR on while the port is open
  COMM_DTR_CONTROL_HANDSHAKE = 2,  // DTR follows the input queue
};

// fRtsControl values (RTS_CONTROL_*).
enum : uint8_t {
  COMM_RTS_CONTROL_DISABLE = 0,    // RTS off while the port is open
  COMM_RTS_CONTROL_ENABLE = 1,     // RTS on while the port is open
  COMM_RTS_CONTROL_HANDSHAKE = 2,  // RTS follows the input queue (RTS/CTS flow control)
  COMM_RTS_CONTROL_TOGGLE = 3,     // RTS on while characters are being sent
};

// Parity codes (NOPARITY ... SPACEPARITY) and stop bit codes (ONESTOPBIT ...).
enum : uint8_t {
  COMM_PARITY_NONE = 0,
  COMM_PARITY_ODD = 1,
  COMM_PARITY_EVEN = 2,
  COMM_PARITY_MARK = 3,
  COMM_PARITY_SPACE = 4,
  COMM_STOP_BITS_ONE = 0,
  COMM_STOP_BITS_ONE_AND_HALF = 1,
  COMM_STOP_BITS_TWO = 2,
};

// The DCB's fields, one member each; the one-bit flags hold 0 or 1.
struct CommState {
  uint32_t BaudRate;          // bits per second
  uint8_t fBinary;            // binary mode, no end-of-file check
  uint8_t fParity;            // parity errors are detected
  uint8_t fOutxCtsFlow;       // CTS stops output
  uint8_t fOutxDsrFlow;       // DSR stops output
  uint8_t fDtrControl;        // COMM_DTR_CONTROL_*
  uint8_t fDsrSensitivity;    // input ignored while DSR is off
  uint8_t fTXContinueOnXoff;  // output goes on after XoffChar was sent
  uint8_t fOutX;              // XON/XOFF flow control of output
  uint8_t fInX;               // XON/XOFF flow control of input
  uint8_t fErrorChar;         // bytes with parity errors become ErrorChar
  uint8_t fNull;              // NUL bytes received are discarded
  uint8_t fRtsControl;        // COMM_RTS_CONTROL_*
  uint8_t fAbortOnError;      // an error stops reads and writes until cleared
  uint32_t fDummy2;           // the DCB's 17 reserved flag bits, carried as read
  uint16_t wReserved;         // reserved, carried as read
  uint16_t XonLim;            // input queue level that sends XON
  uint16_t XoffLim;           // free input space that sends XOFF
  uint8_t ByteSize;           // data bits per character
  uint8_t Parity;             // COMM_PARITY_*
  uint8_t StopBits;           // COMM_STOP_BITS_*
  char XonChar;               // XON character
  char XoffChar;              // XOFF character
  char ErrorChar;             // replaces bytes with parity errors when fErrorChar
  char EofChar;               // end-of-input character (not in binary mode)
  char EvtChar;               // character that signals an event
  uint16_t wReserved1;        // reserved, carried as read
};

// COMMTIMEOUTS, in milliseconds. A read waits at most
// ReadTotalTimeoutMultiplier x count + ReadTotalTimeoutConstant, and returns
// early when the count is in; 0 in both means no total time-out. Writes
// likewise with the Write fields.
struct CommTimeouts {
  uint32_t ReadIntervalTimeout;          // longest gap between two bytes; 0 none
  uint32_t ReadTotalTimeoutMultiplier;   // per byte asked
  uint32_t ReadTotalTimeoutConstant;     // per read
  uint32_t WriteTotalTimeoutMultiplier;  // per byte given
  uint32_t WriteTotalTimeoutConstant;    // per write
};

// CreateFileA(name, read and write, share mode 0, OPEN_EXISTING): the
// handle, or COMM_INVALID_HANDLE. Share mode 0 holds the device exclusively:
// a second open of a held serial port fails, from this process or another
// (as far as the device's own driver enforces it).
uint32_t commOpen(const char* name);

// CloseHandle.
int commClose(uint32_t handle);

// GetCommState / SetCommState.
int commGetState(uint32_t handle, CommState* state);
int commSetState(uint32_t handle, const CommState* state);

// GetCommTimeouts / SetCommTimeouts.
int commGetTimeouts(uint32_t handle, CommTimeouts* timeouts);
int commSetTimeouts(uint32_t handle, const CommTimeouts* timeouts);

// SetupComm: the sizes the device should give its queues, in bytes.
int commSetupQueues(uint32_t handle, uint32_t inputQueue, uint32_t outputQueue);

// ClearCommError: clears the device's error state and gives the number of
// received bytes waiting to be read (COMSTAT.cbInQue).
int commClearError(uint32_t handle, uint32_t* inputQueued);

// SetCommBreak / ClearCommBreak.
int commSetBreak(uint32_t handle);
int commClearBreak(uint32_t handle);

// ReadFile, synchronous: returns when count bytes are in or the time-outs
// have passed; *received is what came, possibly 0. Fails only on a device
// error.
int commRead(uint32_t handle, void* buffer, uint32_t count, uint32_t* received);

// WriteFile, synchronous: returns when everything is written or the write
// time-out has passed; *written is what went out.
int commWrite(uint32_t handle, const void* buffer, uint32_t count, uint32_t* written);

#ifndef _WIN32
// The device path the POSIX backend opens for a Windows device name:
// "NUL" -> /dev/null, "COMn" (or "\\.\COMn") -> /dev/ttyS(n-1), a name
// without a slash -> /dev/NAME, a name with a slash as it stands. 1 when it
// fits in size bytes with its NUL, else 0 (an empty name included).
int commDevicePath(const char* name, char* path, size_t size);
#endif
