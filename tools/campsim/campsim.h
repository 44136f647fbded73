// campsim: a CAMP PLC simulator. Serves one station per loopback address on
// TCP port 1505, answers read (0400) and write (0601) requests against word
// memory per memory type, and misbehaves on request, so that tests and
// engineers can see what the driver does with a PLC that stalls, lies or
// hangs up. Tests run it on a thread in their own process; tools/campsim is
// the command-line program around it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "camp/camp_port.h"

namespace campsim {

constexpr uint16_t CAMP_PORT = CAMP_TCP_PORT;  // the driver's port, camp/camp_port.h

// What a station does with a request instead of (or on top of) answering it.
// NoReply, ErrorReply and CloseOnRequest leave memory as it was; with every
// other fault a write request is carried out. The kinds from StaleReplies on
// send sound frames (right checksum) that do not fit the request: only a
// driver that matches a reply to its request refuses them.
enum class Fault {
  None,            // sound reply
  NoReply,         // read the request, say nothing
  Delay,           // sound reply after delayMs (delayMs to delayMaxMs when that is larger)
  BadChecksum,     // sound reply with its checksum off by one
  ErrorReply,      // error reply: status "1", errorCode in the third data group
  WrongEcho,       // write reply echoing wordCount + echoDelta
  Split,           // sound reply sent in `pieces` writes, pauseMs apart
  CloseOnRequest,  // close the connection when the request arrives
  CloseMidReply,   // send the first closeAfterBytes characters of the reply, then close
  StallMidReply,   // send the first stallAfterBytes characters of the reply, then nothing
  Unsolicited,     // after accepting, send unsolicitedText unasked (replies stay sound;
                   // onlyRequest then counts connections accepted)
  StaleReplies,    // sound reply followed, in the same send, by staleCount replies
                   // answering element + 1 with data words 0xBEEF
  MisEcho,         // sound reply echoing element + misechoDelta
  WrongType,       // a read answered with type 07, a write with 05
  GroupCount,      // read reply with groupCount data groups whatever was asked
  BadGroup,        // sound reply whose first data group is badGroup
  ReadOnly,        // a write refused: an AddressRule's kind in SimEvents; as a
                   // station's fault it does nothing
};

// Memory that answers with an error reply, whatever the station's fault: a
// request any of whose words lies in the range (a write only, for a
// read-only rule) gets an error reply with errorCode and is not carried out.
// The station's fault still shapes how that reply travels (delay, split,
// badsum, noreply, ...); the faults that reshape a reply carried out leave
// it alone.
struct AddressRule {
  bool writesOnly = false;         // true: read-only memory (reads are answered)
  char memoryType = 0;             // the driver's letter; 0: every memory type
  int32_t first = 0;               // lowest element of the range
  int32_t last = 0xFFFFFF;         // highest element, inclusive
  std::string errorCode = "0016";  // four characters
};

struct Behaviour {
  Fault fault = Fault::None;
  int delayMs = 0;                 // Delay
  int delayMaxMs = 0;              // Delay: above delayMs, each delay is drawn from
                                   // delayMs to delayMaxMs (uniform, whole ms)
  std::string errorCode = "0001";  // ErrorReply: four characters
  int echoDelta = 1;               // WrongEcho
  int pieces = 2;                  // Split
  int pauseMs = 20;                // Split: pause between pieces
  int closeAfterBytes = 10;        // CloseMidReply
  int stallAfterBytes = 8;         // StallMidReply
  // Unsolicited: a sound frame of no request (type 00, n 00, right checksum).
  std::string unsolicitedText = "[0000000000000002A0]";
  int staleCount = 1;             // StaleReplies: 1 to 100
  int misechoDelta = 100;         // MisEcho: added to the element's low 16 bits, wrapping
  int groupCount = 0;             // GroupCount: 0 to 255; groups past the words asked are 0000
  std::string badGroup = "12GG";  // BadGroup: four characters
  // An echo-less module: every reply (error replies and the extra frames of
  // StaleReplies included) has "00" at positions 1-2 and "00000000" at 5-12,
  // the checksum made to fit. Combines with any fault; not subject to
  // onlyRequest or probability.
  bool echoless = false;
  // A module that echoes its read requests and not its write requests:
  // replies to writes only (error replies and the extra frames of
  // StaleReplies included) are made as echoless makes every reply.
  bool echolessWrites = false;
  // When the fault applies: on every request (0), or only on request number
  // onlyRequest (1-based count of requests this station received).
  int onlyRequest = 0;
  // Probability in [0, 1] that the fault applies to a request (1 = always);
  // combined with onlyRequest when both are set.
  double probability = 1.0;
  // Checked in order before the fault; the first that a request touches
  // gives its error reply.
  std::vector<AddressRule> rules;
  // Not 0: setBehaviour reseeds the station's draws (probability, Delay's
  // jitter) with it, as Simulator::setRandomSeed does for every station.
  uint32_t seed = 0;
  // Not 0: on top of any fault, every chatterMs (at the connection's 50 ms
  // pace) the station sends unsolicitedText unasked between replies, as a
  // module that reports on its own would.
  int chatterMs = 0;
  // Not 0: every reply waits this long on the connection's one thread before
  // it goes, on top of any fault, as a module that takes its time over each
  // request does; what arrives meanwhile queues up.
  int serviceMs = 0;
};

// One word of memory that has been written (memory()).
struct MemoryCell {
  int station;
  char memoryType;  // the driver's letter
  int32_t element;
  uint16_t value;
};

// One line of the frame log.
struct LogEntry {
  int station;
  bool received;      // true: from the driver; false: sent to it
  std::string frame;  // the characters as they crossed the wire
};

// One event on a station's connection, as the socket saw it: what the
// program's --pcap records. Every receive and every send is one event, so a
// reply sent in pieces is several. Addresses are IPv4 numbers in host byte
// order; the station's port is CAMP_PORT.
struct WireEvent {
  enum class Kind {
    Accepted,  // the connection is open
    Received,  // bytes from the peer, as one receive returned them
    Sent,      // bytes to the peer, as one send took them
    Closed,    // the connection is closed (byPeer: the peer hung up first)
  };
  Kind kind;
  int station;
  uint32_t stationAddress;
  uint32_t peerAddress;
  uint16_t peerPort;
  std::string bytes;    // Received and Sent
  bool byPeer = false;  // Closed
};

// One thing that happened at a station, as the program's --log and any
// other observer (addObserver) see it. Every frame of the log, every
// connection opened and closed and every fault that acted passes through
// one point of the simulator, in the order it happened on its connection.
struct SimEvent {
  enum class Kind {
    Opened,      // a connection accepted
    Closed,      // a connection closed (byPeer: the peer hung up first)
    Received,    // a frame from the driver, or bytes skipped before one (request 0)
    Sent,        // a frame, or the part of one a fault lets out, to the driver
    FaultActed,  // a fault shaped what the station did with a request (or a connection)
  };
  Kind kind;
  int station;
  std::string peer;           // the driver's end, "127.0.0.1:50123"
  int connection = 0;         // the station's count of connections accepted, 1 for its first
  int request = 0;            // Received, Sent, FaultActed: the station's request count, 1 for
                              // its first; 0 for skipped bytes and what follows an accept
  std::string frame;          // Received, Sent: the characters as they crossed the wire
  Fault fault = Fault::None;  // FaultActed: the kind (ErrorReply for an address rule)
  std::string note;           // FaultActed: what it did, "reply held 3000 ms"
  bool byPeer = false;        // Closed
};

// One request as it was served, for statistics (the console's): the fault
// that acted on it (None when none did), whether the reply said status "1",
// and the time from the request's last character to the reply's last send.
struct ServedRequest {
  int station;
  Fault fault;
  bool errorReply;
  double milliseconds;
};

class Simulator {
 public:
  Simulator();
  ~Simulator();  // stops the server if it runs
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Serves station (1 to 90) on ipv4:1505. Call before start(). False when
  // the address is not a valid IPv4 text.
  bool addStation(int station, const std::string& ipv4);
  // Adds every station of an orxTIP.int text (the driver's station-file rules).
  bool addStationsFromFile(const std::string& path);

