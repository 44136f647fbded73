// The capture writer: the classic pcap file header, one record per TCP
// segment, and the segment itself as an IPv4 packet with a TCP header and
// both checksums computed, as a real capture would show them.

#include "pcap_writer.h"

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// Classic pcap, microsecond timestamps, version 2.4, written little-endian.
constexpr uint32_t PCAP_MAGIC = 0xA1B2C3D4;
constexpr uint16_t PCAP_VERSION_MAJOR = 2;
constexpr uint16_t PCAP_VERSION_MINOR = 4;
constexpr uint32_t PCAP_SNAPLEN = 65535;
// LINKTYPE_RAW: each record is an IP packet, no link-layer header.
constexpr uint32_t LINKTYPE_RAW = 101;

constexpr size_t IPV4_HEADER = 20;  // no options
constexpr size_t TCP_HEADER = 20;   // no options
// Larger sends are cut into segments that keep the IPv4 total length below
// 65536 (and every record within the snap length).
constexpr size_t MAX_PAYLOAD = 65535 - IPV4_HEADER - TCP_HEADER;
constexpr uint8_t IP_PROTOCOL_TCP = 6;
constexpr uint8_t IP_TTL = 64;
// This is the flag's place within the 16-bit field that also holds the fragment offset.
constexpr uint16_t IP_DONT_FRAGMENT = 0x4000;
constexpr uint16_t TCP_WINDOW = 65535;  // no window scaling: the largest plain window

constexpr uint8_t TCP_FIN = 0x01;
constexpr uint8_t TCP_SYN = 0x02;
constexpr uint8_t TCP_PSH = 0x08;
constexpr uint8_t TCP_ACK = 0x10;

// The caller must have sized the vector to hold both bytes; nothing grows here.
void put16(std::vector<uint8_t>& out, size_t at, uint16_t value) {  // network byte order
  out[at] = static_cast<uint8_t>(value >> 8);
  out[at + 1] = static_cast<uint8_t>(value);
}

void put32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  put16(out, at, static_cast<uint16_t>(value >> 16));
  put16(out, at + 2, static_cast<uint16_t>(value));
}

void putLe16(uint8_t* out, uint16_t value) {  // the pcap headers' byte order
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
}

void putLe32(uint8_t* out, uint32_t value) {
  putLe16(out, static_cast<uint16_t>(value));
  putLe16(out + 2, static_cast<uint16_t>(value >> 16));
}

// The Internet checksum's running sum of 16-bit words (RFC 1071).
uint32_t onesSum(uint32_t sum, const uint8_t* bytes, size_t size) {
  // Bytes pair up from the start of each call, so a sum may be carried into another call only
  // after a piece of even length, as the 12-byte pseudo-header is.
  for (size_t i = 0; i + 1 < size; i += 2) sum += static_cast<uint32_t>(bytes[i] << 8 | bytes[i + 1]);
  // An odd last byte counts as the high half of a word padded with zero. The padding is not
  // written to the packet.
  if (size % 2 != 0) sum += static_cast<uint32_t>(bytes[size - 1] << 8);
  return sum;
}

// Adding the carry can carry again, hence the loop: 0x2FFFF folds to 0x10001, then to 0x0002, and
// the complement is 0xFFFD.
uint16_t foldedComplement(uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

}  // namespace

// Orders the keys of open_ field by field. Callers put the client first whichever side sends, so
// both directions of a conversation share one entry.
bool PcapWriter::Key::operator<(const Key& other) const {
  if (clientAddress != other.clientAddress) return clientAddress < other.clientAddress;
  if (serverAddress != other.serverAddress) return serverAddress < other.serverAddress;
  if (clientPort != other.clientPort) return clientPort < other.clientPort;
  return serverPort < other.serverPort;
}

// The result of close() is lost here; a caller that needs to know whether the capture was written
// in full has to call close() itself.
PcapWriter::~PcapWriter() { close(); }

bool PcapWriter::open(const std::string& path, std::string* error) {
  std::lock_guard<std::mutex> hold(lock_);
  if (file_ != nullptr) {
    *error = "a capture is already open";
    return false;
  }
  // An existing file at this path is emptied.
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  uint8_t header[24];
  putLe32(header, PCAP_MAGIC);
  putLe16(header + 4, PCAP_VERSION_MAJOR);
  putLe16(header + 6, PCAP_VERSION_MINOR);
  putLe32(header + 8, 0);   // timestamps are UTC
  putLe32(header + 12, 0);  // accuracy: not stated
  putLe32(header + 16, PCAP_SNAPLEN);
  putLe32(header + 20, LINKTYPE_RAW);
  // This also clears a failure left from an earlier capture. The flush makes a write error show
  // now instead of at a later segment.
  failed_ = std::fwrite(header, 1, sizeof header, file_) != sizeof header || std::fflush(file_) != 0;
  open_.clear();
  if (failed_) {
    *error = "cannot write " + path;
    std::fclose(file_);
    file_ = nullptr;
    return false;
  }
  return true;
}

