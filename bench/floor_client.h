// The floor: the least a client can do to carry out one CAMP exchange, with
// the system calls the exchange is defined by and nothing else: one send of
// the request, one wait for the reply to start, one receive of what has
// arrived (and more only while the reply is short of the length its header
// gives). No retries, no messages, no checks beyond what finding the end of
// the reply needs. It works on the driver's own connection, so the driver
// and the floor are served by the same campsim thread over the same TCP
// connection. The exchange is written once per system, with that system's
// calls (floor_socket_posix.cpp, floor_socket_win32.cpp: Windows Sockets).
#pragma once

#include <cstdint>
#include <string>

namespace orxbench {

class FloorClient {
 public:
  static constexpr int HEADER = 15;       // "[" and the header; the group count at 13 and 14
  static constexpr int TRAILER = 5;       // checksum digits and "]"
  static constexpr int WAIT_SECONDS = 2;  // as the driver's reply time-out in the benchmarks

  FloorClient() = default;
  explicit FloorClient(int socket) : socket_(socket) {}
  void attach(int socket) { socket_ = socket; }

  // One exchange. The reply's length, or -1 when a call failed or the
  // reply did not start within two seconds.
  int exchange(const char* frame, int length);
  const char* reply() const { return reply_; }

  // Words from the reply's data groups, as many as asked for.
  void takeWords(uint16_t* words, int count) const;

  // The requests, built once outside the timed loops ("%.4X" fields and the
  // character-sum checksum).
  static std::string readFrame(int32_t element, int32_t count);  // V memory
  static std::string writeFrame(int32_t element, uint16_t value);

  // The read-modify-write of one bit: reads the word, sets or clears the
  // bit and writes the word back (the data field and checksum of the write
  // request patched in place). True when both exchanges had a status "0".
  bool writeBit(int32_t element, int bit, bool state);

  // 0 for anything but 0-9 and A-F.
  static int hexValue(char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 0; }

 private:
  static constexpr int ROOM = 1499;  // characters a reply may take, a NUL after them
  // The reply's length by its header, once 15 characters are in.
  int wholeLength() const { return HEADER + 4 * ((hexValue(reply_[13]) << 4) | hexValue(reply_[14])) + TRAILER; }

  int socket_ = -1;
  char reply_[ROOM + 1] = {};
  int32_t bitElement_ = -1;  // element the two bit-write requests are built for
  std::string bitRead_;
  std::string bitWrite_;
  unsigned bitFixedSum_ = 0;  // character sum of the write request's positions 1 to 14
};

}  // namespace orxbench
