// The floor client: send, wait, header, rest.

#include "floor_client.h"

#include <poll.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

namespace orxbench {

namespace {

constexpr int HEADER = 15;       // "[" and the header; n at 13 and 14
constexpr int TRAILER = 5;       // checksum digits and "]"
constexpr int EXTRA = 5;         // the driver's receives of the rest ask for 5 more
constexpr int WAIT_SECONDS = 2;  // as the driver's reply time-out in the benchmarks

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

uint16_t hex4(const char* text) {
  return static_cast<uint16_t>((hexValue(text[0]) << 12) | (hexValue(text[1]) << 8) | (hexValue(text[2]) << 4) |
                               hexValue(text[3]));
}

std::string withChecksum(const char* body) {
  unsigned sum = 0;
  for (const char* c = body + 1; *c != '\0'; ++c) sum += static_cast<unsigned char>(*c);
  char frame[32];
  std::snprintf(frame, sizeof frame, "%s%.4X]", body, sum & 0xFFFFu);
  return frame;
}

}  // namespace

int FloorClient::exchange(const char* frame, int length) {
  if (send(socket_, frame, static_cast<size_t>(length), MSG_NOSIGNAL) != length) return -1;
  pollfd entry{socket_, POLLIN, 0};
  timespec wait{WAIT_SECONDS, 0};
  if (ppoll(&entry, 1, &wait, nullptr) <= 0) return -1;
  int header = 0;
  while (header < HEADER) {
    const ssize_t got = recv(socket_, reply_ + header, static_cast<size_t>(HEADER - header), 0);
    if (got <= 0) return -1;
    header += static_cast<int>(got);
  }
  const int rest = 4 * ((hexValue(reply_[13]) << 4) | hexValue(reply_[14])) + TRAILER;
  int taken = 0;
  while (taken < rest) {
    const ssize_t got = recv(socket_, reply_ + HEADER + taken, static_cast<size_t>(rest - taken + EXTRA), 0);
    if (got <= 0) return -1;
    taken += static_cast<int>(got);
  }
  reply_[HEADER + taken] = '\0';
  return HEADER + taken;
}

int FloorClient::exchangeWithDriverCalls(const char* frame, int length) {
  pollfd entry{socket_, POLLIN, 0};
  timespec none{0, 0};
  if (ppoll(&entry, 1, &none, nullptr) != 0) return -1;  // nothing stale is waiting here
  return exchange(frame, length);
}

void FloorClient::takeWords(uint16_t* words, int count) const {
  for (int i = 0; i < count; ++i) words[i] = hex4(reply_ + HEADER + 4 * i);
}

std::string FloorClient::readFrame(int32_t element, int32_t count) {
  char body[32];
  std::snprintf(body, sizeof body, "[04000100%.4X01%.4X", static_cast<unsigned>(element) & 0xFFFFu,
                static_cast<unsigned>(count) & 0xFFFFu);
  return withChecksum(body);
}

std::string FloorClient::writeFrame(int32_t element, uint16_t value) {
  char body[32];
  std::snprintf(body, sizeof body, "[06010100%.4X01%.4X", static_cast<unsigned>(element) & 0xFFFFu, value);
  return withChecksum(body);
}

bool FloorClient::writeBit(int32_t element, int bit, bool state) {
  // Built once per element: the read request and the write request's fixed
  // part, whose checksum is patched with the data digits' sum.
  if (bitElement_ != element) {
    bitRead_ = readFrame(element, 1);
    bitWrite_ = writeFrame(element, 0);
    bitFixedSum_ = 0;
    for (int pos = 1; pos < HEADER; ++pos) bitFixedSum_ += static_cast<unsigned char>(bitWrite_[static_cast<size_t>(pos)]);
    bitElement_ = element;
  }
  if (exchange(bitRead_.data(), static_cast<int>(bitRead_.size())) < 20 || reply_[3] != '0') return false;
  uint16_t word = hex4(reply_ + HEADER);
  const uint16_t mask = static_cast<uint16_t>(1u << bit);
  word = static_cast<uint16_t>(state ? (word | mask) : (word & ~mask));

  static const char DIGITS[] = "0123456789ABCDEF";
  char* request = bitWrite_.data();
  unsigned sum = bitFixedSum_;
  for (int i = 0; i < 4; ++i) {
    request[15 + i] = DIGITS[(word >> (12 - 4 * i)) & 0xF];
    sum += static_cast<unsigned char>(request[15 + i]);
  }
  for (int i = 0; i < 4; ++i) request[19 + i] = DIGITS[(sum >> (12 - 4 * i)) & 0xF];
  return exchange(request, static_cast<int>(bitWrite_.size())) >= 20 && reply_[3] == '0';
}

}  // namespace orxbench
