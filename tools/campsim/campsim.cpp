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
  int requests = 0;     // requests received, for Behaviour::onlyRequest
  std::mt19937 random;  // this station's draws: probability, Delay's jitter
  int accepted = 0;
  int open = 0;
};

struct Connection {
  int station = 0;
  int number = 0;    // the station's count of connections accepted, this one included
  std::string peer;  // "A.B.C.D:PORT" of the driver's end, for SimEvents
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
  int request = 0;            // the station's count of requests, this one included
  Fault fault = Fault::None;  // the fault that applies to this reply
  // Each fault or address rule that changed what is sent, and how, in
  // words: a FaultActed SimEvent each.
  std::vector<std::pair<Fault, std::string>> acted;
  Behaviour behaviour;
  int delayMs = 0;  // Delay: this request's wait, jitter drawn
  std::string reply;
  std::vector<std::string> stale;  // StaleReplies: sent with the reply, in one send
};

// Each station's generator from one seed: the same seed gives every
// station the same draws run after run, yet not the same as each other.
void seedStation(std::mt19937& random, uint32_t seed, int station) {
  std::seed_seq mixed{seed, static_cast<uint32_t>(station)};
  random.seed(mixed);
}

bool validStation(int station) { return station >= 1 && station <= MAX_STATION; }

// Memory key: station, memory type index, 24-bit element; the map's order
// is the order memory() promises.
uint64_t memoryKey(int station, int typeIndex, int32_t element) {
  return (static_cast<uint64_t>(station) << 32) | (static_cast<uint64_t>(typeIndex) << 24) |
         static_cast<uint32_t>(element);
}

}  // namespace

using Observers = std::vector<std::pair<int, std::function<void(const SimEvent&)>>>;

struct Simulator::State {
  mutable std::mutex lock;  // guards everything down to `connections`
  Station stations[MAX_STATION + 1];
  std::map<uint64_t, uint16_t> memory;
  std::vector<LogEntry> log;
  std::function<void(const LogEntry&)> sink;
  // Replaced whole when one is added or removed, so that emit() can call
  // them from a copy of the pointer.
  std::shared_ptr<const Observers> observers = std::make_shared<Observers>();
  int lastObserver = 0;
  std::function<void(const WireEvent&)> wireSink;
  std::function<void(const ServedRequest&)> servedSink;
  std::string lastError;
  std::list<std::unique_ptr<Connection>> connections;
  bool running = false;

  std::mutex sinkLock;  // one sink or observer call at a time; taken before `lock`
  std::mutex waitLock;  // with `wake`: pauses that stop() cuts short
  std::condition_variable wake;
  std::atomic<bool> stopping{false};
  std::thread server;

  State() {
    uint32_t seed = std::random_device{}();
    for (int station = 0; station <= MAX_STATION; ++station) seedStation(stations[station].random, seed, station);
  }

  // Waits ms milliseconds; false when stop() came first.
  bool pause(int ms) {
    std::unique_lock<std::mutex> hold(waitLock);
    return !wake.wait_for(hold, std::chrono::milliseconds(ms), [this] { return stopping.load(); });
  }

  // The one point every SimEvent passes: frames go into the log, then to
  // the log sink, then each observer hears of it. sinkLock is held from
  // before the observers are looked up, so an observer removed is called no
  // more once removeObserver has returned.
  void emit(const SimEvent& event) {
    std::lock_guard<std::mutex> calls(sinkLock);
    bool frame = event.kind == SimEvent::Kind::Received || event.kind == SimEvent::Kind::Sent;
    LogEntry entry{event.station, event.kind == SimEvent::Kind::Received, event.frame};
    std::function<void(const LogEntry&)> tell;
    std::shared_ptr<const Observers> hearing;
    {
      std::lock_guard<std::mutex> hold(lock);
      if (frame) log.push_back(entry);
      tell = sink;
      hearing = observers;
    }
    if (frame && tell) tell(entry);
    for (const auto& observer : *hearing) observer.second(event);
  }

  SimEvent eventOn(const Connection& connection, SimEvent::Kind kind, int request = 0) const {
    SimEvent event{kind, connection.station, connection.peer, connection.number, request, {}, Fault::None, {}, false};
    return event;
  }

  void record(const Connection& connection, bool received, const std::string& frame, int request) {
    SimEvent event = eventOn(connection, received ? SimEvent::Kind::Received : SimEvent::Kind::Sent, request);
    event.frame = frame;
    emit(event);
  }

  void faultActed(const Connection& connection, int request, Fault fault, const std::string& note) {
    SimEvent event = eventOn(connection, SimEvent::Kind::FaultActed, request);
    event.fault = fault;
    event.note = note;
    emit(event);
  }