  // Binds and listens on every added station's address and starts the
  // server thread. False (with a reason in lastError()) when a bind fails.
  bool start();
  void stop();
  std::string lastError() const;

  // Fault injection; may be changed while the server runs.
  void setBehaviour(int station, const Behaviour& behaviour);
  // The station's behaviour as it stands (a default one for no station).
  Behaviour behaviour(int station) const;

  // Word memory, addressed by the driver's memory type letter ('1'-'4', 'C',
  // 'V', 'X', 'Y') and element address (V above 65535 included). Unwritten
  // words read 0.
  uint16_t word(int station, char memoryType, int32_t element) const;
  void setWord(int station, char memoryType, int32_t element, uint16_t value);

  // Every word written so far (by setWord or a write request), ordered by
  // station, memory type (1 2 3 4 C V X Y) and element.
  std::vector<MemoryCell> memory() const;

  // The stations added, in station order, with their addresses.
  std::vector<std::pair<int, std::string>> stations() const;

  // Seeds the draws of every station (Behaviour::probability, Delay's
  // jitter), for repeatable runs. Each station draws from a generator of its
  // own, so one station's traffic does not change another's draws.
  void setRandomSeed(uint32_t seed);

  // Frames received and sent, in order.
  std::vector<LogEntry> log() const;
  std::vector<std::string> requestsReceived(int station) const;
  void clearLog();
  // Called for each log entry as it happens (the CLI prints them); may be empty.
  void setLogSink(std::function<void(const LogEntry&)> sink);
  // Called for each WireEvent as it happens, from the connection's own
  // thread (several at once for several connections); may be empty.
  void setWireSink(std::function<void(const WireEvent&)> sink);
  // Called after each request is served, from the connection's own thread;
  // may be empty.
  void setServedSink(std::function<void(const ServedRequest&)> sink);

  // Calls observer for every SimEvent, from the connection's own thread,
  // one call at a time over all connections and observers, from now on;
  // returns an id for removeObserver. Observers may be added and removed
  // while the server runs; an observer must not call back into the
  // simulator's observer functions.
  int addObserver(std::function<void(const SimEvent&)> observer);
  void removeObserver(int id);

  // Connections accepted so far, and currently open, for a station.
  int connectionsAccepted(int station) const;
  int connectionsOpen(int station) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The checksum of a CAMP frame (character sum of positions 1 to 14 + 4n),
// computed independently of the driver's own.
uint16_t frameChecksum(const std::string& frame);

}  // namespace campsim
