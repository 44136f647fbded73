// POSIX backend of the TCP routines: BSD sockets behaving as the Windows
// Sockets calls the driver is written against.
//
// What the driver relies on and POSIX does differently:
// - socket 0 means "no link" and must never reach the system: fd 0 is the
//   host's standard input. Every routine fails on 0 without a system call,
//   and a socket that the system hands out as fd 0 is moved above 2;
// - the second connect of the link set-up tells "already connected" with
//   EISCONN, reported as WSAEISCONN (10056) through netLastError;
// - netLastError is read from errno when it is asked, not kept: errno is
//   already per thread, and a thread_local of our own would make the C
//   library allocate it on each thread's first failure in a loaded library.
//   So callers ask right after the failing call, and a failure found
//   without a system call sets errno itself;
// - send to a peer that has gone must fail, not raise SIGPIPE;
// - the readability wait uses ppoll, not select, so a socket beyond
//   FD_SETSIZE cannot overflow an fd_set; a signal that cuts a wait short
//   resumes it with what is left of the same deadline (EINTR). On Linux
//   it is the system call itself, which says what is left; elsewhere the
//   C library's, with the clock read before the wait.
#ifndef _WIN32

#include "platform/net.h"

#include "platform/net_address.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <ctime>
#ifdef __linux__
#include <sys/syscall.h>
#endif

namespace {

// errno values and the Windows Sockets numbers the driver's callers see.
struct ErrorMapping {
  int posix;        // errno
  int32_t winsock;  // WSAGetLastError numbering
};

constexpr ErrorMapping ERROR_MAP[] = {
    {EINTR, NET_EINTR},              // WSAEINTR
    {EBADF, NET_ENOTSOCK},           // WSAENOTSOCK: an fd that is not open
    {EACCES, 10013},                 // WSAEACCES
    {EFAULT, 10014},                 // WSAEFAULT
    {EINVAL, 10022},                 // WSAEINVAL
    {EMFILE, 10024},                 // WSAEMFILE
    {ENFILE, 10024},                 // WSAEMFILE
    {EAGAIN, NET_EWOULDBLOCK},       // WSAEWOULDBLOCK (EWOULDBLOCK is the same value on Linux)
    {EINPROGRESS, NET_EWOULDBLOCK},  // a non-blocking connect under way reads as WSAEWOULDBLOCK on Windows
    {EALREADY, NET_EALREADY},        // WSAEALREADY
    {ENOTSOCK, NET_ENOTSOCK},        // WSAENOTSOCK
    {EAFNOSUPPORT, 10047},           // WSAEAFNOSUPPORT
    {EADDRINUSE, 10048},             // WSAEADDRINUSE
    {EADDRNOTAVAIL, 10049},          // WSAEADDRNOTAVAIL
    {ENETDOWN, 10050},               // WSAENETDOWN
    {ENETUNREACH, 10051},            // WSAENETUNREACH
    {ECONNABORTED, 10053},           // WSAECONNABORTED
    {ECONNRESET, 10054},             // WSAECONNRESET
    {ENOBUFS, 10055},                // WSAENOBUFS
    {ENOMEM, 10055},                 // WSAENOBUFS
    {EISCONN, NET_EISCONN},          // WSAEISCONN
    {ENOTCONN, 10057},               // WSAENOTCONN
    {EPIPE, 10058},                  // WSAESHUTDOWN: sending after the peer has gone
    {ETIMEDOUT, 10060},              // WSAETIMEDOUT
    {ECONNREFUSED, 10061},           // WSAECONNREFUSED
    {EHOSTDOWN, 10064},              // WSAEHOSTDOWN
    {EHOSTUNREACH, 10065},           // WSAEHOSTUNREACH
};

// A failure: errno holds its reason, for netLastError.
int32_t fail(int posixError) {
  errno = posixError;
  return -1;
}

// Socket 0 stands for "no link": refused as Windows refuses a value that is
// not a socket.
int32_t failNoSocket() { return fail(ENOTSOCK); }

timespec spanOf(int64_t us) { return {static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000}; }

#ifdef __linux__
// The system call itself: when a signal cuts the wait short, Linux writes
// what is left of the time-out back into *wait (the C library's wrapper
// hides that), so the wait resumes within the same deadline without a
// clock read before every wait.
int pollInput(pollfd* entry, timespec* wait) {
  return static_cast<int>(syscall(SYS_ppoll, entry, 1, wait, nullptr, 0));
}
#else
timespec monotonicNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

int64_t microsBetween(const timespec& from, const timespec& to) {
  return static_cast<int64_t>(to.tv_sec - from.tv_sec) * 1000000 + (to.tv_nsec - from.tv_nsec) / 1000;
}

int pollInput(pollfd* entry, timespec* wait) { return ppoll(entry, 1, wait, nullptr); }
#endif

}  // namespace

