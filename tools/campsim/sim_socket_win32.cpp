// Windows Sockets for the simulator (Windows build, also under Wine). The
// POSIX twin is sim_socket_posix.cpp; both implement sim_socket.h.
#ifdef _WIN32

// Winsock's fd_set is a counted array whose size the program may choose:
// the server thread waits on one listener per station, up to 90, more than
// the default 64.
#define FD_SETSIZE 128
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include "sim_socket.h"

namespace campsim {

bool simNetStartup() {
  // Started once and never cleaned up: the process ends with it.
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] {
    WSADATA data;
    started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  return started;
}

static sockaddr_in socketAddress(uint32_t address, uint16_t port) {
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(port);
  where.sin_addr.s_addr = htonl(address);
  return where;
}

static std::string socketErrorText(int code) {
  char text[256] = "";
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == '.')) {
    text[--length] = '\0';
  }
  std::string result = "socket error " + std::to_string(code);
  if (length > 0) result += std::string(": ") + text;
  return result;
}

SimSocket simListen(uint32_t address, uint16_t port, std::string& error) {
  if (!simNetStartup()) {
    error = "Windows Sockets did not start";
    return SIM_NO_SOCKET;
  }
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    error = socketErrorText(WSAGetLastError());
    return SIM_NO_SOCKET;
  }
  // No SO_REUSEADDR here: Windows binds a listener over TIME_WAIT
  // connections without it, and with it a second socket may bind a port in
  // use (under Wine a listener closed a moment ago then went on taking
  // connections beside the new one).
  sockaddr_in where = socketAddress(address, port);
  // Backlog as on POSIX: 16.
  if (bind(s, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || listen(s, 16) != 0) {
    int saved = WSAGetLastError();
    closesocket(s);
    error = socketErrorText(saved);
    return SIM_NO_SOCKET;
  }
  return static_cast<SimSocket>(s);
}

SimSocket simAccept(SimSocket listener, uint32_t* peerAddress, uint16_t* peerPort) {
  sockaddr_in peer{};
  int peerSize = sizeof peer;
  SOCKET s = accept(static_cast<SOCKET>(listener), reinterpret_cast<sockaddr*>(&peer), &peerSize);
  if (s == INVALID_SOCKET) return SIM_NO_SOCKET;
  if (peerAddress != nullptr) *peerAddress = ntohl(peer.sin_addr.s_addr);
  if (peerPort != nullptr) *peerPort = ntohs(peer.sin_port);
  BOOL on = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  return static_cast<SimSocket>(s);
}

SimSocket simConnect(uint32_t address, uint16_t port) {
  if (!simNetStartup()) return SIM_NO_SOCKET;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return SIM_NO_SOCKET;
  sockaddr_in where = socketAddress(address, port);
  if (connect(s, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
    closesocket(s);
    return SIM_NO_SOCKET;
  }
  BOOL on = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  return static_cast<SimSocket>(s);
}

int simWaitReadable(const SimSocket* sockets, int count, int timeoutMs) {
  if (count > FD_SETSIZE) count = FD_SETSIZE;
  fd_set readable;
  FD_ZERO(&readable);
  for (int i = 0; i < count; ++i) FD_SET(static_cast<SOCKET>(sockets[i]), &readable);
  timeval wait;
  wait.tv_sec = timeoutMs / 1000;
  wait.tv_usec = (timeoutMs % 1000) * 1000;
  int rc = select(0, &readable, nullptr, nullptr, &wait);
  if (rc == 0) return -1;
  if (rc < 0) return -2;
  for (int i = 0; i < count; ++i) {
    if (FD_ISSET(static_cast<SOCKET>(sockets[i]), &readable)) return i;
  }
  return -1;
}

int simReceive(SimSocket socket, char* buffer, int size) {
  int got = recv(static_cast<SOCKET>(socket), buffer, size, 0);
  return got < 0 ? -1 : got;
}

bool simSendAll(SimSocket socket, const char* data, size_t size) {
  while (size > 0) {
    int sent = send(static_cast<SOCKET>(socket), data, static_cast<int>(size), 0);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

void simClose(SimSocket& socket) {
  if (socket == SIM_NO_SOCKET) return;
  closesocket(static_cast<SOCKET>(socket));
  socket = SIM_NO_SOCKET;
}

}  // namespace campsim

#endif  // _WIN32
