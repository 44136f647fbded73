// The simulator: one server thread accepts on every station's listener, and
// each accepted connection gets a thread of its own that cuts requests out
// of the stream, answers them against the station's memory and misbehaves
// as the station's Behaviour says. A paused, delayed or stalled connection
// therefore holds up nobody else. Every wait is bounded by POLL_MS or wakes
// on stop, which is what keeps stop() short.

#include "campsim.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <list>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "sim_config.h"
#include "sim_frames.h"
#include "sim_socket.h"

namespace campsim {

namespace {

constexpr int MAX_STATION = 90;
// How often a thread blocked on a socket looks at the stop flag: stop()
// returns within about this long (plus a reply being sent).
constexpr int POLL_MS = 50;
// Elements are 24 bits on the wire (positions 7-12).
constexpr int32_t HIGHEST_ELEMENT = 0xFFFFFF;

struct Station {
  bool used = false;
  std::string address;
  uint32_t ipv4 = 0;
  SimSocket listener = SIM_NO_SOCKET;
  Behaviour behaviour;
  int requests = 0;  // requests received, for Behaviour::onlyRequest
  int accepted = 0;
  int open = 0;
};

struct Connection {
  int station = 0;
  SimSocket socket = SIM_NO_SOCKET;
  uint32_t stationAddress = 0;  // the two ends, for WireEvents
  uint32_t peerAddress = 0;
  uint16_t peerPort = 0;
  std::string unsolicited;  // sent right after the accept when not empty
  std::thread thread;
  std::atomic<bool> finished{false};
};

// What to send for one request, worked out under the lock and carried out
// without it.
struct Plan {
  Fault fault = Fault::None;  // the fault that applies to this reply
  Behaviour behaviour;
  std::string reply;
};

bool validStation(int station) {
  return station >= 1 && station <= MAX_STATION;
}

// Memory key: station, memory type index, 24-bit element; the map's order
// is the order memory() promises.
uint64_t memoryKey(int station, int typeIndex, int32_t element) {
  return (static_cast<uint64_t>(station) << 32) | (static_cast<uint64_t>(typeIndex) << 24) |
         static_cast<uint32_t>(element);
}

}  // namespace

struct Simulator::State {
  mutable std::mutex lock;  // guards everything down to `connections`
  Station stations[MAX_STATION + 1];
  std::map<uint64_t, uint16_t> memory;
  std::vector<LogEntry> log;
  std::function<void(const LogEntry&)> sink;
  std::function<void(const WireEvent&)> wireSink;
  std::string lastError;
  std::mt19937 random{std::random_device{}()};
  std::list<std::unique_ptr<Connection>> connections;
  bool running = false;

  std::mutex sinkLock;  // one sink call at a time
  std::mutex waitLock;  // with `wake`: pauses that stop() cuts short
  std::condition_variable wake;
  std::atomic<bool> stopping{false};
  std::thread server;

  // Waits ms milliseconds; false when stop() came first.
  bool pause(int ms) {
    std::unique_lock<std::mutex> hold(waitLock);
    return !wake.wait_for(hold, std::chrono::milliseconds(ms), [this] { return stopping.load(); });
  }

  void record(int station, bool received, const std::string& frame) {
    LogEntry entry{station, received, frame};
    std::function<void(const LogEntry&)> tell;
    {
      std::lock_guard<std::mutex> hold(lock);
      log.push_back(entry);
      tell = sink;
    }
    if (tell) {
      std::lock_guard<std::mutex> hold(sinkLock);
      tell(entry);
    }
  }

  void wire(const Connection& connection, WireEvent::Kind kind, const char* bytes = nullptr, size_t size = 0,
            bool byPeer = false) {
    std::function<void(const WireEvent&)> tell;
    {
      std::lock_guard<std::mutex> hold(lock);
      tell = wireSink;
    }
    if (!tell) return;
    WireEvent event{kind, connection.station, connection.stationAddress, connection.peerAddress,
                    connection.peerPort, std::string(bytes != nullptr ? bytes : "", size), byPeer};
    tell(event);
  }

