// campsim serving stations on a loopback group, a station file naming them
// and a driver instance opened on it: what a test needs to hold the driver
// against stations that misbehave. Station n is on host n of the group.
//
//   CampsimStations stations;
//   stations.add(3, late);
//   stations.sim().setWord(3, 'V', 100, 0x1111);
//   std::string why;
//   ASSERT_TRUE(stations.up(10, why)) << why;
//   stations.driver().call(CMD_READ_WORDS, &params);
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "campsim/campsim.h"
#include "support/driver_harness.h"
#include "support/loopback.h"

class CampsimStations {
 public:
  explicit CampsimStations(const LoopbackGroup& group = loopbackGroup());
  CampsimStations(const CampsimStations&) = delete;
  CampsimStations& operator=(const CampsimStations&) = delete;

  // A station campsim serves with the behaviour; its memory may be set
  // (sim().setWord) from here on.
  void add(int station, const campsim::Behaviour& behaviour = {});
  // A station of the station file with nothing listening behind it.
  void addUnserved(int station);

  // campsim listening (when it serves any station) and the station file
  // written, in the order the stations were added. False, with the reason
  // in why, when campsim cannot serve them.
  bool start(std::string& why);
  // CMD_OPEN with the reply time-out (in 10 ms units); true when it gave
  // DRV_OK, every served station is linked and no unserved one is.
  bool open(int32_t replyTimeout, std::string& why);
  bool up(int32_t replyTimeout, std::string& why) { return start(why) && open(replyTimeout, why); }

  std::string address(int station) const { return group_.address(station); }
  campsim::Simulator& sim() { return sim_; }
  // The host's instance, its work area filled with 0xA7 (the host's block
  // arrives uncleared). close() takes its links down as a host shutting
  // down does.
  DriverInstance& driver() { return driver_; }

 private:
  const LoopbackGroup group_;
  TempDirectory dir_;  // the current directory, where the driver reads its station file
  campsim::Simulator sim_;
  DriverInstance driver_{0xA7};
  std::vector<std::pair<int, bool>> stations_;  // station, served
  std::string refused_;                         // why campsim would not take a station
};
