// A capture file of TCP conversations that never went through a capture
// interface: the tools hand over the bytes their sockets took and gave, and
// this writer wraps them in IPv4 and TCP headers of its own, so that
// Wireshark and tshark read them as a capture (classic pcap, LINKTYPE_RAW).
// Each conversation gets a handshake, sequence and acknowledgement numbers
// that advance per direction (so the reader reassembles segments), and a
// close. Timestamps come from the wall clock. No capture privilege needed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

// One end of a conversation; the address is an IPv4 number in host byte
// order (127.0.0.1 is 0x7F000001).
struct PcapEndpoint {
  uint32_t address;
  uint16_t port;
};

using PcapClock = std::chrono::system_clock;

// Every call may come from any thread; records are written whole and
// flushed at once, so a capture that is being written can be read as it
// stands.
class PcapWriter {
 public:
  PcapWriter() = default;
  ~PcapWriter();  // closes the file (conversations still open stay so)
  PcapWriter(const PcapWriter&) = delete;
  PcapWriter& operator=(const PcapWriter&) = delete;

  // Creates path and writes the file header. False with the reason in
  // *error when the file cannot be written.
  bool open(const std::string& path, std::string* error);
  bool isOpen() const;
  // Closes the file; false when something could not be written.
  bool close();

  // SYN, SYN-ACK, ACK from client to server. A conversation that is already
  // open is left as it is.
  void connect(const PcapEndpoint& client, const PcapEndpoint& server, PcapClock::time_point when = PcapClock::now());
  // One segment of data, from the client (fromClient) or from the server.
  // A conversation not yet open gets its handshake first, stamped the same.
  void data(const PcapEndpoint& client, const PcapEndpoint& server, bool fromClient, const char* bytes, size_t size,
            PcapClock::time_point when = PcapClock::now());
  // FIN-ACK from the side that closes, FIN-ACK back, ACK; the conversation
  // is forgotten, so the same ports may open a new one. Nothing for a
  // conversation that is not open.
  void disconnect(const PcapEndpoint& client, const PcapEndpoint& server, bool byClient,
                  PcapClock::time_point when = PcapClock::now());

 private:
  struct Key {
    uint32_t clientAddress, serverAddress;
    uint16_t clientPort, serverPort;
    bool operator<(const Key& other) const;
  };
  struct Conversation {
    uint32_t clientNext;  // the client's next sequence number
    uint32_t serverNext;  // the server's
  };

  Conversation& openLocked(const PcapEndpoint& client, const PcapEndpoint& server, PcapClock::time_point when);
  void segment(const PcapEndpoint& from, const PcapEndpoint& to, uint32_t seq, uint32_t ack, uint8_t flags,
               const char* bytes, size_t size, PcapClock::time_point when);

  mutable std::mutex lock_;
  std::FILE* file_ = nullptr;
  bool failed_ = false;         // a write went wrong since open
  uint16_t ipId_ = 1;           // IPv4 identification, one per packet
  uint32_t conversations_ = 0;  // opened so far: spreads the initial sequence numbers
  std::map<Key, Conversation> open_;
};
