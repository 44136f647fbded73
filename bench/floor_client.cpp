// The floor client's requests and replies; the exchange itself is in
// floor_socket_<system>.cpp.

#include "floor_client.h"

#include <cstdio>
#include <cstring>

namespace orxbench {

namespace {

// Builds the floor client's request frames as text and takes words out of its replies. A frame is
// an opening bracket, fixed digits, the element, the count or data, four checksum digits and a
// closing bracket, with numbers in upper-case hex. takeWords reads the reply_ left by the latest
// exchange, so its caller must have checked that reply first.
uint16_t hex4(const char* text) {
  return static_cast<uint16_t>((FloorClient::hexValue(text[0]) << 12) | (FloorClient::hexValue(text[1]) << 8) |
                               (FloorClient::hexValue(text[2]) << 4) | FloorClient::hexValue(text[3]));
}

std::string withChecksum(const char* body) {
  unsigned sum = 0;
  // The sum leaves out the opening bracket: readFrame(100, 10) adds up 18 characters to 897, so
  // 0381 follows.
  for (const char* c = body + 1; *c != '\0'; ++c) sum += static_cast<unsigned char>(*c);
  char frame[32];
  std::snprintf(frame, sizeof frame, "%s%.4X]", body, sum & 0xFFFFu);
  return frame;
}

}  // namespace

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

// Reads the word, changes one bit and writes the whole word back in a second exchange; if the read
// fails, nothing is written.
bool FloorClient::writeBit(int32_t element, int bit, bool state) {
  // Built once per element: the read request and the write request's fixed
  // part, whose checksum is patched with the data digits' sum.
  if (bitElement_ != element) {
    bitRead_ = readFrame(element, 1);
    bitWrite_ = writeFrame(element, 0);
    bitFixedSum_ = 0;
    for (int pos = 1; pos < HEADER; ++pos)
      bitFixedSum_ += static_cast<unsigned char>(bitWrite_[static_cast<size_t>(pos)]);
    bitElement_ = element;
  }
  if (exchange(bitRead_.data(), static_cast<int>(bitRead_.size())) < 20 || reply_[3] != '0') return false;
  uint16_t word = hex4(reply_ + HEADER);
  const uint16_t mask = static_cast<uint16_t>(1u << bit);
  word = static_cast<uint16_t>(state ? (word | mask) : (word & ~mask));

  static const char DIGITS[] = "0123456789ABCDEF";
  char* request = bitWrite_.data();
  // Only the four data digits are added per call. They sit at 15 to 18 and the checksum at 19 to
  // 22, so HEADER and these offsets must agree with writeFrame's layout.
  unsigned sum = bitFixedSum_;
  for (int i = 0; i < 4; ++i) {
    request[15 + i] = DIGITS[(word >> (12 - 4 * i)) & 0xF];
    sum += static_cast<unsigned char>(request[15 + i]);
  }
  for (int i = 0; i < 4; ++i) request[19 + i] = DIGITS[(sum >> (12 - 4 * i)) & 0xF];
  return exchange(request, static_cast<int>(bitWrite_.size())) >= 20 && reply_[3] == '0';
}

}  // namespace orxbench
