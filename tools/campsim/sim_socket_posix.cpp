// POSIX sockets for the simulator (Linux build). The Windows twin is
// sim_socket_win32.cpp; both implement sim_socket.h.
#ifndef _WIN32

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <vector>

#include "sim_socket.h"

namespace campsim {

bool simNetStartup() { return true; }

static sockaddr_in socketAddress(uint32_t address, uint16_t port) {
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(port);
  where.sin_addr.s_addr = htonl(address);
  return where;
}

SimSocket simListen(uint32_t address, uint16_t port, std::string& error) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    error = std::strerror(errno);
    return SIM_NO_SOCKET;
  }
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in where = socketAddress(address, port);
  // A backlog of 16: the driver opens one connection per station, tests a
  // few; the kernel completes handshakes while the server thread is busy.
  if (bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || listen(fd, 16) != 0) {
    int saved = errno;
    close(fd);
    error = std::strerror(saved);
    return SIM_NO_SOCKET;
  }
  return fd;
}

SimSocket simAccept(SimSocket listener, uint32_t* peerAddress, uint16_t* peerPort) {
  int fd;
  sockaddr_in peer{};
  socklen_t peerSize;
  do {
    peerSize = sizeof peer;
    fd = accept(static_cast<int>(listener), reinterpret_cast<sockaddr*>(&peer), &peerSize);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return SIM_NO_SOCKET;
  if (peerAddress != nullptr) *peerAddress = ntohl(peer.sin_addr.s_addr);
  if (peerPort != nullptr) *peerPort = ntohs(peer.sin_port);
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

SimSocket simConnect(uint32_t address, uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return SIM_NO_SOCKET;
  sockaddr_in where = socketAddress(address, port);
  int rc;
  do {
    rc = connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    close(fd);
    return SIM_NO_SOCKET;
  }
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

int simWaitReadable(const SimSocket* sockets, int count, int timeoutMs) {
  std::vector<pollfd> polled(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    polled[static_cast<size_t>(i)].fd = static_cast<int>(sockets[i]);
    polled[static_cast<size_t>(i)].events = POLLIN;
  }
  int rc = poll(polled.data(), static_cast<nfds_t>(count), timeoutMs);
  if (rc == 0 || (rc < 0 && errno == EINTR)) return -1;
  if (rc < 0) return -2;
  for (int i = 0; i < count; ++i) {
    // A hang-up or error counts as readable: the receive that follows
    // reports it.
    if (polled[static_cast<size_t>(i)].revents != 0) return i;
  }
  return -1;
}

int simReceive(SimSocket socket, char* buffer, int size) {
  ssize_t got;
  do {
    got = recv(static_cast<int>(socket), buffer, static_cast<size_t>(size), 0);
  } while (got < 0 && errno == EINTR);
  return got < 0 ? -1 : static_cast<int>(got);
}

bool simSendAll(SimSocket socket, const char* data, size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL: a peer that hung up gives EPIPE here, not a SIGPIPE
    // that would end the whole test program.
    ssize_t sent = send(static_cast<int>(socket), data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

void simClose(SimSocket& socket) {
  if (socket == SIM_NO_SOCKET) return;
  close(static_cast<int>(socket));
  socket = SIM_NO_SOCKET;
}

}  // namespace campsim

#endif  // !_WIN32
