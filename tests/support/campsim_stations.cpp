/*
 * Brings stations up in an order that must be kept: stations are recorded, start makes the served
 * ones listen and writes the station file, then open has the driver link and checks the outcome. A
 * refusal in add surfaces in start, since add returns nothing.
 */
#include "support/campsim_stations.h"

CampsimStations::CampsimStations(const LoopbackGroup& group) : group_(group) {}

void CampsimStations::add(int station, const campsim::Behaviour& behaviour) {
  stations_.emplace_back(station, true);
  if (!sim_.addStation(station, address(station))) {
    // The first refusal is kept; later ones do not overwrite it.
    if (refused_.empty()) refused_ = "campsim refused station " + std::to_string(station) + " at " + address(station);
    return;
  }
  sim_.setBehaviour(station, behaviour);
}

void CampsimStations::addUnserved(int station) { stations_.emplace_back(station, false); }

bool CampsimStations::start(std::string& why) {
  if (!refused_.empty()) {
    why = refused_;
    return false;
  }
  std::string file;
  bool serving = false;
  for (const auto& [station, served] : stations_) {
    file += stationLine(station, address(station));
    serving = serving || served;
  }
  if (serving && !sim_.start()) {
    why = "campsim: " + sim_.lastError();
    return false;
  }
  dir_.writeStationFile(file);
  return true;
}

bool CampsimStations::open(int32_t replyTimeout, std::string& why) {
  const int32_t result = driver_.open(replyTimeout);
  if (result != DRV_OK) {
    why = "CMD_OPEN gave " + std::to_string(result);
    return false;
  }
  for (const auto& [station, served] : stations_) {
    // Socket 0 counts as unlinked, so a served station with 0 fails, and so does an unserved one
    // with any other value.
    if ((driver_.socketOf(station) != 0) != served) {
      why = "station " + std::to_string(station) + (served ? " not linked" : " linked with nothing listening");
      return false;
    }
  }
  return true;
}