// The answer can be out of date once the lock is released, so the writing methods test file_ again
// under their own lock.
bool PcapWriter::isOpen() const {
  std::lock_guard<std::mutex> hold(lock_);
  return file_ != nullptr;
}

bool PcapWriter::close() {
  std::lock_guard<std::mutex> hold(lock_);
  // Closing twice, or without an open capture, counts as success.
  if (file_ == nullptr) return true;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  // Forgetting the conversations makes each one start with a new handshake in the next capture. No
  // FIN is written for those still open.
  open_.clear();
  // A write that failed in segment() is reported here, even when fclose itself succeeds.
  return closed && !failed_;
}

// Callers hold lock_, have checked that file_ is open and pass at most MAX_PAYLOAD bytes; a larger
// size would not fit the 16-bit length fields.
void PcapWriter::segment(const PcapEndpoint& from, const PcapEndpoint& to, uint32_t seq, uint32_t ack, uint8_t flags,
                         const char* bytes, size_t size, PcapClock::time_point when) {
  const size_t total = IPV4_HEADER + TCP_HEADER + size;
  // Zero filling matters: both checksum fields must count as zero while their sums are taken.
  std::vector<uint8_t> packet(total, 0);
  // IPv4 header.
  packet[0] = 0x45;  // version 4, five 32-bit words
  put16(packet, 2, static_cast<uint16_t>(total));
  put16(packet, 4, ipId_++);
  put16(packet, 6, IP_DONT_FRAGMENT);
  packet[8] = IP_TTL;
  packet[9] = IP_PROTOCOL_TCP;
  put32(packet, 12, from.address);
  put32(packet, 16, to.address);
  // Comes after the other IPv4 fields, since the sum covers all 20 header bytes; a field changed
  // later would make it wrong.
  put16(packet, 10, foldedComplement(onesSum(0, packet.data(), IPV4_HEADER)));
  // TCP header and data.
  const size_t tcp = IPV4_HEADER;
  put16(packet, tcp, from.port);
  put16(packet, tcp + 2, to.port);
  put32(packet, tcp + 4, seq);
  put32(packet, tcp + 8, (flags & TCP_ACK) != 0 ? ack : 0);
  // The header length in 32-bit words goes in the upper four bits: 20 / 4 = 5, stored as 0x50.
  packet[tcp + 12] = (TCP_HEADER / 4) << 4;
  packet[tcp + 13] = flags;
  put16(packet, tcp + 14, TCP_WINDOW);
  if (size > 0) std::memcpy(packet.data() + tcp + TCP_HEADER, bytes, size);
  // The TCP checksum covers a pseudo-header of addresses, protocol and length.
  uint8_t pseudo[12];
  // Source and destination address lie side by side from offset 12, already in network order, so
  // one copy takes both.
  std::memcpy(pseudo, packet.data() + 12, 8);
  pseudo[8] = 0;
  pseudo[9] = IP_PROTOCOL_TCP;
  pseudo[10] = static_cast<uint8_t>((TCP_HEADER + size) >> 8);
  pseudo[11] = static_cast<uint8_t>(TCP_HEADER + size);
  const uint32_t sum = onesSum(onesSum(0, pseudo, sizeof pseudo), packet.data() + tcp, TCP_HEADER + size);
  put16(packet, tcp + 16, foldedComplement(sum));

  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
  uint8_t record[16];
  // Seconds and the remaining microseconds are stored apart: 1500000 becomes 1 and 500000.
  putLe32(record, static_cast<uint32_t>(micros / 1000000));
  putLe32(record + 4, static_cast<uint32_t>(micros % 1000000));
  // Captured and original length are equal because no packet is cut short: 5 data bytes give 45 in
  // both.
  putLe32(record + 8, static_cast<uint32_t>(total));
  putLe32(record + 12, static_cast<uint32_t>(total));
  if (std::fwrite(record, 1, sizeof record, file_) != sizeof record ||
      std::fwrite(packet.data(), 1, total, file_) != total || std::fflush(file_) != 0) {
    // Later segments are still attempted; the flag stays set until the next open().
    failed_ = true;
  }
}

