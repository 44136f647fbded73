// Windows backend of the TCP routines: the Windows Sockets calls themselves
// (ws2_32). A SOCKET is a handle-sized number: in the 32-bit product it is
// exactly the 32-bit value the work area stores.
#ifdef _WIN32

#include "platform/net.h"

#include "platform/net_address.h"

#include <winsock2.h>

namespace {

SOCKET toSocket(NetSocket socket) { return static_cast<SOCKET>(static_cast<uint32_t>(socket)); }

// Socket 0 stands for "no link": it is refused before it reaches the
// system, as the system would refuse a value that is not a socket.
int32_t failNoSocket() {
  WSASetLastError(WSAENOTSOCK);
  return -1;
}

}  // namespace

int32_t netStartup() {
  WSADATA data;
  return WSAStartup(MAKEWORD(1, 1), &data);
}

NetSocket netSocket() {
  const SOCKET created = ::socket(AF_INET, SOCK_STREAM, 0);
  // INVALID_SOCKET becomes -1.
  return static_cast<NetSocket>(static_cast<uint32_t>(created));
}

int32_t netSetNonBlocking(NetSocket socket, bool nonBlocking) {
  if (socket == NET_NO_SOCKET) return failNoSocket();
  u_long on = nonBlocking ? 1 : 0;
  return ioctlsocket(toSocket(socket), FIONBIO, &on) == 0 ? 0 : -1;
}

int32_t netConnect(NetSocket socket, const char* dottedAddress, uint16_t port) {
  if (socket == NET_NO_SOCKET) return failNoSocket();
  // Read as written, in decimal (inet_addr takes a leading 0 for octal and
  // accepts shortened forms); text that is no dotted address connects
  // nowhere.
  uint32_t ipv4;
  if (!scanDottedDecimal(dottedAddress, &ipv4)) {
    WSASetLastError(WSAEADDRNOTAVAIL);
    return -1;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(ipv4);
  return ::connect(toSocket(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0 : -1;
}

int32_t netLastError() { return WSAGetLastError(); }

int32_t netWaitReadable(NetSocket socket, int64_t timeoutUs) {
  if (socket == NET_NO_SOCKET) return failNoSocket();
  if (timeoutUs < 0) {
    WSASetLastError(WSAEINVAL);
    return -1;
  }
  fd_set readSet;
  FD_ZERO(&readSet);
  FD_SET(toSocket(socket), &readSet);
  timeval wait{static_cast<long>(timeoutUs / 1000000), static_cast<long>(timeoutUs % 1000000)};
  // The first argument is ignored by Windows Sockets.
  const int ready = ::select(0, &readSet, nullptr, nullptr, &wait);
  return ready > 0 ? 1 : ready;
}

int32_t netSend(NetSocket socket, const char* data, int32_t length) {
  if (socket == NET_NO_SOCKET) return failNoSocket();
  const int sent = ::send(toSocket(socket), data, length, 0);
  return sent == SOCKET_ERROR ? -1 : sent;
}

// Windows Sockets has no per-call "don't wait": FIONREAD tells how many
// characters a recv would return at once, and the recv comes only when
// there are some. It is one request where a select with a zero time-out
// is two (under Wine each a round trip to the Wine server: 8.5 against
// 17.5 us here). A closed connection or a pending error counts as nothing
// there: the wait that follows the send reports it.
int32_t netRecvReady(NetSocket socket, char* buffer, int32_t length) {
  if (socket == NET_NO_SOCKET) return failNoSocket();
  u_long waiting = 0;
  if (ioctlsocket(toSocket(socket), FIONREAD, &waiting) != 0) return -1;
  if (waiting == 0) return NET_NOTHING_YET;
  return netRecv(socket, buffer, length);
}

int32_t netRecv(NetSocket socket, char* buffer, int32_t length) {
  if (socket == NET_NO_SOCKET) return failNoSocket();
  const int received = ::recv(toSocket(socket), buffer, length, 0);
  return received == SOCKET_ERROR ? -1 : received;
}

void netClose(NetSocket socket) {
  if (socket == NET_NO_SOCKET) return;
  ::closesocket(toSocket(socket));
}

#endif
