// The bare loopback round trip: a server that answers every request with
// one canned reply, built once, with the same system calls campsim makes
// per request (wait, receive, send) and nothing else. The floor client on
// it against the floor client on campsim shows what campsim itself costs.
// One client; the thread ends when that client closes, or within 50 ms of
// stop().
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace orxbench {

class WireServer {
 public:
  WireServer() = default;
  ~WireServer();
  WireServer(const WireServer&) = delete;
  WireServer& operator=(const WireServer&) = delete;

  // Listens on address:1505 and serves `reply` to every request (a request
  // ends with "]"). The client's socket, connected, or -1 (why says why).
  int start(const std::string& address, const std::string& reply, std::string& why);
  void stop();

 private:
  void serve();

  std::string reply_;
  int listener_ = -1;
  int client_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace orxbench