// Finds the conversation or writes its three-way handshake first. The caller holds lock_, which
// cannot be taken twice. The reference leads into open_, so the caller can advance the stored
// sequence numbers.
PcapWriter::Conversation& PcapWriter::openLocked(const PcapEndpoint& client, const PcapEndpoint& server,
                                                 PcapClock::time_point when) {
  const Key key{client.address, server.address, client.port, server.port};
  auto found = open_.find(key);
  if (found != open_.end()) return found->second;
  // Initial sequence numbers far apart per conversation and direction, so
  // that no reader mistakes one conversation's segments for another's.
  const uint32_t clientStart = 0x10000000u + ++conversations_ * 0x00100000u;
  // Uses the count the line above has just raised, so the two must stay in this order. At count 1
  // the client starts at 0x10100000 and the server at 0x80100000.
  const uint32_t serverStart = 0x80000000u + conversations_ * 0x00100000u;
  segment(client, server, clientStart, 0, TCP_SYN, nullptr, 0, when);
  segment(server, client, serverStart, clientStart + 1, TCP_SYN | TCP_ACK, nullptr, 0, when);
  segment(client, server, clientStart + 1, serverStart + 1, TCP_ACK, nullptr, 0, when);
  // A SYN uses up one sequence number, so each side's first data byte comes one after its start.
  return open_[key] = Conversation{clientStart + 1, serverStart + 1};
}

void PcapWriter::connect(const PcapEndpoint& client, const PcapEndpoint& server, PcapClock::time_point when) {
  std::lock_guard<std::mutex> hold(lock_);
  // Repeating connect for a conversation that is still open writes nothing.
  if (file_ != nullptr) openLocked(client, server, when);
}

void PcapWriter::data(const PcapEndpoint& client, const PcapEndpoint& server, bool fromClient, const char* bytes,
                      size_t size, PcapClock::time_point when) {
  std::lock_guard<std::mutex> hold(lock_);
  if (file_ == nullptr) return;
  // Data without an earlier connect gets its handshake here, with the same timestamp.
  Conversation& conversation = openLocked(client, server, when);
  // A reference, so that advancing it below is kept for the next call; the other side's number
  // does not change here and is merely copied.
  uint32_t& next = fromClient ? conversation.clientNext : conversation.serverNext;
  const uint32_t ack = fromClient ? conversation.serverNext : conversation.clientNext;
  // 70000 bytes go out as segments of 65495 and 4505, all with the same time. No bytes means no
  // data segment, though the handshake may have been written.
  while (size > 0) {
    const size_t piece = size < MAX_PAYLOAD ? size : MAX_PAYLOAD;
    segment(fromClient ? client : server, fromClient ? server : client, next, ack, TCP_PSH | TCP_ACK, bytes, piece,
            when);
    next += static_cast<uint32_t>(piece);
    bytes += piece;
    size -= piece;
  }
}

void PcapWriter::disconnect(const PcapEndpoint& client, const PcapEndpoint& server, bool byClient,
                            PcapClock::time_point when) {
  std::lock_guard<std::mutex> hold(lock_);
  if (file_ == nullptr) return;
  auto found = open_.find(Key{client.address, server.address, client.port, server.port});
  // A conversation that is unknown or already ended writes nothing, so a disconnect reported by
  // both sides gives one closing exchange.
  if (found == open_.end()) return;
  const Conversation at = found->second;
  const PcapEndpoint& closer = byClient ? client : server;
  const PcapEndpoint& other = byClient ? server : client;
  const uint32_t closerNext = byClient ? at.clientNext : at.serverNext;
  const uint32_t otherNext = byClient ? at.serverNext : at.clientNext;
  segment(closer, other, closerNext, otherNext, TCP_FIN | TCP_ACK, nullptr, 0, when);
  // A FIN uses up one sequence number, like a SYN. With the closer at 100 and the other at 500,
  // this segment acknowledges 101 and the last one carries 101 and acknowledges 501.
  segment(other, closer, otherNext, closerNext + 1, TCP_FIN | TCP_ACK, nullptr, 0, when);
  segment(closer, other, closerNext + 1, otherNext + 1, TCP_ACK, nullptr, 0, when);
  // Later traffic between the same endpoints begins a new conversation, with its own handshake and
  // start numbers.
  open_.erase(found);
}
