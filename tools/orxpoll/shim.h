// orxpoll's platform shim: the few things a host program does differently on
// Windows and elsewhere. Loading the driver (LoadLibrary/GetProcAddress or
// dlopen/dlsym), finding the folder of the running program, telling a
// terminal from a pipe, sleeping, and making a private scratch folder.
// Everything else in orxpoll is plain standard C++.
#pragma once

#include <cstdint>
#include <string>

#include "entry/driver_api.h"

// OrxMain as a host reaches it: one pointer argument, 32-bit result, the
// Windows standard calling convention in the Windows build.
using OrxMainFunction = int32_t(ORX_STDCALL*)(DriverRequest* request);

// Loads the library at path and looks up "OrxMain" by its plain name. The
// library stays loaded until the process ends, as with a host. Null, with
// the loader's reason in *reason, when either step fails.
OrxMainFunction shimLoadDriver(const std::string& path, std::string* reason);

// File name of the driver library in this build: orxTIP.dll or liborxtip.so.
const char* shimDriverFileName();

// The folder holding the running program, without a trailing separator;
// empty when it cannot be found.
std::string shimProgramFolder();

// True when standard output (or standard error) is a terminal or console.
bool shimStdoutIsTerminal();
bool shimStderrIsTerminal();

// True when text written to standard output is shown as UTF-8: a UTF-8
// locale on POSIX, the UTF-8 console code page on Windows.
bool shimOutputIsUtf8();

// Lets a Windows console understand the cursor movements of the live table;
// nothing to do elsewhere.
void shimEnableTerminalControls();

// Blocks the calling thread for ms milliseconds.
void shimSleepMs(int ms);

// Creates a new folder that only this user may use, under the system's
// temporary folder. False when none could be made.
bool shimMakePrivateFolder(std::string* path);