// Nothing to start on POSIX.
int32_t netStartup() { return 0; }

NetSocket netSocket() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(errno);
  if (fd == 0) {
    // Standard input was closed and the system reused its number; 0 would
    // read as "no link", so move the socket out of the way.
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int saved = errno;
    ::close(fd);
    if (moved < 0) return fail(saved);
    fd = moved;
  }
  return fd;
}

int32_t netSetNonBlocking(NetSocket socket, bool nonBlocking) {
  if (socket == NET_NO_SOCKET) return failNoSocket();
  int on = nonBlocking ? 1 : 0;
  if (ioctl(socket, FIONBIO, &on) != 0) return fail(errno);
  return 0;
}

int32_t netConnect(NetSocket socket, const char* dottedAddress, uint16_t port) {
  if (socket == NET_NO_SOCKET) return failNoSocket();
  // Text that is no dotted address connects nowhere: it fails as an
  // address that cannot be reached, without a system call.
  uint32_t ipv4;
  if (!scanDottedDecimal(dottedAddress, &ipv4)) return fail(EADDRNOTAVAIL);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(ipv4);
  for (;;) {
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return 0;
    // A signal during a blocking connect: the attempt goes on in the
    // background, and asking again tells how it stands.
    if (errno != EINTR) return fail(errno);
  }
}

int32_t netLastError() {
  const int posixError = errno;
  if (posixError == 0) return 0;
  for (const ErrorMapping& entry : ERROR_MAP) {
    if (entry.posix == posixError) return entry.winsock;
  }
  return 10000 + posixError;  // an errno without a Windows counterpart keeps its own number
}

int32_t netWaitReadable(NetSocket socket, int64_t timeoutUs) {
  if (socket == NET_NO_SOCKET) return failNoSocket();
  if (timeoutUs < 0) return fail(EINVAL);
  timespec wait = spanOf(timeoutUs);
#ifndef __linux__
  const timespec start = monotonicNow();
#endif
  for (;;) {
    pollfd entry{socket, POLLIN, 0};
    const int ready = pollInput(&entry, &wait);
    if (ready > 0) {
      // select reports a socket with an error or at end of stream as
      // readable (the recv then tells what happened); an fd that is not open
      // is a failure of the wait itself.
      if (entry.revents & POLLNVAL) return fail(EBADF);
      return 1;
    }
    if (ready == 0) return 0;
    if (errno != EINTR) return fail(errno);
#ifndef __linux__
    const int64_t leftUs = timeoutUs - microsBetween(start, monotonicNow());
    if (leftUs <= 0) return 0;
    wait = spanOf(leftUs);
#endif
  }
}

int32_t netSend(NetSocket socket, const char* data, int32_t length) {
  if (socket == NET_NO_SOCKET) return failNoSocket();
  if (length < 0) return fail(EINVAL);
  for (;;) {
    const ssize_t sent = ::send(socket, data, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (sent >= 0) return static_cast<int32_t>(sent);
    if (errno != EINTR) return fail(errno);
  }
}

int32_t netRecv(NetSocket socket, char* buffer, int32_t length) {
  if (socket == NET_NO_SOCKET) return failNoSocket();
  if (length < 0) return fail(EINVAL);
  for (;;) {
    const ssize_t received = ::recv(socket, buffer, static_cast<size_t>(length), 0);
    if (received >= 0) return static_cast<int32_t>(received);
    if (errno != EINTR) return fail(errno);
  }
}

// MSG_DONTWAIT: one call that takes what is there, or tells that nothing
// is, and leaves the socket in blocking mode. On Linux the system call
// itself: a receive that never waits needs none of the C library's
// cancellation-point handling around it.
int32_t netRecvReady(NetSocket socket, char* buffer, int32_t length) {
  if (socket == NET_NO_SOCKET) return failNoSocket();
  if (length < 0) return fail(EINVAL);
  for (;;) {
#ifdef __linux__
    const ssize_t received =
        syscall(SYS_recvfrom, socket, buffer, static_cast<size_t>(length), MSG_DONTWAIT, nullptr, nullptr);
#else
    const ssize_t received = ::recv(socket, buffer, static_cast<size_t>(length), MSG_DONTWAIT);
#endif
    if (received >= 0) return static_cast<int32_t>(received);
    if (errno == EAGAIN || errno == EWOULDBLOCK) return NET_NOTHING_YET;
    if (errno != EINTR) return fail(errno);
  }
}

void netClose(NetSocket socket) {
  if (socket == NET_NO_SOCKET) return;
  // No retry on EINTR: on Linux the descriptor is released either way, and
  // closing the number again could close someone else's.
  ::close(socket);
}

#endif
