// orxpoll: the engineer's command-line host for the orxTIP driver. It loads
// the driver library the way a SCADA host does, checks every tag through the
// driver, opens an instance on a station file, and reads, writes, polls and
// reconnects through OrxMain alone.
//
// Here: the start. The command line lives in command_line, one file per
// sub-command in cmd_*.cpp, what they share in session, the driver's
// messages in driver_messages, the host's records in driver_host, the
// platform in shim_posix.cpp / shim_win32.cpp.

#include "command_line.h"
#include "shim.h"

int main(int argc, char** argv) {
  // From the start: an interrupt or termination during an open must not
  // leave the station file copy behind.
  shimInstallSignalHandlers();
  Options options;
  const int parsed = parseCommandLine(argc, argv, &options);
  if (parsed != 0) return parsed < 0 ? 0 : parsed;
  if (options.help) {
    printHelp(options.sub);
    return 0;
  }
  return runSubCommand(options);
}
