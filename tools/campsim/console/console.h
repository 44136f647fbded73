// campsim's console: a web page and a JSON API served by campsim itself,
// beside the stations, on a thread of its own. It shows every station's
// hosts, counts and reply times, a station's memory, the frame log and the
// faults, and changes memory and faults while the stations serve.
//
// The stations never wait for it: they hand it frames, connection events
// and served requests through the sinks below, each a short lock and a copy
// into bounded rings; the console's thread reads them at its own pace and
// a client that does not keep up loses the oldest entries, not the
// stations' time. The rules it keeps (loopback by default, the token for
// changes, the Host and Origin checks, the bounds) are in
// docs/campsim-console.md.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "campsim.h"

namespace campsim {

// "[ADDRESS:]PORT": a port alone means 127.0.0.1. Port 0 takes a free one.
bool parseConsoleSpec(const std::string& text, std::string& address, uint16_t& port, std::string& error);

class Console {
 public:
  // The console of simulator, which must outlive it.
  explicit Console(Simulator& simulator);
  ~Console();  // stops it if it runs
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // The token that changes need; random unless set before listen().
  void setToken(const std::string& token);
  std::string token() const;

  // Binds and listens. False with a reason in error when it cannot.
  bool listen(const std::string& address, uint16_t port, std::string& error);
  // Serves on the console's own thread until stop().
  void start();
  void stop();
  // "http://ADDRESS:PORT/", the port as bound.
  std::string url() const;
  uint16_t port() const;

  // What the stations hand over (Simulator::addObserver, setServedSink);
  // each is a short lock.
  void event(const SimEvent& event);
  void served(const ServedRequest& request);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace campsim
