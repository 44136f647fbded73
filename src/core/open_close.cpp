// CMD_OPEN, CMD_RECONNECT and CMD_CLOSE: bringing an instance into service,
// rebuilding one station's link on the host's request, and taking the links
// down again. The links themselves are camp/link.cpp's.

#include <cstring>

#include "camp/link.h"
#include "core/commands.h"
#include "stations/station_file.h"

namespace {

constexpr int32_t TIMEOUT_UNIT_MS = 10;       // the host gives the reply time-out in 10 ms units
constexpr int32_t SHORTEST_TIMEOUT_MS = 100;  // anything shorter is taken as unset...
constexpr int32_t DEFAULT_TIMEOUT_MS = 2000;  // ...and replaced by two seconds

}  // namespace

// Stores the active flag; with a nonzero flag also closes the links this
// instance still holds, empties both station tables, sets the reply
// time-out, reads the station file and connects every station in it.
// DRV_FAIL when the station file is missing or names no valid station;
// otherwise DRV_OK, however many stations connected.
int32_t openDriver(DriverRequest* request) {
  WorkArea* work = request->workArea;
  const OpenParams* params = static_cast<const OpenParams*>(request->params);
  work->active = params->activeFlag;
  if (params->activeFlag == 0) return DRV_OK;

  // An earlier open or reconnect may have left links, even if the host has
  // since zeroed the area; emptying the table without closing them would
  // leak them for the life of the process.
  closeStationLinks(work);
  std::memset(work->stationAddress, 0, sizeof work->stationAddress);

  // Times ten in 32-bit signed arithmetic, wrapping as the host's own
  // arithmetic would; a product that wraps below 100 gets the default too.
  const int32_t timeoutMs =
      static_cast<int32_t>(static_cast<uint32_t>(params->replyTimeout) * static_cast<uint32_t>(TIMEOUT_UNIT_MS));
  work->replyTimeoutMs = timeoutMs < SHORTEST_TIMEOUT_MS ? DEFAULT_TIMEOUT_MS : timeoutMs;

  if (!readStationFile(work)) return DRV_FAIL;
  connectAllStations(work);
  return DRV_OK;
}

// The station's link closed and made anew: DRV_OK connected, DRV_ERROR the
// attempt failed or the station is outside 1 to 90, DRV_FAIL no socket.
int32_t reconnectStation(DriverRequest* request) {
  const ReconnectParams* params = static_cast<const ReconnectParams*>(request->params);
  return reconnectLink(request->workArea, params->station);
}

// Closes every link the driver made for this instance and sets every socket
// slot to 0. Leaves the time-out, the active flag, the addresses and the
// serial fields as they are. Always DRV_OK.
int32_t closeDriver(DriverRequest* request) {
  closeStationLinks(request->workArea);
  return DRV_OK;
}
