// orxpoll reconnect: open, then rebuild one station's link.

#include <cstdio>

#include "commands.h"
#include "session.h"

// Opens with the given station as the only one needed, rebuilds its link and turns the result into
// the exit status. The number is checked against FIRST_STATION and LAST_STATION before the session
// begins, so one out of range never gets that far.
int runReconnect(Options& options) {
  int station = 0;
  if (options.args.size() != 1 || !parseInt(options.args[0], FIRST_STATION, LAST_STATION, &station))
    return usageError(options, "reconnect takes one STATION number from 1 to 90");
  DriverHost host;
  StationSource source;
  if (const int status = beginSession(options, host, &source)) return status;
  if (const int status = openFor(options, host, source, {station})) return status;
  const CallResult call = reconnectStation(host, station);
  hostClose(host);
  if (options.json) {
    JsonLine line;
    line.text("cmd", "reconnect").number("station", station).text("result", resultName(call.result));
    line.number("code", call.result);
    if (call.result != DRV_OK) line.text("detail", causeText(call));
    line.print();
  } else if (call.result == DRV_OK)
    std::printf("station %.2d reconnected\n", station);
  // This runs in both output modes, so with JSON it follows a line that already holds the cause as
  // its detail.
  if (call.result != DRV_OK) {
    char name[32];
    std::snprintf(name, sizeof name, "reconnect station %.2d", station);
    reportFailure(name, call);
  }
  return exitStatusFor(call.result);
}
