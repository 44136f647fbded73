// The canned-reply server and the connection to it.

#include "wire_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "camp/camp_port.h"

namespace orxbench {

namespace {

constexpr int WIRE_PORT = CAMP_TCP_PORT;
constexpr int POLL_MS = 50;  // how often a waiting server looks at the stop flag

// address must be dotted IPv4 text, as inet_pton looks up no host names.
sockaddr_in socketAddress(const std::string& address) {
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(WIRE_PORT);
  inet_pton(AF_INET, address.c_str(), &where.sin_addr);
  return where;
}

// Turns Nagle's algorithm off, so a small reply is not held back until earlier data is
// acknowledged.
void noDelay(int fd) {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace

WireServer::~WireServer() { stop(); }

// The returned socket still belongs to this object: stop() closes it, so the caller must not.
// After -1, stop() releases what was opened.
int WireServer::start(const std::string& address, const std::string& reply, std::string& why) {
  reply_ = reply;
  const sockaddr_in where = socketAddress(address);
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Lets bind succeed while connections of an earlier run on this port are still in TIME_WAIT.
  int on = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(listener_, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 || listen(listener_, 1) != 0) {
    why = "wire server: cannot listen on " + address + ": " + std::strerror(errno);
    return -1;
  }
  // Cleared before the thread starts, because serve() tests it at once and an earlier stop()
  // leaves it true.
  stopping_ = false;
  thread_ = std::thread(&WireServer::serve, this);
  client_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(client_, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) {
    why = "wire server: cannot connect to " + address + ": " + std::strerror(errno);
    return -1;
  }
  return client_;
}

void WireServer::serve() {
  int peer = -1;
  while (!stopping_ && peer < 0) {
    pollfd entry{listener_, POLLIN, 0};
    if (poll(&entry, 1, POLL_MS) > 0) peer = accept(listener_, nullptr, nullptr);
  }
  if (peer < 0) return;
  noDelay(peer);  // as campsim sets it on its connections
  char chunk[2048];
  while (!stopping_) {
    pollfd entry{peer, POLLIN, 0};
    const int ready = poll(&entry, 1, POLL_MS);
    // A time-out or an interrupted wait only leads back to the test of the stop flag.
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    if (ready < 0) break;
    const ssize_t got = recv(peer, chunk, sizeof chunk, 0);
    if (got <= 0) break;
    // One reply per request: one per closing bracket received.
    for (ssize_t i = 0; i < got; ++i) {
      // Counting brackets, not receives, keeps replies matched to requests: two requests in one
      // chunk get two replies, and one split over two receives gets a single reply when its "]"
      // arrives. A failed send ends the outer loop through the flag.
      if (chunk[i] == ']' && send(peer, reply_.data(), reply_.size(), MSG_NOSIGNAL) < 0) stopping_ = true;
    }
  }
  close(peer);
}

// Closing the client first lets serve() see the end of the connection at once; the flag covers a
// thread still waiting to accept. The listener is closed after the join because serve() polls it.
void WireServer::stop() {
  if (client_ >= 0) {
    close(client_);
    client_ = -1;
  }
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) {
    close(listener_);
    listener_ = -1;
  }
}

}  // namespace orxbench
