// A raw CAMP client for the simulator's tests: a TCP connection through the
// simulator's socket calls, frames built by hand, and receives bounded by
// time.
#pragma once

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "campsim/campsim.h"
#include "campsim/sim_frames.h"
#include "campsim/sim_socket.h"

namespace wire {

using Clock = std::chrono::steady_clock;

inline int msSince(Clock::time_point start) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A frame from everything before its checksum: appends the checksum and "]".
inline std::string frame(const std::string& body) { return body + campsim::hex4(campsim::frameChecksum(body)) + "]"; }

// Waits up to ms for condition() to hold.
template <typename Condition>
bool waitFor(Condition condition, int ms) {
  auto start = Clock::now();
  while (!condition()) {
    if (msSince(start) > ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class Client {
 public:
  explicit Client(const std::string& ipv4) {
    uint32_t address = 0;
    if (campsim::parseIpv4(ipv4, address)) socket_ = campsim::simConnect(address, campsim::CAMP_PORT);
  }
  ~Client() { campsim::simClose(socket_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return socket_ != campsim::SIM_NO_SOCKET; }
  bool send(const std::string& text) const { return campsim::simSendAll(socket_, text.data(), text.size()); }

  // Collects characters until `length` have come, the peer closes, or ms
  // pass. Returns what came; closed() and pieces() (receives that delivered
  // something, over the client's life) tell the rest.
  std::string receive(size_t length, int ms) {
    std::string got;
    auto start = Clock::now();
    while (got.size() < length && !closed_) {
      int left = ms - msSince(start);
      if (left <= 0) break;
      if (campsim::simWaitReadable(&socket_, 1, left) < 0) continue;
      // Never more than asked for: what follows stays queued for the next call.
      char chunk[2048];
      int n = campsim::simReceive(socket_, chunk, static_cast<int>(std::min(sizeof chunk, length - got.size())));
      if (n <= 0) {
        closed_ = true;
        break;
      }
      got.append(chunk, static_cast<size_t>(n));
      ++pieces_;
    }
    return got;
  }
  // A request and its whole reply (a reply is never longer than 1040).
  std::string exchange(const std::string& request, size_t replyLength, int ms = 2000) {
    send(request);
    return receive(replyLength, ms);
  }
  bool closed() const { return closed_; }
  int pieces() const { return pieces_; }

 private:
  campsim::SimSocket socket_ = campsim::SIM_NO_SOCKET;
  bool closed_ = false;
  int pieces_ = 0;
};

}  // namespace wire