  void wire(const Connection& connection, WireEvent::Kind kind, const char* bytes = nullptr, size_t size = 0,
            bool byPeer = false) {
    std::function<void(const WireEvent&)> tell;
    {
      std::lock_guard<std::mutex> hold(lock);
      tell = wireSink;
    }
    if (!tell) return;
    WireEvent event{kind,
                    connection.station,
                    connection.stationAddress,
                    connection.peerAddress,
                    connection.peerPort,
                    std::string(bytes != nullptr ? bytes : "", size),
                    byPeer};
    tell(event);
  }

  // Tells the served sink about one request, its time taken now.
  void served(int station, const Plan& plan, std::chrono::steady_clock::time_point begun) {
    std::function<void(const ServedRequest&)> tell;
    {
      std::lock_guard<std::mutex> hold(lock);
      tell = servedSink;
    }
    if (!tell) return;
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun).count();
    // Position 3 of a reply is its status.
    bool error = plan.reply.size() > 3 && plan.reply[3] == '1';
    tell(ServedRequest{station, plan.fault, error, ms});
  }

  // Sends every byte; the WireEvent follows a send that went through.
  bool sendAll(const Connection& connection, const char* data, size_t size) {
    if (!simSendAll(connection.socket, data, size)) return false;
    wire(connection, WireEvent::Kind::Sent, data, size);
    return true;
  }

  // Whether the station's fault applies to its count-th event (request, or
  // accept for Unsolicited). Call under the lock.
  static bool applies(Station& slot, int count) {
    const Behaviour& behaviour = slot.behaviour;
    if (behaviour.onlyRequest != 0 && count != behaviour.onlyRequest) return false;
    if (behaviour.probability >= 1.0) return true;
    return std::uniform_real_distribution<double>(0.0, 1.0)(slot.random) < behaviour.probability;
  }

  std::string readReply(int station, const SimRequest& request, const Plan& plan) const;
  std::string writeReply(int station, const SimRequest& request, const Plan& plan);
  void replyCarriedOut(int station, SimRequest& request, Plan& plan);

  Plan answer(int station, const std::string& frame, bool stalled);
  static void noteFault(Plan& plan, const SimRequest& request, bool refused);
  static const AddressRule* ruleFor(const Behaviour& behaviour, const SimRequest& request);
  bool deliver(Connection& connection, const Plan& plan, bool& stalled);
  void serveConnection(Connection* connection);
  void chatter(Connection& connection, std::chrono::steady_clock::time_point& last);
  void acceptOn(int station);
  void serve();
  void reapFinished(bool all);
};

// The reply to a read, as the plan's fault shapes it: GroupCount's number
// of groups (the words past those asked for 0000), WrongType's type. Call
// under the lock.
std::string Simulator::State::readReply(int station, const SimRequest& request, const Plan& plan) const {
  int typeIndex = memoryTypeIndex(request.memoryType);
  int groups = plan.fault == Fault::GroupCount ? plan.behaviour.groupCount : request.count;
  std::vector<std::string> words;
  for (int i = 0; i < groups; ++i) {
    unsigned value = 0;
    if (i < request.count) {
      auto found = memory.find(memoryKey(station, typeIndex, request.element + i));
      if (found != memory.end()) value = found->second;
    }
    words.push_back(hex4(value));
  }
  const char* type = plan.fault == Fault::WrongType ? SIM_TYPE_WRITE_REPLY : SIM_TYPE_READ_REPLY;
  return buildReply(type, '0', request.echo, words);
}

// Carries out a write and returns its reply, WrongEcho's count and
// WrongType's type included. Call under the lock.
std::string Simulator::State::writeReply(int station, const SimRequest& request, const Plan& plan) {
  int typeIndex = memoryTypeIndex(request.memoryType);
  for (int i = 0; i < request.count; ++i) {
    memory[memoryKey(station, typeIndex, request.element + i)] = request.words[static_cast<size_t>(i)];
  }
  int echoed = request.count + (plan.fault == Fault::WrongEcho ? plan.behaviour.echoDelta : 0);
  const char* type = plan.fault == Fault::WrongType ? SIM_TYPE_READ_REPLY : SIM_TYPE_WRITE_REPLY;
  return buildReply(type, '0', request.echo, {hex4(static_cast<unsigned>(echoed))});
}

