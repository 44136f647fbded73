// The soak run. The stations' faults are drawn by campsim itself (each
// station has one kind of fault and a probability per request); the run
// counts what was injected from campsim's frame log as it happens, since a
// fault is visible there: a request that got no reply, a reply cut short, a
// reply whose checksum, status or echo is off, a reply sent in pieces, a
// reply sent later than the reply time-out after its request was taken up.
//
// With two links of one station open at once (the old one still working
// through its queue after a reconnect) the log's requests and replies
// interleave, and a late reply may be counted on the wrong one: the counts
// are figures, not checks.

#include "soak_run.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <vector>

#include "camp/exchange.h"
#include "campsim/campsim.h"
#include "support/campsim_stations.h"
#include "support/memory_model.h"
#include "tamvex.h"

namespace soak {

namespace {

using campsim::Behaviour;
using campsim::Fault;

constexpr int STATIONS = 90;
constexpr int TIMEOUT_UNITS = 10;  // replyTimeout 10: 100 ms
constexpr int MARGIN_MS = 500;     // room for a slow host on top of the time-outs
// The stated bound of one command, in reply time-outs (the driver's own
// constant); a bit write is two commands.
constexpr int BOUND_TIMEOUTS = CAMP_CALL_BOUND_TIMEOUTS;
constexpr int CANARY_WORDS = 4;
constexpr uint16_t CANARY = 0xDEAD;
constexpr uint16_t UNREAD = 0xC3C3;  // the host's words before a block read
constexpr uint16_t HEAD = 0xBEEF;    // a ValueCell's head: never touched
constexpr int LOG_ROUNDS = 256;      // campsim's frame log is emptied this often (operations)

// The words the run reads and writes; all of them hold a value of their own
// from the start, so that a reply taken for another element's shows.
constexpr int32_t LAST_ELEMENT = 849;    // elements below 600, blocks of up to 250
constexpr int32_t FIRST_HIGH_V = 65400;  // V past 65535 through its extended code
constexpr int32_t LAST_HIGH_V = 65400 + 299 + 250;

// What each station does wrong, and how often. The stations are handed out
// in this order, 1 to 90. Delays are at the reply time-out of 100 ms (both
// multiplied by the time scale).
struct StationFault {
  const char* kind;
  Fault fault;
  int parameter;       // Split: pieces; CloseMidReply: closeAfterBytes; StallMidReply: stallAfterBytes;
                       // Delay: the shortest delay, ms
  int delayMaxMs;      // Delay: the longest; each is drawn between the two when above parameter
  double probability;  // per request
  bool echoless;       // replies carry nothing of their request
  int stations;
};

// clang-format off
constexpr StationFault PLAN[] = {
    {"none",                        Fault::None,           0,   0,   0.0,   false, 12},
    {"none, no echo",               Fault::None,           0,   0,   0.0,   true,   4},
    // The link stays usable.
    {"bad checksum",                Fault::BadChecksum,    0,   0,   0.05,  false,  6},
    {"error reply",                 Fault::ErrorReply,     0,   0,   0.05,  false,  4},
    {"error reply, no echo",        Fault::ErrorReply,     0,   0,   0.05,  true,   2},
    {"wrong echo",                  Fault::WrongEcho,      0,   0,   0.10,  false,  6},  // write replies only
    {"split in two",                Fault::Split,          2,   0,   1.0,   false,  2},  // every reply
    {"split in three",              Fault::Split,          3,   0,   1.0,   false,  2},
    // Requests silently dropped: the next attempt is answered.
    {"drops 3%",                    Fault::NoReply,        0,   0,   0.03,  false,  4},
    {"drops 10%",                   Fault::NoReply,        0,   0,   0.10,  false,  2},
    {"drops 10%, no echo",          Fault::NoReply,        0,   0,   0.10,  true,   4},
    // Late replies: every one just over the time-out, every one jittered
    // around it, now and then, now and then past the call's six attempts.
    {"late 110 ms",                 Fault::Delay,        110,   0,   1.0,   false,  2},
    {"late 110 ms, no echo",        Fault::Delay,        110,   0,   1.0,   true,   2},
    {"late 50-250 ms",              Fault::Delay,         50, 250,   1.0,   false,  2},
    {"late 50-250 ms, no echo",     Fault::Delay,         50, 250,   1.0,   true,   2},
    {"late 300 ms 5%",              Fault::Delay,        300,   0,   0.05,  false,  3},
    {"late 300 ms 5%, no echo",     Fault::Delay,        300,   0,   0.05,  true,   3},
    {"late 700 ms 2%",              Fault::Delay,        700,   0,   0.02,  false,  2},
    {"late 700 ms 2%, no echo",     Fault::Delay,        700,   0,   0.02,  true,   2},
    // The link is lost: the call fails and the host reconnects.
    {"close on request",            Fault::CloseOnRequest, 0,   0,   0.02,  false,  6},
    {"close in header",             Fault::CloseMidReply, 10,   0,   0.02,  false,  6},
    {"close after header",          Fault::CloseMidReply, 17,   0,   0.02,  false,  4},
    {"close after header, no echo", Fault::CloseMidReply, 17,   0,   0.02,  true,   2},
    {"stall",                       Fault::StallMidReply,  8,   0,   0.005, false,  6},
};
// clang-format on
constexpr int PLAN_KINDS = sizeof PLAN / sizeof PLAN[0];

constexpr int planned() {
  int total = 0;
  for (const StationFault& entry : PLAN) total += entry.stations;
  return total;
}
static_assert(planned() == STATIONS, "every station has one plan entry");

int planIndexOf(int station) {
  int first = 1;
  for (int i = 0; i < PLAN_KINDS; ++i) {
    if (station < first + PLAN[i].stations) return i;
    first += PLAN[i].stations;
  }
  return 0;
}

const StationFault& planOf(int station) { return PLAN[planIndexOf(station)]; }

Behaviour behaviourOf(const StationFault& plan, int scale) {
  Behaviour behaviour;
  behaviour.fault = plan.fault;
  behaviour.probability = plan.probability;
  behaviour.echoless = plan.echoless;
  behaviour.errorCode = "00AB";
  behaviour.pieces = plan.parameter;
  behaviour.pauseMs = 5;
  behaviour.closeAfterBytes = plan.parameter;
  behaviour.stallAfterBytes = plan.parameter;
  behaviour.delayMs = plan.parameter * scale;
  behaviour.delayMaxMs = plan.delayMaxMs * scale;
  return behaviour;
}

// A word's value before anyone writes it: scattered, so that neighbours differ.
uint16_t initialWord(uint64_t word) {
  uint64_t x = (word + 1) * 0x9E3779B97F4A7C15ull;
  x ^= x >> 29;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 32;
  return static_cast<uint16_t>(x);
}

constexpr char LETTERS[] = {'1', '2', '3', '4', 'C', 'V', 'X', 'Y'};

bool inRange(char letter, int32_t element) {
  if (element >= 0 && element <= LAST_ELEMENT) return true;
  return letter == 'V' && element >= FIRST_HIGH_V && element <= LAST_HIGH_V;
}

void fillMemory(campsim::Simulator& sim) {
  for (int station = 1; station <= STATIONS; ++station) {
    for (char letter : LETTERS) {
      for (int32_t element = 0; element <= LAST_ELEMENT; ++element) {
        sim.setWord(station, letter, element, initialWord(MemoryModel::word(station, letter, element)));
      }
      if (letter != 'V') continue;
      for (int32_t element = FIRST_HIGH_V; element <= LAST_HIGH_V; ++element) {
        sim.setWord(station, letter, element, initialWord(MemoryModel::word(station, letter, element)));
      }
    }
  }
}

// width hex digits at pos, or -1.
long hexAt(const std::string& text, size_t pos, size_t width) {
  if (pos + width > text.size()) return -1;
  long value = 0;
  for (size_t i = 0; i < width; ++i) {
    const char c = text[pos + i];
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

bool wholeFrame(const std::string& frame) {
  const long groups = hexAt(frame, 13, 2);
  return groups >= 0 && frame.size() == 20 + 4 * static_cast<size_t>(groups);
}

// Counts the faults campsim injects, from its frame log as it is written.
class FaultCounter {
 public:
  explicit FaultCounter(long long timeoutMs) : timeoutMs_(timeoutMs) {}

  void onEntry(const campsim::LogEntry& entry) {
    if (entry.station < 1 || entry.station > STATIONS) return;
    const long long now = monotonicNs() / 1000000;
    const std::lock_guard<std::mutex> hold(lock_);
    Traffic& traffic = traffic_[entry.station];
    const StationFault& plan = planOf(entry.station);
    const std::string& frame = entry.frame;
    if (entry.received) {
      if (frame.empty() || frame[0] != '[') return;  // bytes between frames
      ++requests_;
      // The request before this one was never answered.
      if (traffic.awaiting && losesRequests(plan.fault)) count(plan);
      traffic.awaiting = true;
      traffic.takenUpMs = now;  // campsim logs a request as it takes it up
      traffic.lastWasWrite = frame.compare(1, 4, "0601") == 0;
      traffic.lastWriteWords = hexAt(frame, 13, 2);
      return;
    }
    if (!traffic.awaiting) return;
    traffic.awaiting = false;
    switch (plan.fault) {
      case Fault::BadChecksum:
        if (wholeFrame(frame) && hexAt(frame, frame.size() - 5, 4) != campsim::frameChecksum(frame)) count(plan);
        break;
      case Fault::ErrorReply:
        if (frame.size() > 3 && frame[3] != '0') count(plan);
        break;
      case Fault::WrongEcho:
        if (traffic.lastWasWrite && hexAt(frame, 15, 4) != traffic.lastWriteWords) count(plan);
        break;
      case Fault::CloseMidReply:
      case Fault::StallMidReply:
        if (!wholeFrame(frame)) count(plan);
        break;
      case Fault::Split:
        count(plan);
        break;
      case Fault::Delay:
        if (now - traffic.takenUpMs > timeoutMs_) count(plan);  // later than the driver waits for it
        break;
      default:
        break;
    }
  }

  // Requests still unanswered at the end of the run.
  void finish(Figures& figures) {
    const std::lock_guard<std::mutex> hold(lock_);
    for (int station = 1; station <= STATIONS; ++station) {
      const StationFault& plan = planOf(station);
      if (traffic_[station].awaiting && losesRequests(plan.fault)) count(plan);
      traffic_[station].awaiting = false;
    }
    figures.requests = requests_;
    figures.faultsInjected = total_;
    figures.faultsByKind = byKind_;
  }

 private:
  struct Traffic {
    bool awaiting = false;  // a request has come and its reply has not gone out
    long long takenUpMs = 0;
    bool lastWasWrite = false;
    long lastWriteWords = 0;
  };

  static bool losesRequests(Fault fault) { return fault == Fault::NoReply || fault == Fault::CloseOnRequest; }
  void count(const StationFault& plan) {
    ++total_;
    ++byKind_[plan.kind];
  }

  const long long timeoutMs_;
  std::mutex lock_;
  Traffic traffic_[STATIONS + 1];
  long requests_ = 0;
  long total_ = 0;
  std::map<std::string, long> byKind_;
};

// The module ends of each station's links, from campsim's wire events (a
// link is known by the driver's port): which are open, which have closed
// since last asked, and when the first request of a watched call came in on
// a link other than the ones given up.
class LinkWatch {
 public:
  void onEvent(const campsim::WireEvent& event) {
    if (event.station < 1 || event.station > STATIONS) return;
    const std::lock_guard<std::mutex> hold(lock_);
    Links& links = links_[event.station];
    const int port = event.peerPort;
    switch (event.kind) {
      case campsim::WireEvent::Kind::Accepted:
        links.open.insert(port);
        break;
      case campsim::WireEvent::Kind::Closed:
        links.open.erase(port);
        closed_.emplace_back(event.station, port);
        break;
      case campsim::WireEvent::Kind::Received:
        if (links.watching && links.firstRequestNs < 0 && links.givenUp.count(port) == 0) {
          links.firstRequestNs = monotonicNs();
        }
        break;
      default:
        break;
    }
  }

  std::set<int> openOf(int station) {
    const std::lock_guard<std::mutex> hold(lock_);
    return links_[station].open;
  }

  std::vector<std::pair<int, int>> takeClosed() {
    const std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::pair<int, int>> closed;
    closed.swap(closed_);
    return closed;
  }

  // Watches the station's next request on a link not in givenUp.
  void watch(int station, const std::set<int>& givenUp) {
    const std::lock_guard<std::mutex> hold(lock_);
    Links& links = links_[station];
    links.watching = true;
    links.givenUp = givenUp;
    links.firstRequestNs = -1;
  }

  // Milliseconds from startNs to that request's arrival; -1 when none came.
  long long stopWatching(int station, int64_t startNs) {
    const std::lock_guard<std::mutex> hold(lock_);
    Links& links = links_[station];
    links.watching = false;
    return links.firstRequestNs < 0 ? -1 : (links.firstRequestNs - startNs) / 1000000;
  }

 private:
  struct Links {
    std::set<int> open;
    bool watching = false;
    std::set<int> givenUp;
    int64_t firstRequestNs = -1;
  };

  std::mutex lock_;
  Links links_[STATIONS + 1];
  std::vector<std::pair<int, int>> closed_;
};

// The driver's messages by kind, and those no fault here can cause.
struct KnownMessage {
  int32_t level;
  const char* text;  // the message, or its fixed beginning
  bool prefix;
};

const KnownMessage KNOWN_MESSAGES[] = {
    {32, "OrxTIP: No response from PLC (Select Failed)", false},
    {8, "OrxTIP: Fail to send", false},
    {32, "OrxTIP: Fail to recv, rc=0", false},
    {32, "OrxTIP: Fail to recv, rc=-1", false},
    {32, "OrxTIP: Got Illegal BCC", false},
    {32, "OrxTIP: Got Err code 00AB, adr=", true},
    {32, "OrxTIP: Write error code 00AB, adr=", true},
    {32, "OrxTIP: Write not completed, ", true},
    {32, "OrxTIP: Reply incomplete, ", true},
    // Late replies and dropped requests.
    {32, "OrxTIP: Reply to an earlier request thrown away, echo ", true},
    {32, "OrxTIP: Reply to no request thrown away, echo ", true},
    {32, "OrxTIP: Thrown away: ", true},
    {32, "OrxTIP: Connect to PLC ", true},
};

class MessageTally {
 public:
  MessageTally() { tamvexSetSink(&MessageTally::sink, this); }
  ~MessageTally() { tamvexSetSink(nullptr, nullptr); }
  MessageTally(const MessageTally&) = delete;
  MessageTally& operator=(const MessageTally&) = delete;

  void into(Figures& figures) {
    const std::lock_guard<std::mutex> hold(lock_);
    figures.messages = byKind_;
    figures.unexpectedMessages = unexpected_;
  }

 private:
  static void sink(int32_t level, const char* text, void* context) {
    auto* self = static_cast<MessageTally*>(context);
    const std::lock_guard<std::mutex> hold(self->lock_);
    for (const KnownMessage& known : KNOWN_MESSAGES) {
      const size_t length = std::strlen(known.text);
      const bool matches =
          known.prefix ? std::strncmp(text, known.text, length) == 0 : std::strcmp(text, known.text) == 0;
      if (matches && level == known.level) {
        ++self->byKind_[known.prefix ? std::string(known.text) + "..." : known.text];
        return;
      }
    }
    ++self->unexpected_;
    ++self->byKind_["unexpected: " + std::to_string(level) + " " + text];
  }

  std::mutex lock_;
  std::map<std::string, long> byKind_;
  long unexpected_ = 0;
};

enum Operation { READ_WORDS, READ_BIT, WRITE_WORDS, WRITE_BIT };
const char* const OPERATION_NAMES[] = {"block read", "bit read", "block write", "bit write"};
// Out of 100: block reads, bit reads, block writes, bit writes.
constexpr int MIX[] = {35, 20, 25, 20};

constexpr char OTHER_LETTERS[] = {'1', '2', '3', '4', 'C', 'X', 'Y'};

void tally(Calls& calls, int32_t result, long long ms, bool isRead) {
  ++calls.calls;
  if (result >= DRV_OK && result <= DRV_FAIL) ++calls.results[result];
  if (isRead) {
    ++calls.reads;
    if (result == DRV_OK) ++calls.readsOk;
  }
  calls.slowestMs = std::max(calls.slowestMs, ms);
  if (calls.boundMs > 0 && ms > calls.boundMs) ++calls.slowCalls;
}

struct Runner {
  const Config& config;
  Figures& figures;
  campsim::Simulator& sim;
  DriverInstance& driver;
  LinkWatch& links;
  MemoryModel& model;
  std::mt19937 random;
  Calls byOperation[4];
  Calls byStation[PLAN_KINDS];
  std::map<int, std::set<int>> givenUp;  // stations whose next call is the first on a link made anew

  uint32_t draw(uint32_t below) { return static_cast<uint32_t>(random() % below); }

  Operation pickOperation() {
    int roll = static_cast<int>(draw(100));
    for (int i = 0; i < 4; ++i) {
      if (roll < MIX[i]) return static_cast<Operation>(i);
      roll -= MIX[i];
    }
    return READ_WORDS;
  }

  long long timeoutMs() const { return 10LL * TIMEOUT_UNITS * config.timeScale; }

  void setBounds() {
    for (int kind = 0; kind < 4; ++kind) {
      const int commands = kind == WRITE_BIT ? 2 : 1;  // a bit write is a read and a write
      byOperation[kind].boundMs = commands * BOUND_TIMEOUTS * timeoutMs() + MARGIN_MS * config.timeScale;
    }
  }

  // What the links given up have finished doing.
  void noteClosedLinks() {
    for (const auto& [station, port] : links.takeClosed()) model.closed(station, port);
  }

  // A word the call read: held against what the memory may hold, and what
  // it may hold from now on narrowed to what fits. keep tells which of the
  // possible values fit what was read.
  template <typename Fits>
  void judgeRead(uint64_t word, Fits fits) {
    ++figures.wordsChecked;
    std::set<uint16_t> fitting;
    for (uint16_t value : model.mayHold(word)) {
      if (fits(value)) fitting.insert(value);
    }
    if (fitting.empty()) {
      ++figures.wrongValues;
      return;
    }
    model.found(word, fitting);
  }

  // One call as the host makes it, judged and counted into the figures.
  void operation(long index) {
    noteClosedLinks();
    const Operation kind = pickOperation();
    const int station = 1 + static_cast<int>(draw(STATIONS));
    const char letter = draw(2) == 0 ? 'V' : OTHER_LETTERS[draw(sizeof OTHER_LETTERS)];
    // V reaches past 65535 through its extended code; now and then a block
    // runs across that edge.
    const int32_t element = letter == 'V' && draw(10) == 0 ? FIRST_HIGH_V + static_cast<int32_t>(draw(300))
                                                           : static_cast<int32_t>(draw(600));
    int32_t count = 1;
    int32_t bit = 255;
    if (kind == READ_WORDS) count = 1 + static_cast<int32_t>(draw(250));
    if (kind == WRITE_WORDS) count = 1 + static_cast<int32_t>(draw(20));
    if (kind == READ_BIT || kind == WRITE_BIT) {
      const uint32_t roll = draw(17);
      bit = roll == 16 ? 255 : static_cast<int32_t>(roll);
    }

    // The host's memory: canaries, the payload, canaries. Block reads get
    // count words; everything else a ValueCell, block writes with their
    // further words after its value.
    const int payload = kind == READ_WORDS ? count : 1 + count;
    std::vector<uint16_t> memory(static_cast<size_t>(CANARY_WORDS + payload + CANARY_WORDS), CANARY);
    uint16_t* data = memory.data() + CANARY_WORDS;
    if (kind == READ_WORDS) {
      std::fill(data, data + count, UNREAD);
    } else {
      data[0] = HEAD;
      for (int i = 1; i < payload; ++i) data[i] = static_cast<uint16_t>(random());
    }
    const std::vector<uint16_t> hostBefore = memory;
    const uint64_t first = MemoryModel::word(station, letter, element);
    const std::set<uint16_t> wordBefore = model.mayHold(first);  // a bit write modifies one of these

    const auto fresh = givenUp.find(station);
    if (fresh != givenUp.end()) links.watch(station, fresh->second);
    TransferParams params = makeTransfer(station, letter, element, bit, count, data);
    const TransferParams paramsBefore = params;
    static const int32_t CODES[] = {CMD_READ_WORDS, CMD_READ_BIT, CMD_WRITE_WORDS, CMD_WRITE_BIT};
    const int64_t startNs = monotonicNs();
    const Stopwatch watch;
    const int32_t result = driver.call(CODES[kind], &params);
    const long long ms = watch.elapsedMs();

    ++figures.operations;
    if (result >= DRV_OK && result <= DRV_FAIL) ++figures.results[result];
    const bool isRead = kind == READ_WORDS || kind == READ_BIT;
    tally(byOperation[kind], result, ms, isRead);
    tally(byStation[planIndexOf(station)], result, ms, isRead);
    if (ms > byOperation[kind].boundMs) ++figures.slowCalls;
    if (ms > figures.worstCallMs) {
      figures.worstCallMs = ms;
      figures.worstCall = std::string(OPERATION_NAMES[kind]) + " of station " + std::to_string(station) + ", " +
                          planOf(station).kind + ", result " + std::to_string(result);
    }
    // The first request on a link made anew goes out at once: nothing owed
    // on the old link is waited for, or taken, on the new one.
    if (fresh != givenUp.end()) {
      const long long waited = links.stopWatching(station, startNs);
      ++figures.freshLinkCalls;
      if (waited < 0 || waited > timeoutMs()) ++figures.freshLinkWaits;
      figures.freshLinkWorstMs = std::max(figures.freshLinkWorstMs, waited);
      givenUp.erase(fresh);
    }

    // What the station's memory may hold now, and what the host's may.
    if (result == DRV_OK) model.answered(station);
    std::vector<uint16_t> hostAfter = hostBefore;
    uint16_t* expected = hostAfter.data() + CANARY_WORDS;
    if (kind == READ_WORDS && result == DRV_OK) {
      for (int32_t i = 0; i < count; ++i) {
        const uint16_t got = data[i];
        judgeRead(MemoryModel::word(station, letter, element + i), [got](uint16_t value) { return value == got; });
        expected[i] = data[i];  // judged above
      }
    }
    if (kind == READ_BIT) {
      if (result == DRV_OK) {
        const uint16_t got = data[1];
        judgeRead(first,
                  [got, bit](uint16_t value) { return bit == 255 ? value == got : ((value >> bit) & 1) == got; });
        expected[1] = data[1];  // judged above
      } else {
        // A failed bit read still shifts and masks what value held.
        const uint16_t word = hostBefore[CANARY_WORDS + 1];
        expected[1] = bit == 255 ? word : static_cast<uint16_t>((word >> bit) & 1);
      }
    }
    if (kind == WRITE_WORDS) {
      for (int32_t i = 0; i < count; ++i) {
        const uint64_t word = MemoryModel::word(station, letter, element + i);
        model.wrote(word, {data[1 + i]}, result == DRV_OK);
        if (result != DRV_OK) continue;
        ++figures.wordsChecked;
        if (!model.mayHold(word, sim.word(station, letter, element + i))) ++figures.wrongValues;
      }
    }
    if (kind == WRITE_BIT) {
      const uint16_t value = data[1];
      std::set<uint16_t> written;
      for (uint16_t before : wordBefore) {
        const uint16_t mask = static_cast<uint16_t>(bit == 255 ? 0 : 1u << bit);
        written.insert(bit == 255    ? value
                       : (value & 1) ? static_cast<uint16_t>(before | mask)
                                     : static_cast<uint16_t>(before & ~mask));
      }
      model.wrote(first, written, result == DRV_OK);
      if (result == DRV_OK) {
        ++figures.wordsChecked;
        if (!model.mayHold(first, sim.word(station, letter, element))) ++figures.wrongValues;
      }
    }
    if (memory != hostAfter || std::memcmp(&params, &paramsBefore, sizeof params) != 0) {
      ++figures.damagedBuffers;
    }

    // A host rebuilds the link of a station that did not answer. What went
    // out on the old one may still be carried out.
    if (result == DRV_FAIL) {
      const std::set<int> old = links.openOf(station);
      if (model.abandon(station, old)) ++figures.abandonedInFlight;
      ++figures.reconnects;
      if (driver.reconnect(station) != DRV_OK) {
        ++figures.failedReconnects;
      } else {
        givenUp[station] = old;
      }
    }
    if (config.progress && config.operations >= 10 && (index + 1) % (config.operations / 10) == 0) {
      std::fprintf(stderr, "soak: %ld of %ld operations, %ld reconnects, %ld wrong values, worst call %lld ms\n",
                   index + 1, config.operations, figures.reconnects, figures.wrongValues, figures.worstCallMs);
    }
  }

  // Every word of the stations' memory against what the run's writes may
  // have left there; words outside what the run writes were never asked for.
  void searchMemory() {
    for (const campsim::MemoryCell& cell : sim.memory()) {
      ++figures.wordsSearched;
      const bool asked = inRange(cell.memoryType, cell.element) &&
                         model.mayHold(MemoryModel::word(cell.station, cell.memoryType, cell.element), cell.value);
      if (!asked) ++figures.strayWrites;
    }
  }

  void into(Figures& out) const {
    for (int kind = 0; kind < 4; ++kind) out.byOperation.emplace_back(OPERATION_NAMES[kind], byOperation[kind]);
    for (int i = 0; i < PLAN_KINDS; ++i) out.byStation.emplace_back(PLAN[i].kind, byStation[i]);
  }
};

int mostLinks(const campsim::Simulator& sim) {
  int most = 0;
  for (int station = 1; station <= STATIONS; ++station) most = std::max(most, sim.connectionsOpen(station));
  return most;
}

}  // namespace

bool Figures::passed() const {
  return setupFailure.empty() && wrongValues == 0 && strayWrites == 0 && damagedBuffers == 0 && leakedSockets == 0 &&
         unexpectedMessages == 0 && slowCalls == 0 && freshLinkWaits == 0 && mostLinksPerStation <= 1 && operations > 0;
}

Figures run(const Config& config, const LoopbackGroup& group) {
  Figures figures;
  const Stopwatch total;
  // Both outlive the simulator that calls them.
  FaultCounter counter(10LL * TIMEOUT_UNITS * config.timeScale);
  LinkWatch links;
  CampsimStations stations(group);
  campsim::Simulator& sim = stations.sim();
  sim.setRandomSeed(config.seed);
  for (int station = 1; station <= STATIONS; ++station) {
    stations.add(station, behaviourOf(planOf(station), config.timeScale));
  }
  fillMemory(sim);
  sim.setLogSink([&counter](const campsim::LogEntry& entry) { counter.onEntry(entry); });
  sim.setWireSink([&links](const campsim::WireEvent& event) { links.onEvent(event); });
  if (!stations.start(figures.setupFailure)) return figures;

  const int descriptorsBefore = openDescriptorCount();
  MessageTally tally;
  MemoryModel model(&initialWord);
  if (!stations.open(TIMEOUT_UNITS * config.timeScale, figures.setupFailure)) return figures;
  DriverInstance& driver = stations.driver();

  Runner runner{config, figures, sim, driver, links, model, std::mt19937(config.seed), {}, {}, {}};
  runner.setBounds();
  for (long index = 0; index < config.operations; ++index) {
    runner.operation(index);
    if ((index + 1) % LOG_ROUNDS == 0) sim.clearLog();
  }
  // Links the host gave up are closed on campsim's side once it notices:
  // after it has worked through what was queued on them.
  eventually([&] { return mostLinks(sim) <= 1; }, 20000);
  figures.mostLinksPerStation = mostLinks(sim);
  // The instance closes its links: what is in flight on them may still land.
  for (int station = 1; station <= STATIONS; ++station) model.abandon(station, links.openOf(station));
  driver.close();
  // campsim closes its ends as it sees them go.
  eventually([&] { return mostLinks(sim) == 0; }, 20000);
  runner.noteClosedLinks();
  figures.openAbandonedLinks = model.abandonedLinks();
  runner.searchMemory();
  runner.into(figures);
  const int descriptorsAfter = openDescriptorCount();
  figures.socketsCounted = descriptorsBefore >= 0 && descriptorsAfter >= 0;
  if (figures.socketsCounted) figures.leakedSockets = descriptorsAfter - descriptorsBefore;
  sim.stop();
  counter.finish(figures);
  tally.into(figures);
  figures.elapsedMs = total.elapsedMs();
  return figures;
}

void print(const Figures& figures, FILE* out) {
  if (!figures.setupFailure.empty()) std::fprintf(out, "setup failed:      %s\n", figures.setupFailure.c_str());
  std::fprintf(out, "operations:        %ld (ok %ld, error %ld, fail %ld) in %lld ms\n", figures.operations,
               figures.results[DRV_OK], figures.results[DRV_ERROR], figures.results[DRV_FAIL], figures.elapsedMs);
  std::fprintf(out, "  %-28s %6s %6s %6s %6s %9s %8s\n", "by operation", "calls", "ok", "error", "fail", "slowest",
               "bound");
  for (const auto& [kind, calls] : figures.byOperation) {
    std::fprintf(out, "  %-28s %6ld %6ld %6ld %6ld %6lld ms %5lld ms%s\n", kind.c_str(), calls.calls,
                 calls.results[DRV_OK], calls.results[DRV_ERROR], calls.results[DRV_FAIL], calls.slowestMs,
                 calls.boundMs, calls.slowCalls > 0 ? "  OVER" : "");
  }
  std::fprintf(out, "  %-28s %6s %6s %6s %6s %12s %9s\n", "by station", "calls", "ok", "error", "fail", "reads ok",
               "slowest");
  for (const auto& [kind, calls] : figures.byStation) {
    char reads[32];
    std::snprintf(reads, sizeof reads, "%ld/%ld", calls.readsOk, calls.reads);
    std::fprintf(out, "  %-28s %6ld %6ld %6ld %6ld %12s %6lld ms\n", kind.c_str(), calls.calls, calls.results[DRV_OK],
                 calls.results[DRV_ERROR], calls.results[DRV_FAIL], reads, calls.slowestMs);
  }
  const double share = figures.requests > 0
                           ? 100.0 * static_cast<double>(figures.faultsInjected) / static_cast<double>(figures.requests)
                           : 0.0;
  std::fprintf(out, "faults injected:   %ld of %ld requests (%.1f%%)\n", figures.faultsInjected, figures.requests,
               share);
  for (const auto& [kind, count] : figures.faultsByKind) std::fprintf(out, "  %-28s %ld\n", kind.c_str(), count);
  std::fprintf(out, "reconnects:        %ld (%ld failed); %ld left writes in flight on a link still open\n",
               figures.reconnects, figures.failedReconnects, figures.abandonedInFlight);
  std::fprintf(out,
               "fresh links:       %ld first calls, %ld waited on the old link, first request after %lld ms at most\n",
               figures.freshLinkCalls, figures.freshLinkWaits, figures.freshLinkWorstMs);
  std::fprintf(out, "words checked:     %ld\n", figures.wordsChecked);
  std::fprintf(out, "wrong values:      %ld\n", figures.wrongValues);
  std::fprintf(out, "stray writes:      %ld of %ld words searched\n", figures.strayWrites, figures.wordsSearched);
  std::fprintf(out, "damaged buffers:   %ld\n", figures.damagedBuffers);
  if (figures.socketsCounted) {
    std::fprintf(out, "leaked sockets:    %ld\n", figures.leakedSockets);
  } else {
    std::fprintf(out, "leaked sockets:    not countable here\n");
  }
  std::fprintf(out, "links per station: at most %d; %ld given up still open at the end\n", figures.mostLinksPerStation,
               figures.openAbandonedLinks);
  std::fprintf(out, "worst call ms:     %lld (%s); %ld over their bound\n", figures.worstCallMs,
               figures.worstCall.c_str(), figures.slowCalls);
  std::fprintf(out, "messages:          %ld unexpected\n", figures.unexpectedMessages);
  for (const auto& [text, count] : figures.messages) std::fprintf(out, "  %-50s %ld\n", text.c_str(), count);
}

}  // namespace soak
