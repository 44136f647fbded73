// TCP for the station links and the CAMP exchange: one routine per Windows
// Sockets call the driver makes, with the Windows results and error numbers
// on every platform.
//
// A socket is a 32-bit signed value, as the work area stores it. The value 0
// means "no link": it never reaches the operating system (on POSIX, fd 0 is
// the host's standard input), and every routine given 0 fails at once as it
// would on an invalid socket.
#pragma once

#include <cstdint>

using NetSocket = int32_t;

constexpr NetSocket NET_NO_SOCKET = 0;

// Windows Sockets error numbers the driver looks at or that the POSIX
// backend hands back (WSAGetLastError numbering).
enum : int32_t {
  NET_EINTR = 10004,        // WSAEINTR
  NET_EWOULDBLOCK = 10035,  // WSAEWOULDBLOCK
  NET_EINPROGRESS = 10036,  // WSAEINPROGRESS
  NET_EALREADY = 10037,     // WSAEALREADY: connection attempt still under way
  NET_ENOTSOCK = 10038,     // WSAENOTSOCK: not a socket, socket 0 included
  NET_EISCONN = 10056,      // WSAEISCONN: the connection is up
};

// WSAStartup asking for version 1.1: 0, or the error code it returned.
int32_t netStartup();

// socket(AF_INET, SOCK_STREAM, 0): the new socket, or 0 or less on failure.
NetSocket netSocket();

// ioctlsocket(FIONBIO): non-blocking when nonBlocking, else blocking.
// 0 on success, -1 on failure.
int32_t netSetNonBlocking(NetSocket socket, bool nonBlocking);

// connect() to port of the dotted IPv4 address, each field read in decimal
// as written ("010" is ten: leading zeros are not octal, as inet_addr would
// take them). Text that is no dotted address (platform/net_address.h) fails with
// WSAEADDRNOTAVAIL without connecting anywhere. 0 or more on success, -1 on
// failure with the reason in netLastError().
int32_t netConnect(NetSocket socket, const char* dottedAddress, uint16_t port);

// WSAGetLastError(): the error of the last failed call on this thread. Ask
// right after the failing call: on POSIX it is read from errno, which any
// later library call may change.
int32_t netLastError();

// select() on one socket's readability, at most timeoutUs microseconds:
// more than 0 readable (data, end of stream or error pending), 0 time-out,
// less than 0 failure (socket 0, invalid socket, negative time-out).
int32_t netWaitReadable(NetSocket socket, int64_t timeoutUs);

// send() with flags 0: characters taken, or -1 on failure. A peer that has
// gone makes it fail; it never raises a signal.
int32_t netSend(NetSocket socket, const char* data, int32_t length);

// recv() with flags 0 on a blocking socket: characters received, 0 when the
// peer closed the connection, -1 on failure.
int32_t netRecv(NetSocket socket, char* buffer, int32_t length);

// recv() of what has already arrived, without waiting: characters
// received, 0 when the peer closed the connection, -1 on failure,
// NET_NOTHING_YET when nothing is there. Lets the exchange take a reply that
// is already in without a wait before each receive. On Windows a closed
// connection or a pending error gives NET_NOTHING_YET too (it asks how many
// characters wait, and receives only when some do).
constexpr int32_t NET_NOTHING_YET = -2;
int32_t netRecvReady(NetSocket socket, char* buffer, int32_t length);

// closesocket(). Socket 0 is left alone.
void netClose(NetSocket socket);