// The reply to a request carried out, with what BadGroup and StaleReplies
// add to it. Call under the lock.
void Simulator::State::replyCarriedOut(int station, SimRequest& request, Plan& plan) {
  const Behaviour& behaviour = plan.behaviour;
  const std::string echo = request.echo;
  if (plan.fault == Fault::MisEcho) request.echo = shiftedEcho(echo, behaviour.misechoDelta);
  plan.reply = request.op == SimOp::Read ? readReply(station, request, plan) : writeReply(station, request, plan);
  // n at 13-14: a reply with no data group has nothing to replace.
  if (plan.fault == Fault::BadGroup && plan.reply.substr(13, 2) != "00") {
    std::string text = (behaviour.badGroup + "    ").substr(0, 4);
    plan.reply = withChecksum(plan.reply.replace(15, 4, text));
  }
  if (plan.fault == Fault::StaleReplies) {
    // As the reply looks, for the next element, every data word 0xBEEF.
    std::vector<std::string> beef((plan.reply.size() - 20) / 4, "BEEF");
    std::string stale = buildReply(plan.reply.substr(1, 2).c_str(), '0', shiftedEcho(echo, 1), beef);
    plan.stale.assign(static_cast<size_t>(behaviour.staleCount < 0 ? 0 : behaviour.staleCount), stale);
  }
}

Plan Simulator::State::answer(int station, const std::string& frame, bool stalled) {
  std::lock_guard<std::mutex> hold(lock);
  Station& slot = stations[station];
  Plan plan;
  plan.request = ++slot.requests;
  // A stalled connection takes requests in and does nothing with them.
  if (stalled) {
    plan.fault = Fault::NoReply;
    plan.acted.emplace_back(Fault::StallMidReply, "not answered: the connection stalled on an earlier reply");
    return plan;
  }
  plan.behaviour = slot.behaviour;
  const Behaviour& behaviour = plan.behaviour;
  if (behaviour.fault != Fault::Unsolicited && applies(slot, slot.requests)) plan.fault = behaviour.fault;
  if (plan.fault == Fault::Delay) {
    plan.delayMs = behaviour.delayMs;
    if (behaviour.delayMaxMs > behaviour.delayMs) {
      plan.delayMs = std::uniform_int_distribution<int>(behaviour.delayMs, behaviour.delayMaxMs)(slot.random);
    }
  }
  SimRequest request;
  const char* refusal = decodeRequest(frame, request);
  const AddressRule* rule = refusal == nullptr ? ruleFor(behaviour, request) : nullptr;
  // A request lost or refused by the station's own fault never meets the rule.
  bool ruleActs = rule != nullptr && plan.fault != Fault::NoReply && plan.fault != Fault::CloseOnRequest &&
                  plan.fault != Fault::ErrorReply;
  if (ruleActs) {
    char type[2] = {request.memoryType, '\0'};
    plan.acted.emplace_back(rule->writesOnly ? Fault::ReadOnly : Fault::ErrorReply,
                            "error reply, code " + rule->errorCode + ": " + (rule->writesOnly ? "write to " : "") +
                                type + std::to_string(request.element) + " lies in " +
                                (rule->writesOnly ? "read-only " : "the error range ") + ruleRange(*rule));
  }
  noteFault(plan, request, refusal != nullptr || ruleActs);
  // Lost on the way in: the module never carries the request out.
  if (plan.fault == Fault::NoReply || plan.fault == Fault::CloseOnRequest) return plan;
  if (plan.fault == Fault::ErrorReply || refusal != nullptr || ruleActs) {
    const std::string code = plan.fault == Fault::ErrorReply ? behaviour.errorCode
                             : refusal != nullptr            ? std::string(refusal)
                                                             : rule->errorCode;
    plan.reply = buildErrorReply(errorReplyType(refusal, request.op), request.echo, code);
  } else {
    replyCarriedOut(station, request, plan);
  }
  if (behaviour.echoless || (behaviour.echolessWrites && request.op == SimOp::Write)) {
    plan.reply = echolessReply(plan.reply);
    for (std::string& stale : plan.stale) stale = echolessReply(stale);
  }
  if (plan.fault == Fault::BadChecksum) {
    plan.reply.replace(plan.reply.size() - 5, 4, hex4(frameChecksum(plan.reply) + 1u));
  }
  return plan;
}

