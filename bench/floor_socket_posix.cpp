// The floor's exchange with the POSIX calls the driver's Linux build makes:
// send, ppoll, recv.

#include <poll.h>
#include <sys/socket.h>

#include "floor_client.h"

namespace orxbench {

int FloorClient::exchange(const char* frame, int length) {
  if (send(socket_, frame, static_cast<size_t>(length), MSG_NOSIGNAL) != length) return -1;
  pollfd entry{socket_, POLLIN, 0};
  timespec wait{WAIT_SECONDS, 0};
  if (ppoll(&entry, 1, &wait, nullptr) <= 0) return -1;
  // One receive of what has arrived; more only while the reply is short.
  int taken = 0;
  int whole = ROOM;
  do {
    const ssize_t got = recv(socket_, reply_ + taken, static_cast<size_t>(ROOM - taken), 0);
    if (got <= 0) return -1;
    taken += static_cast<int>(got);
    if (taken >= HEADER) whole = wholeLength();
  } while (taken < whole);
  reply_[taken] = '\0';
  return taken;
}

}  // namespace orxbench
