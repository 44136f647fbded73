// What process.cpp asks of the platform backend (process_posix.cpp or
// process_win32.cpp); the rest of the tests use process.h.
#pragma once

#include <string>
#include <vector>

namespace process_platform {

// One argument quoted for the command processor.
std::string quoted(const std::string& text);

// The finished command line as the command processor must get it.
std::string commandLine(const std::string& quotedCommand);

// The variables that name the temporary folder.
std::vector<const char*> tempVariables();

// Sets a variable of this process's environment; an empty value removes it.
void setVariable(const char* name, const std::string& value);

// The program's exit status from what std::system gave.
int exitStatus(int raw);

}  // namespace process_platform
