// The floor's exchange with the Windows Sockets calls the driver's DLL
// makes: send, select, recv.

#include <winsock2.h>

#include "floor_client.h"

namespace orxbench {

int FloorClient::exchange(const char* frame, int length) {
  const SOCKET socket = static_cast<SOCKET>(static_cast<uint32_t>(socket_));
  if (send(socket, frame, length, 0) != length) return -1;
  fd_set readSet;
  FD_ZERO(&readSet);
  FD_SET(socket, &readSet);
  timeval wait{WAIT_SECONDS, 0};
  if (select(0, &readSet, nullptr, nullptr, &wait) <= 0) return -1;
  // One receive of what has arrived; more only while the reply is short.
  int taken = 0;
  int whole = ROOM;
  do {
    const int got = recv(socket, reply_ + taken, ROOM - taken, 0);
    if (got <= 0) return -1;
    taken += got;
    if (taken >= HEADER) whole = wholeLength();
  } while (taken < whole);
  reply_[taken] = '\0';
  return taken;
}

}  // namespace orxbench