// Whether the plan's fault changes what this request gets, and how, in
// words for the FaultActed event. The faults that reshape a reply carried
// out leave a refused request's error reply alone; a write reply has no
// groups to add or spoil, a read reply no count to misstate.
void Simulator::State::noteFault(Plan& plan, const SimRequest& request, bool refused) {
  const Behaviour& b = plan.behaviour;
  bool read = request.op == SimOp::Read;
  bool write = request.op == SimOp::Write;
  std::string note;
  switch (plan.fault) {
    case Fault::None:
    case Fault::Unsolicited:
    case Fault::ReadOnly:  // not a station's fault: an AddressRule's
      break;
    case Fault::NoReply:
      note = "not answered";
      break;
    case Fault::Delay:
      note = "reply held " + std::to_string(plan.delayMs) + " ms";
      break;
    case Fault::BadChecksum:
      note = "reply checksum one too high";
      break;
    case Fault::ErrorReply:
      note = "error reply, code " + b.errorCode;
      break;
    case Fault::WrongEcho:
      if (write && !refused) note = "write reply count off by " + std::to_string(b.echoDelta);
      break;
    case Fault::Split:
      note = "reply sent in " + std::to_string(b.pieces) + " pieces " + std::to_string(b.pauseMs) + " ms apart";
      break;
    case Fault::CloseOnRequest:
      note = "connection closed on the request, not carried out";
      break;
    case Fault::CloseMidReply:
      note = "first " + std::to_string(b.closeAfterBytes) + " characters of the reply sent, then closed";
      break;
    case Fault::StallMidReply:
      note = "first " + std::to_string(b.stallAfterBytes) + " characters of the reply sent, then nothing more";
      break;
    case Fault::StaleReplies:
      if (!refused)
        note =
            std::to_string(b.staleCount) + " stale repl" + (b.staleCount == 1 ? "y" : "ies") + " sent after the reply";
      break;
    case Fault::MisEcho:
      if (!refused)
        note =
            "reply echoes the element " + std::string(b.misechoDelta > 0 ? "+" : "") + std::to_string(b.misechoDelta);
      break;
    case Fault::WrongType:
      if (!refused) note = std::string("reply of message type ") + (read ? "07" : "05");
      break;
    case Fault::GroupCount:
      if (read && !refused) note = "read reply with " + std::to_string(b.groupCount) + " data groups";
      break;
    case Fault::BadGroup:
      if (!refused && (write || request.count > 0)) note = "first data group \"" + b.badGroup + "\"";
      break;
  }
  if (!note.empty()) plan.acted.emplace_back(plan.fault, note);
}

// The first rule whose range holds a word of the request (the element
// itself for a read of no words), of the request's kind.
const AddressRule* Simulator::State::ruleFor(const Behaviour& behaviour, const SimRequest& request) {
  int64_t first = request.element;
  int64_t last = first + (request.count > 0 ? request.count - 1 : 0);
  for (const AddressRule& rule : behaviour.rules) {
    if (rule.writesOnly && request.op != SimOp::Write) continue;
    if (rule.memoryType != 0 && rule.memoryType != request.memoryType) continue;
    if (last >= rule.first && first <= rule.last) return &rule;
  }
  return nullptr;
}

// Sends what the plan says. False when the connection is to be closed.
bool Simulator::State::deliver(Connection& connection, const Plan& plan, bool& stalled) {
  const std::string& reply = plan.reply;
  const Behaviour& behaviour = plan.behaviour;
  auto sendPart = [&](size_t from, size_t length) { return sendAll(connection, reply.data() + from, length); };
  auto firstPart = [&](int bytes) { return reply.substr(0, static_cast<size_t>(bytes < 0 ? 0 : bytes)); };
  const bool replies = plan.fault != Fault::NoReply && plan.fault != Fault::CloseOnRequest;
  if (replies && behaviour.serviceMs > 0 && !pause(behaviour.serviceMs)) return false;
  switch (plan.fault) {
    case Fault::NoReply:
      return true;
    case Fault::CloseOnRequest:
      return false;
    case Fault::Delay:
      // The connection's one thread waits: what arrives meanwhile queues up
      // and is served after this reply, in order.
      if (!pause(plan.delayMs)) return false;
      break;
    case Fault::Split: {
      size_t pieces = static_cast<size_t>(behaviour.pieces < 1 ? 1 : behaviour.pieces);
      if (pieces > reply.size()) pieces = reply.size();
      record(connection, false, reply, plan.request);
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
      record(connection, false, part, plan.request);
      sendAll(connection, part.data(), part.size());
      return false;
    }
    case Fault::StallMidReply: {
      std::string part = firstPart(behaviour.stallAfterBytes);
      record(connection, false, part, plan.request);
      stalled = true;
      return sendAll(connection, part.data(), part.size());
    }
    default:
      break;
  }
  // Logged before it is sent: a client that has the reply finds it in the log.
  record(connection, false, reply, plan.request);
  if (plan.stale.empty()) return sendPart(0, reply.size());
  // The stale replies go in the same send, so they share the reply's segment.
  std::string all = reply;
  for (const std::string& stale : plan.stale) {
    record(connection, false, stale, plan.request);
    all += stale;
  }
  return sendAll(connection, all.data(), all.size());
}

