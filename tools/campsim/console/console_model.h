// The console's state and its API, apart from the network: what the
// stations hand over (frames, connection events, served requests) kept in
// bounded rings under one short lock, and every API request turned into a
// reply (status, type, body) by handle(). console.cpp carries requests and
// replies over HTTP; the routes and their errors are in
// docs/campsim-console.md.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "campsim.h"

namespace campsim {

// Bounds: a body, the frames and events kept, the reply times kept for the
// median, the seconds of history plotted, the words one memory request
// reads.
constexpr size_t CONSOLE_MAX_BODY = 4096;
constexpr size_t CONSOLE_EVENTS_KEPT = 4000;
constexpr size_t CONSOLE_RECENT_TIMES = 256;
constexpr int CONSOLE_HISTORY_SECONDS = 300;
constexpr int CONSOLE_MAX_WORDS = 256;

struct ConsoleRequest {
  std::string method;       // GET, PUT, POST, ...
  std::string target;       // path and query
  std::string host;         // the Host header
  std::string origin;       // the Origin header, empty when none
  std::string token;        // the X-Console-Token header
  std::string contentType;  // the Content-Type header
  std::string body;
};

// The memory a page watches: memory events follow it.
struct MemoryView {
  int station = 0;  // 0: none
  char type = 'V';
  int32_t start = 0;
  int count = 0;
};

struct ConsoleReply {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  bool events = false;  // GET /api/events: the connection becomes an event stream
  MemoryView view;      // with events
};

class ConsoleModel {
 public:
  explicit ConsoleModel(Simulator& simulator);

  void setToken(const std::string& token) { token_ = token; }
  const std::string& token() const { return token_; }
  // Where the console listens, for the Host check; the stations are
  // taken from the simulator here.
  void setBound(const std::string& address, uint16_t port);

  void event(const SimEvent& event);
  void served(const ServedRequest& request);

  ConsoleReply handle(const ConsoleRequest& request);

  // For an event stream: the log entries after cursor as one "log" event
  // (cursor moves on; entries lost to the ring's bound counted in a
  // "lost" event), the statistics, a memory view; each "" when nothing.
  std::string logEvents(uint64_t& cursor);
  std::string statsEvent();
  std::string memoryEvent(const MemoryView& view);

 private:
  struct Entry {
    uint64_t seq;
    double ms;  // since the console began
    int station;
    char what;         // 'r' received, 's' sent, 'o' opened, 'c' closed, 'f' fault acted, 'x' changed
    std::string text;  // the frame, or the event's words
  };
  struct Second {
    int64_t stamp = -1;  // seconds since the console began
    double sum = 0;
    double max = 0;
    uint32_t count = 0;
  };
  struct Stats {
    uint64_t requests = 0;
    uint64_t errors = 0;
    uint64_t faultsActed = 0;
    double slowest = 0;
    float recent[CONSOLE_RECENT_TIMES] = {};
    size_t recentCount = 0;
    size_t recentNext = 0;
    Second history[CONSOLE_HISTORY_SECONDS];
    std::map<std::string, int> hosts;  // "a.b.c.d:port" of each open connection
  };

  double now() const;
  void push(int station, char what, std::string text);  // call under lock_
  bool served(int station) const;
  std::string stationJson(int station);
  std::vector<std::string> faultsOf(int station) const;
  ConsoleReply routeStation(const ConsoleRequest& request, const std::vector<std::string>& parts,
                            const std::map<std::string, std::string>& query);
  ConsoleReply memoryRead(int station, char type, const std::map<std::string, std::string>& query);
  ConsoleReply memoryWrite(int station, char type, const std::string& element, const std::string& body);
  ConsoleReply faultWrite(int station, const std::string& body);
  ConsoleReply logRead(const std::map<std::string, std::string>& query);
  std::string checkAccess(const ConsoleRequest& request, int& status) const;

  Simulator& simulator_;
  std::vector<std::pair<int, std::string>> stations_;
  std::string token_;
  std::string boundAddress_;
  uint16_t boundPort_ = 0;
  std::chrono::steady_clock::time_point begun_;

  std::mutex lock_;  // guards what follows
  std::deque<Entry> entries_;
  uint64_t nextSeq_ = 1;
  Stats stats_[91];
};

// A JSON error body: {"error": message}.
std::string consoleError(const std::string& message);

}  // namespace campsim
