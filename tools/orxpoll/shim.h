// orxpoll's platform shim: the few things a host program does differently on
// Windows and elsewhere. Loading the driver (LoadLibrary/GetProcAddress or
// dlopen/dlsym) and finding the host library's sink in what it loaded, the
// folder of the running program, telling a terminal from a pipe, sleeping,
// a private scratch folder, the interrupt and termination signals, and one
// TCP connection attempt. One file per platform: shim_posix.cpp and
// shim_win32.cpp, chosen by CMake. Everything else in orxpoll is plain
// standard C++.
#pragma once

#include <cstdint>
#include <string>

#include "entry/driver_api.h"

// OrxMain as a host reaches it: one pointer argument, 32-bit result, the
// Windows standard calling convention in the Windows build.
using OrxMainFunction = int32_t(ORX_STDCALL*)(DriverRequest* request);

// The host library's optional functions, as the stand-in exports them. A
// host's own library may export err alone, so orxpoll never imports these:
// it looks them up at run time.
using HostSinkFunction = void (*)(int32_t level, const char* text, void* context);
using HostSetSinkFunction = void (*)(HostSinkFunction sink, void* context);
using HostLevelNameFunction = const char* (*)(int32_t level, char* buffer, int size);

struct LoadedDriver {
  OrxMainFunction orxMain = nullptr;  // the driver's export
  void* handle = nullptr;             // the library, for the host library lookup
};

// Why a driver did not load.
enum class LoadProblem {
  None,
  HostLibraryMissing,  // the driver is there, the host library it imports is not
  Other,               // anything else; the loader's reason says what
};

// Loads the library at path and looks up "OrxMain" by its plain name. The
// library stays loaded until the process ends, as with a host. False, with
// the loader's reason, when either step fails.
bool shimLoadDriver(const std::string& path, LoadedDriver* driver, std::string* reason, LoadProblem* problem);

// What the driver's host library offers, looked up in the library the
// driver was bound to: the sink and level-name functions (null where it
// has none) and the library's path (empty when it cannot be told).
struct HostLibrary {
  HostSetSinkFunction setSink = nullptr;
  HostLevelNameFunction levelName = nullptr;
  std::string path;
};
HostLibrary shimFindHostLibrary(const LoadedDriver& driver);

// File names in this build: orxTIP.dll or liborxtip.so; tamvex.dll or
// libtamvex.so.
const char* shimDriverFileName();
const char* shimHostLibraryFileName();

// True when the driver of this build finds its station file whatever the
// case of its name (Windows), false when the name must match exactly.
bool shimFileNamesIgnoreCase();

// The folder holding the running program, without a trailing separator;
// empty when it cannot be found.
std::string shimProgramFolder();

// True when standard output is a terminal or console.
bool shimStdoutIsTerminal();
// The same for standard error, where the driver's messages and the open's
// progress line go.
bool shimStderrIsTerminal();

// True when text written to standard output is shown as UTF-8: a UTF-8
// locale on POSIX, the UTF-8 console code page on Windows.
bool shimOutputIsUtf8();

// Readies standard output for the live poll view, drawn in place: true on
// a terminal (natively) or a Windows console, where virtual terminal
// processing is switched on with SetConsoleMode where the console takes it
// and the console's own cursor calls serve where it does not; false
// otherwise (a pipe, a file), and the poll prints plain lines.
bool shimStartLiveOutput();
// The size of the terminal or console window standard output shows in;
// false when it cannot be told.
bool shimTerminalSize(int* columns, int* lines);
// Moves the cursor up `lines` lines to the first column and clears from
// there to the end of the screen (after shimStartLiveOutput).
void shimEraseLinesAbove(int lines);

// Blocks the calling thread for ms milliseconds.
void shimSleepMs(int ms);

// Creates a new folder that only this user may use, under the system's
// temporary folder. False when none could be made.
bool shimMakePrivateFolder(std::string* path);

// The station file copy that must not outlive orxpoll: once armed, an
// interrupt or termination that ends orxpoll removes file and folder first
// (and, on Windows, leaves the folder before it removes it). Disarm after
// removing them in the ordinary way.
void shimArmCleanup(const std::string& file, const std::string& folder, const std::string& backTo);
void shimDisarmCleanup();

// Interrupts (Ctrl-C, SIGINT) and terminations (SIGTERM and SIGHUP; on
// Windows Ctrl-Break, closing the console, logging off and shutting down).
// Either ends orxpoll at once, after the armed cleanup, with status 130
// (interrupt), 143 (SIGTERM and Windows' events) or 129 (SIGHUP), unless
// orxpoll has said it may finish what it is doing (a poll): then the first
// one only raises the flag that shimInterrupted reports, and a second one
// ends orxpoll at once. shimTerminationStatus says which termination it
// was: 143, 129, or 0 for none (an interrupt, or nothing).
void shimInstallSignalHandlers();
void shimAllowGentleInterrupt(bool allowed);
bool shimInterrupted();
int shimTerminationStatus();
// Says that what a termination let orxpoll finish is done (the poll's
// statistics are printed): a Windows console being closed waits for this,
// at most a few seconds, before the process is ended.
void shimFinishedAfterTermination();

// One TCP connection attempt to a dotted IPv4 address (host byte order),
// closed again at once. True when it connected within timeoutMs; *ms is the
// time it took, *error the system's reason when it did not connect.
bool shimProbeConnect(uint32_t address, uint16_t port, int timeoutMs, double* ms, std::string* error);