  // Sends every byte; the WireEvent follows a send that went through.
  bool sendAll(const Connection& connection, const char* data, size_t size) {
    if (!simSendAll(connection.socket, data, size)) return false;
    wire(connection, WireEvent::Kind::Sent, data, size);
    return true;
  }

  // Whether a fault with this behaviour applies to the count-th event
  // (request, or accept for Unsolicited). Call under the lock.
  bool applies(const Behaviour& behaviour, int count) {
    if (behaviour.onlyRequest != 0 && count != behaviour.onlyRequest) return false;
    if (behaviour.probability >= 1.0) return true;
    return std::uniform_real_distribution<double>(0.0, 1.0)(random) < behaviour.probability;
  }

  Plan answer(int station, const std::string& frame, bool stalled);
  bool deliver(Connection& connection, const Plan& plan, bool& stalled);
  void serveConnection(Connection* connection);
  void acceptOn(int station);
  void serve();
  void reapFinished(bool all);
};

Plan Simulator::State::answer(int station, const std::string& frame, bool stalled) {
  std::lock_guard<std::mutex> hold(lock);
  Station& slot = stations[station];
  Plan plan;
  ++slot.requests;
  // A stalled connection takes requests in and does nothing with them.
  if (stalled) {
    plan.fault = Fault::NoReply;
    return plan;
  }
  plan.behaviour = slot.behaviour;
  if (slot.behaviour.fault != Fault::Unsolicited && applies(slot.behaviour, slot.requests)) {
    plan.fault = slot.behaviour.fault;
  }
  SimRequest request;
  const char* refusal = decodeRequest(frame, request);
  // Lost on the way in: the module never carries the request out.
  if (plan.fault == Fault::NoReply || plan.fault == Fault::CloseOnRequest) return plan;
  if (plan.fault == Fault::ErrorReply) {
    plan.reply = buildErrorReply(errorReplyType(refusal, request.op), request.echo, plan.behaviour.errorCode);
    return plan;
  }
  if (refusal != nullptr) {
    plan.reply = buildErrorReply(errorReplyType(refusal, request.op), request.echo, refusal);
  } else {
    int typeIndex = memoryTypeIndex(request.memoryType);
    std::vector<std::string> groups;
    if (request.op == SimOp::Read) {
      for (int i = 0; i < request.count; ++i) {
        auto found = memory.find(memoryKey(station, typeIndex, request.element + i));
        groups.push_back(hex4(found == memory.end() ? 0 : found->second));
      }
      plan.reply = buildReply(SIM_TYPE_READ_REPLY, '0', request.echo, groups);
    } else {
      for (int i = 0; i < request.count; ++i) {
        memory[memoryKey(station, typeIndex, request.element + i)] = request.words[static_cast<size_t>(i)];
      }
      int echoed = request.count + (plan.fault == Fault::WrongEcho ? plan.behaviour.echoDelta : 0);
      plan.reply = buildReply(SIM_TYPE_WRITE_REPLY, '0', request.echo, {hex4(static_cast<unsigned>(echoed))});
    }
  }
  if (plan.fault == Fault::BadChecksum) {
    size_t sumAt = plan.reply.size() - 5;
    plan.reply.replace(sumAt, 4, hex4(frameChecksum(plan.reply) + 1u));
  }
  return plan;
}

// Sends what the plan says. False when the connection is to be closed.
bool Simulator::State::deliver(Connection& connection, const Plan& plan, bool& stalled) {
  const std::string& reply = plan.reply;
  const Behaviour& behaviour = plan.behaviour;
  auto sendPart = [&](size_t from, size_t length) {
    return sendAll(connection, reply.data() + from, length);
  };
  auto firstPart = [&](int bytes) {
    return reply.substr(0, static_cast<size_t>(bytes < 0 ? 0 : bytes));
  };
  switch (plan.fault) {
    case Fault::NoReply:
      return true;
    case Fault::CloseOnRequest:
      return false;
    case Fault::Delay:
      if (!pause(behaviour.delayMs)) return false;
      break;
    case Fault::Split: {
      size_t pieces = static_cast<size_t>(behaviour.pieces < 1 ? 1 : behaviour.pieces);
      if (pieces > reply.size()) pieces = reply.size();
      record(connection.station, false, reply);
      size_t from = 0;
      for (size_t i = 0; i < pieces; ++i) {
        // Pieces of nearly equal length; the first ones take the remainder.
        size_t length = reply.size() / pieces + (i < reply.size() % pieces ? 1 : 0);
        if (i > 0 && !pause(behaviour.pauseMs)) return false;
        if (!sendPart(from, length)) return false;
        from += length;
      }
      return true;
    }
    case Fault::CloseMidReply: {
      std::string part = firstPart(behaviour.closeAfterBytes);
      record(connection.station, false, part);
      sendAll(connection, part.data(), part.size());
      return false;
    }
    case Fault::StallMidReply: {
      std::string part = firstPart(behaviour.stallAfterBytes);
      record(connection.station, false, part);
      stalled = true;
      return sendAll(connection, part.data(), part.size());
    }
    default:
      break;
  }
  // Logged before it is sent: a client that has the reply finds it in the log.
  record(connection.station, false, reply);
  return sendPart(0, reply.size());
}

void Simulator::State::serveConnection(Connection* connection) {
  wire(*connection, WireEvent::Kind::Accepted);
  if (!connection->unsolicited.empty()) {
    record(connection->station, false, connection->unsolicited);
    sendAll(*connection, connection->unsolicited.data(), connection->unsolicited.size());
  }
  std::string buffer;
  bool stalled = false;
  bool open = true;
  bool peerGone = false;
  char chunk[2048];
  while (open && !stopping) {
    int ready = simWaitReadable(&connection->socket, 1, POLL_MS);
    if (ready == -1) continue;
    int got = ready < -1 ? -1 : simReceive(connection->socket, chunk, sizeof chunk);
    if (got <= 0) {
      peerGone = true;
      break;
    }
    wire(*connection, WireEvent::Kind::Received, chunk, static_cast<size_t>(got));
    buffer.append(chunk, static_cast<size_t>(got));
    std::string piece;
    Cut cut;
    while (open && !stopping && (cut = cutFrame(buffer, piece)) != Cut::Need) {
      record(connection->station, true, piece);
      if (cut == Cut::Junk) continue;
      Plan plan = answer(connection->station, piece, stalled);
      open = deliver(*connection, plan, stalled);
    }
  }
  simClose(connection->socket);
  wire(*connection, WireEvent::Kind::Closed, nullptr, 0, peerGone);
  {
    std::lock_guard<std::mutex> hold(lock);
    --stations[connection->station].open;
  }
  connection->finished = true;  // the last touch: the thread may be joined from here on
}

void Simulator::State::acceptOn(int station) {
  uint32_t peerAddress = 0;
  uint16_t peerPort = 0;
  SimSocket socket = simAccept(stations[station].listener, &peerAddress, &peerPort);
  if (socket == SIM_NO_SOCKET) return;
  auto connection = std::make_unique<Connection>();
  connection->station = station;
  connection->socket = socket;
  connection->stationAddress = stations[station].ipv4;
  connection->peerAddress = peerAddress;
  connection->peerPort = peerPort;
  Connection* started = connection.get();
  {
    std::lock_guard<std::mutex> hold(lock);
    Station& slot = stations[station];
    ++slot.accepted;
    ++slot.open;
    // Unsolicited counts connections: onlyRequest N picks the Nth accept.
    if (slot.behaviour.fault == Fault::Unsolicited && applies(slot.behaviour, slot.accepted)) {
      connection->unsolicited = slot.behaviour.unsolicitedText;
    }
    connections.push_back(std::move(connection));
  }
  started->thread = std::thread(&State::serveConnection, this, started);
}

void Simulator::State::reapFinished(bool all) {
  std::list<std::unique_ptr<Connection>> done;
  {
    std::lock_guard<std::mutex> hold(lock);
    for (auto it = connections.begin(); it != connections.end();) {
      auto next = std::next(it);
      if (all || (*it)->finished) done.splice(done.end(), connections, it);
      it = next;
    }
  }
  for (auto& connection : done) {
    if (connection->thread.joinable()) connection->thread.join();
  }
}

void Simulator::State::serve() {
  // The listeners are fixed while the server runs.
  std::vector<SimSocket> listeners;
  std::vector<int> owners;
  for (int station = 1; station <= MAX_STATION; ++station) {
    if (stations[station].listener == SIM_NO_SOCKET) continue;
    listeners.push_back(stations[station].listener);
    owners.push_back(station);
  }
  while (!stopping) {
    int ready = simWaitReadable(listeners.data(), static_cast<int>(listeners.size()), POLL_MS);
    if (ready >= 0) {
      acceptOn(owners[static_cast<size_t>(ready)]);
    } else if (ready == -2) {
      pause(POLL_MS);  // not a busy loop when waiting fails
    }
    reapFinished(false);
  }
}

Simulator::Simulator() : state_(std::make_unique<State>()) {}

Simulator::~Simulator() {
  stop();
}

bool Simulator::addStation(int station, const std::string& ipv4) {
  uint32_t address;
  std::lock_guard<std::mutex> hold(state_->lock);
  if (!validStation(station) || !parseIpv4(ipv4, address) || state_->running) return false;
  Station& slot = state_->stations[station];
  slot.used = true;
  slot.address = ipv4;
  slot.ipv4 = address;
  return true;
}

bool Simulator::addStationsFromFile(const std::string& path) {
  std::string text;
  std::string error;
  bool added = false;
  if (readTextFile(path, text, error)) {
    for (const StationLine& line : stationFileLines(text)) {
      // A station without an address has no link in the driver either.
      if (line.address.empty()) continue;
      if (!addStation(line.station, line.address)) {
        char number[8];
        std::snprintf(number, sizeof number, "%.2d", line.station);
        error = path + ": station " + number + ": \"" + line.address + "\" is not an IPv4 address";
        added = false;
        break;
      }
      added = true;
    }
    if (!added && error.empty()) error = path + ": no station with an address";
  }
  std::lock_guard<std::mutex> hold(state_->lock);
  if (!added) state_->lastError = error;
  return added;
}

bool Simulator::start() {
  std::lock_guard<std::mutex> hold(state_->lock);
  State& state = *state_;
  if (state.running) {
    state.lastError = "already running";
    return false;
  }
  bool any = false;
  for (int station = 1; station <= MAX_STATION; ++station) {
    Station& slot = state.stations[station];
    if (!slot.used) continue;
    any = true;
    std::string why;
    slot.listener = simListen(slot.ipv4, CAMP_PORT, why);
    if (slot.listener == SIM_NO_SOCKET) {
      char number[8];
      std::snprintf(number, sizeof number, "%.2d", station);
      state.lastError = "cannot listen on " + slot.address + ":" + std::to_string(CAMP_PORT) + " for station " +
                        number + ": " + why;
      for (Station& other : state.stations) simClose(other.listener);
      return false;
    }
  }
  if (!any) {
    state.lastError = "no station to serve";
    return false;
  }
  state.stopping = false;
  state.running = true;
  state.server = std::thread(&State::serve, state_.get());
  return true;
}

void Simulator::stop() {
  State& state = *state_;
  {
    std::lock_guard<std::mutex> hold(state.lock);
    if (!state.running) return;
  }
  state.stopping = true;
  {
    std::lock_guard<std::mutex> hold(state.waitLock);
  }
  state.wake.notify_all();
  state.server.join();
  state.reapFinished(true);
  std::lock_guard<std::mutex> hold(state.lock);
  for (Station& slot : state.stations) simClose(slot.listener);
  state.running = false;
  state.stopping = false;
}

std::string Simulator::lastError() const {
  std::lock_guard<std::mutex> hold(state_->lock);
  return state_->lastError;
}

void Simulator::setBehaviour(int station, const Behaviour& behaviour) {
  std::lock_guard<std::mutex> hold(state_->lock);
  if (validStation(station)) state_->stations[station].behaviour = behaviour;
}

uint16_t Simulator::word(int station, char memoryType, int32_t element) const {
  int typeIndex = memoryTypeIndex(memoryType);
  if (!validStation(station) || typeIndex < 0 || element < 0 || element > HIGHEST_ELEMENT) return 0;
  std::lock_guard<std::mutex> hold(state_->lock);
  auto found = state_->memory.find(memoryKey(station, typeIndex, element));
  return found == state_->memory.end() ? 0 : found->second;
}

void Simulator::setWord(int station, char memoryType, int32_t element, uint16_t value) {
  int typeIndex = memoryTypeIndex(memoryType);
  if (!validStation(station) || typeIndex < 0 || element < 0 || element > HIGHEST_ELEMENT) return;
  std::lock_guard<std::mutex> hold(state_->lock);
  state_->memory[memoryKey(station, typeIndex, element)] = value;
}

std::vector<MemoryCell> Simulator::memory() const {
  std::vector<MemoryCell> cells;
  std::lock_guard<std::mutex> hold(state_->lock);
  for (const auto& [key, value] : state_->memory) {
    cells.push_back({static_cast<int>(key >> 32), SIM_MEMORY_TYPES[(key >> 24) & 0xFF].letter,
                     static_cast<int32_t>(key & 0xFFFFFF), value});
  }
  return cells;
}

std::vector<std::pair<int, std::string>> Simulator::stations() const {
  std::vector<std::pair<int, std::string>> found;
  std::lock_guard<std::mutex> hold(state_->lock);
  for (int station = 1; station <= MAX_STATION; ++station) {
    if (state_->stations[station].used) found.emplace_back(station, state_->stations[station].address);
  }
  return found;
}

void Simulator::setRandomSeed(uint32_t seed) {
  std::lock_guard<std::mutex> hold(state_->lock);
  state_->random.seed(seed);
}

std::vector<LogEntry> Simulator::log() const {
  std::lock_guard<std::mutex> hold(state_->lock);
  return state_->log;
}

std::vector<std::string> Simulator::requestsReceived(int station) const {
  std::vector<std::string> frames;
  std::lock_guard<std::mutex> hold(state_->lock);
  for (const LogEntry& entry : state_->log) {
    if (entry.station == station && entry.received && !entry.frame.empty() && entry.frame[0] == '[') {
      frames.push_back(entry.frame);
    }
  }
  return frames;
}

void Simulator::clearLog() {
  std::lock_guard<std::mutex> hold(state_->lock);
  state_->log.clear();
}

void Simulator::setLogSink(std::function<void(const LogEntry&)> sink) {
  std::lock_guard<std::mutex> hold(state_->lock);
  state_->sink = std::move(sink);
}

void Simulator::setWireSink(std::function<void(const WireEvent&)> sink) {
  std::lock_guard<std::mutex> hold(state_->lock);
  state_->wireSink = std::move(sink);
}

int Simulator::connectionsAccepted(int station) const {
  std::lock_guard<std::mutex> hold(state_->lock);
  return validStation(station) ? state_->stations[station].accepted : 0;
}

int Simulator::connectionsOpen(int station) const {
  std::lock_guard<std::mutex> hold(state_->lock);
  return validStation(station) ? state_->stations[station].open : 0;
}

bool parseIpv4(const std::string& text, uint32_t& address) {
  uint32_t value = 0;
  size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= text.size() || text[pos] != '.') return false;
      ++pos;
    }
    size_t start = pos;
    unsigned number = 0;
    while (pos < text.size() && pos - start < 3 && text[pos] >= '0' && text[pos] <= '9') {
      number = number * 10 + static_cast<unsigned>(text[pos++] - '0');
    }
    if (pos == start || number > 255) return false;
    value = (value << 8) | number;
  }
  if (pos != text.size()) return false;
  address = value;
  return true;
}

std::string formatIpv4(uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

}  // namespace campsim