// Between replies: the frame of a station that talks unasked, when its
// time has come.
void Simulator::State::chatter(Connection& connection, std::chrono::steady_clock::time_point& last) {
  std::string text;
  {
    std::lock_guard<std::mutex> hold(lock);
    const Behaviour& behaviour = stations[connection.station].behaviour;
    if (behaviour.chatterMs <= 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last < std::chrono::milliseconds(behaviour.chatterMs)) return;
    last = now;
    text = behaviour.unsolicitedText;
  }
  record(connection, false, text, 0);
  sendAll(connection, text.data(), text.size());
}

void Simulator::State::serveConnection(Connection* connection) {
  wire(*connection, WireEvent::Kind::Accepted);
  emit(eventOn(*connection, SimEvent::Kind::Opened));
  if (!connection->unsolicited.empty()) {
    faultActed(*connection, 0, Fault::Unsolicited,
               "sent " + std::to_string(connection->unsolicited.size()) + " characters unasked after the accept");
    record(*connection, false, connection->unsolicited, 0);
    sendAll(*connection, connection->unsolicited.data(), connection->unsolicited.size());
  }
  std::string buffer;
  bool stalled = false;
  bool open = true;
  bool peerGone = false;
  char chunk[2048];
  auto lastChatter = std::chrono::steady_clock::now();
  while (open && !stopping) {
    int ready = simWaitReadable(&connection->socket, 1, POLL_MS);
    chatter(*connection, lastChatter);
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
      if (cut == Cut::Junk) {
        record(*connection, true, piece, 0);
        continue;
      }
      // Planned before it is logged, so that the log can give the
      // request's number; the reply is logged before it is sent.
      auto begun = std::chrono::steady_clock::now();
      Plan plan = answer(connection->station, piece, stalled);
      record(*connection, true, piece, plan.request);
      for (const auto& [fault, note] : plan.acted) faultActed(*connection, plan.request, fault, note);
      open = deliver(*connection, plan, stalled);
      served(connection->station, plan, begun);
    }
  }
  simClose(connection->socket);
  wire(*connection, WireEvent::Kind::Closed, nullptr, 0, peerGone);
  SimEvent closed = eventOn(*connection, SimEvent::Kind::Closed);
  closed.byPeer = peerGone;
  emit(closed);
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
  connection->peer = formatIpv4(peerAddress) + ":" + std::to_string(peerPort);
  Connection* started = connection.get();
  {
    std::lock_guard<std::mutex> hold(lock);
    Station& slot = stations[station];
    connection->number = ++slot.accepted;
    ++slot.open;
    // Unsolicited counts connections: onlyRequest N picks the Nth accept.
    if (slot.behaviour.fault == Fault::Unsolicited && applies(slot, slot.accepted)) {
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

Simulator::~Simulator() { stop(); }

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
      state.lastError =
          "cannot listen on " + slot.address + ":" + std::to_string(CAMP_PORT) + " for station " + number + ": " + why;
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
  { std::lock_guard<std::mutex> hold(state.waitLock); }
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
  if (!validStation(station)) return;
  state_->stations[station].behaviour = behaviour;
  if (behaviour.seed != 0) seedStation(state_->stations[station].random, behaviour.seed, station);
}

Behaviour Simulator::behaviour(int station) const {
  std::lock_guard<std::mutex> hold(state_->lock);
  return validStation(station) ? state_->stations[station].behaviour : Behaviour{};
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
  for (int station = 0; station <= MAX_STATION; ++station) seedStation(state_->stations[station].random, seed, station);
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

int Simulator::addObserver(std::function<void(const SimEvent&)> observer) {
  std::lock_guard<std::mutex> hold(state_->lock);
  auto more = std::make_shared<Observers>(*state_->observers);
  more->emplace_back(++state_->lastObserver, std::move(observer));
  state_->observers = std::move(more);
  return state_->lastObserver;
}

void Simulator::removeObserver(int id) {
  {
    std::lock_guard<std::mutex> hold(state_->lock);
    auto fewer = std::make_shared<Observers>();
    for (const auto& observer : *state_->observers) {
      if (observer.first != id) fewer->push_back(observer);
    }
    state_->observers = std::move(fewer);
  }
  // No call of the removed observer is still under way once this returns.
  std::lock_guard<std::mutex> calls(state_->sinkLock);
}

void Simulator::setServedSink(std::function<void(const ServedRequest&)> sink) {
  std::lock_guard<std::mutex> hold(state_->lock);
  state_->servedSink = std::move(sink);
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
