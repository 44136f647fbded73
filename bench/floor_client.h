// The floor: the least a client can do to carry out one CAMP exchange, with
// the system calls the driver's exchange is defined by and nothing else:
// one send of the request, one wait for the reply to start, one receive of
// the 15-character header, one of the rest (and one more when the rest
// comes short). No retries, no messages, no checks beyond what finding the
// end of the reply needs. It works on the driver's own connection, so the
// driver and the floor are served by the same campsim thread over the same
// TCP connection.
#pragma once

#include <cstdint>
#include <string>

namespace orxbench {

class FloorClient {
 public:
  FloorClient() = default;
  explicit FloorClient(int socket) : socket_(socket) {}
  void attach(int socket) { socket_ = socket; }

  // One exchange. The reply's length, or -1 when a call failed or the
  // reply did not start within two seconds.
  int exchange(const char* frame, int length);
  const char* reply() const { return reply_; }

  // The same exchange with the system calls the driver makes for it: one
  // more, a wait of 0 before the send (the driver's discard of input that
  // came in after an earlier command gave up). What the floor pays for the
  // driver's pattern of calls, apart from the driver's own code.
  int exchangeWithDriverCalls(const char* frame, int length);

  // Words from the reply's data groups, as many as asked for.
  void takeWords(uint16_t* words, int count) const;

  // The requests, built once outside the timed loops ("%.4X" fields and the
  // character-sum checksum).
  static std::string readFrame(int32_t element, int32_t count);        // V memory
  static std::string writeFrame(int32_t element, uint16_t value);

  // The read-modify-write of one bit: reads the word, sets or clears the
  // bit and writes the word back (the data field and checksum of the write
  // request patched in place). True when both exchanges had a status "0".
  bool writeBit(int32_t element, int bit, bool state);

 private:
  int socket_ = -1;
  char reply_[1500] = {};
  int32_t bitElement_ = -1;  // element the two bit-write requests are built for
  std::string bitRead_;
  std::string bitWrite_;
  unsigned bitFixedSum_ = 0;  // character sum of the write request's positions 1 to 14
};

}  // namespace orxbench
