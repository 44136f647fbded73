// The soak run. The stations' faults are drawn by campsim itself (each
// station has one kind of fault and a probability per request); the run
// counts what was injected from campsim's frame log as it happens, since a
// fault is visible there: a request that got no reply, a reply cut short, a
// reply whose checksum, status or echo is off, a reply sent in pieces.
//
// Faults whose late replies the protocol cannot tell from fresh ones are
// left out: a reply delayed past the time-out, and a reply in three pieces
// or more (the rest is taken in two receives, and the tail left queued can
// come in after the next command has thrown away what was waiting). The
// fault matrix shows what those do to a single command.

#include "soak_run.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <random>
#include <vector>

#include "campsim/campsim.h"
#include "support/driver_harness.h"
#include "support/loopback.h"
#include "tamvex.h"

namespace soak {

namespace {

using campsim::Behaviour;
using campsim::Fault;

constexpr int STATIONS = 90;
constexpr int TIMEOUT_UNITS = 10;   // replyTimeout 10: 100 ms
constexpr int MARGIN_MS = 500;      // room for a slow host on top of the time-outs
constexpr int CANARY_WORDS = 4;
constexpr uint16_t CANARY = 0xDEAD;
constexpr uint16_t UNREAD = 0xC3C3;  // the host's words before a block read
constexpr uint16_t HEAD = 0xBEEF;    // a ValueCell's head: never touched
constexpr int LOG_ROUNDS = 256;      // campsim's frame log is emptied this often (operations)

// What each station does wrong, and how often. The stations are handed out
// in this order, 1 to 90.
struct StationFault {
  const char* kind;
  Fault fault;
  int parameter;       // Split: pieces; CloseMidReply: closeAfterBytes; StallMidReply: stallAfterBytes
  double probability;  // per request
  int stations;
};

// clang-format off
const StationFault PLAN[] = {
    {"none",               Fault::None,           0,  0.0,   20},
    // The link stays usable.
    {"bad checksum",       Fault::BadChecksum,    0,  0.05,   9},
    {"error reply",        Fault::ErrorReply,     0,  0.05,   9},
    {"wrong echo",         Fault::WrongEcho,      0,  0.10,   9},  // write replies only
    {"no reply",           Fault::NoReply,        0,  0.03,   9},  // the next attempt is answered
    {"split in two",       Fault::Split,          2,  1.0,    2},  // every reply
    // The link is lost: the call fails and the host reconnects.
    {"close on request",   Fault::CloseOnRequest, 0,  0.02,   8},
    {"close in header",    Fault::CloseMidReply,  10, 0.02,   8},
    {"close after header", Fault::CloseMidReply,  17, 0.02,   8},
    {"stall",              Fault::StallMidReply,  8,  0.005,  8},
};
// clang-format on

const StationFault& planOf(int station) {
  int first = 1;
  for (const StationFault& entry : PLAN) {
    if (station < first + entry.stations) return entry;
    first += entry.stations;
  }
  return PLAN[0];
}

Behaviour behaviourOf(const StationFault& plan) {
  Behaviour behaviour;
  behaviour.fault = plan.fault;
  behaviour.probability = plan.probability;
  behaviour.errorCode = "00AB";
  behaviour.pieces = plan.parameter;
  behaviour.pauseMs = 5;
  behaviour.closeAfterBytes = plan.parameter;
  behaviour.stallAfterBytes = plan.parameter;
  return behaviour;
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
  void onEntry(const campsim::LogEntry& entry) {
    if (entry.station < 1 || entry.station > STATIONS) return;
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
    bool lastWasWrite = false;
    long lastWriteWords = 0;
  };

  static bool losesRequests(Fault fault) { return fault == Fault::NoReply || fault == Fault::CloseOnRequest; }
  void count(const StationFault& plan) {
    ++total_;
    ++byKind_[plan.kind];
  }

  std::mutex lock_;
  Traffic traffic_[STATIONS + 1];
  long requests_ = 0;
  long total_ = 0;
  std::map<std::string, long> byKind_;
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
      const bool matches = known.prefix ? std::strncmp(text, known.text, length) == 0 : std::strcmp(text, known.text) == 0;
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

struct Runner {
  const Config& config;
  Figures& figures;
  campsim::Simulator& sim;
  DriverInstance& driver;
  std::mt19937 random;

  uint32_t draw(uint32_t below) { return static_cast<uint32_t>(random() % below); }

  Operation pickOperation() {
    int roll = static_cast<int>(draw(100));
    for (int i = 0; i < 4; ++i) {
      if (roll < MIX[i]) return static_cast<Operation>(i);
      roll -= MIX[i];
    }
    return READ_WORDS;
  }

  // One call as the host makes it, judged and counted into the figures.
  void operation(long index) {
    const Operation kind = pickOperation();
    const int station = 1 + static_cast<int>(draw(STATIONS));
    const char letter = draw(2) == 0 ? 'V' : OTHER_LETTERS[draw(sizeof OTHER_LETTERS)];
    // V reaches past 65535 through its extended code; now and then a block
    // runs across that edge.
    const int32_t element = letter == 'V' && draw(10) == 0 ? 65400 + static_cast<int32_t>(draw(300))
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
    const uint16_t wordBefore = sim.word(station, letter, element);

    TransferParams params = makeTransfer(station, letter, element, bit, count, data);
    const TransferParams paramsBefore = params;
    static const int32_t CODES[] = {CMD_READ_WORDS, CMD_READ_BIT, CMD_WRITE_WORDS, CMD_WRITE_BIT};
    const Stopwatch watch;
    const int32_t result = driver.call(CODES[kind], &params);
    const long long ms = watch.elapsedMs();

    ++figures.operations;
    if (result >= DRV_OK && result <= DRV_FAIL) ++figures.results[result];
    const int timeouts = kind == WRITE_BIT ? 12 : 6;  // a bit write is a read and a write
    const long long bound = static_cast<long long>(timeouts) * TIMEOUT_UNITS * 10 * config.timeScale +
                            MARGIN_MS * config.timeScale;
    if (ms > bound) ++figures.slowCalls;
    if (ms > figures.worstCallMs) {
      figures.worstCallMs = ms;
      figures.worstCall = std::string(OPERATION_NAMES[kind]) + " of station " + std::to_string(station) + ", " +
                          planOf(station).kind + ", result " + std::to_string(result);
    }

    // What the host's memory may hold afterwards.
    std::vector<uint16_t> hostAfter = hostBefore;
    uint16_t* expected = hostAfter.data() + CANARY_WORDS;
    if (kind == READ_WORDS && result == DRV_OK) {
      for (int32_t i = 0; i < count; ++i) {
        const uint16_t held = sim.word(station, letter, element + i);
        ++figures.wordsChecked;
        if (data[i] != held) ++figures.wrongValues;
        expected[i] = data[i];  // judged above
      }
    }
    if (kind == READ_BIT) {
      // A failed bit read still shifts and masks what value held.
      const uint16_t word = result == DRV_OK ? sim.word(station, letter, element) : hostBefore[CANARY_WORDS + 1];
      const uint16_t bitValue = bit == 255 ? word : static_cast<uint16_t>((word >> bit) & 1);
      if (result == DRV_OK) {
        ++figures.wordsChecked;
        if (data[1] != bitValue) ++figures.wrongValues;
        expected[1] = data[1];  // judged above
      } else {
        expected[1] = bitValue;
      }
    }
    if (kind == WRITE_WORDS && result == DRV_OK) {
      for (int32_t i = 0; i < count; ++i) {
        ++figures.wordsChecked;
        if (sim.word(station, letter, element + i) != data[1 + i]) ++figures.wrongValues;
      }
    }
    if (kind == WRITE_BIT && result == DRV_OK) {
      const uint16_t value = data[1];
      const uint16_t mask = static_cast<uint16_t>(bit == 255 ? 0 : 1u << bit);
      const uint16_t written = bit == 255 ? value
                               : (value & 1) ? static_cast<uint16_t>(wordBefore | mask)
                                             : static_cast<uint16_t>(wordBefore & ~mask);
      ++figures.wordsChecked;
      if (sim.word(station, letter, element) != written) ++figures.wrongValues;
    }
    if (memory != hostAfter || std::memcmp(&params, &paramsBefore, sizeof params) != 0) {
      ++figures.damagedBuffers;
    }

    // A host rebuilds the link of a station that did not answer.
    if (result == DRV_FAIL) {
      ++figures.reconnects;
      if (driver.reconnect(station) != DRV_OK) ++figures.failedReconnects;
    }
    if (config.progress && config.operations >= 10 && (index + 1) % (config.operations / 10) == 0) {
      std::fprintf(stderr, "soak: %ld of %ld operations, %ld reconnects, worst call %lld ms\n", index + 1,
                   config.operations, figures.reconnects, figures.worstCallMs);
    }
  }
};

int mostLinks(const campsim::Simulator& sim) {
  int most = 0;
  for (int station = 1; station <= STATIONS; ++station) most = std::max(most, sim.connectionsOpen(station));
  return most;
}

}  // namespace

bool Figures::passed() const {
  return setupFailure.empty() && wrongValues == 0 && damagedBuffers == 0 && leakedSockets == 0 &&
         unexpectedMessages == 0 && slowCalls == 0 && mostLinksPerStation <= 1 && operations > 0;
}

Figures run(const Config& config) {
  Figures figures;
  const Stopwatch total;
  FaultCounter counter;  // outlives the simulator that calls it
  TempDirectory dir;
  campsim::Simulator sim;
  sim.setRandomSeed(config.seed);
  std::string stationFile;
  for (int station = 1; station <= STATIONS; ++station) {
    const std::string address = loopbackAddress(SUITE, config.group, station);
    sim.addStation(station, address);
    sim.setBehaviour(station, behaviourOf(planOf(station)));
    char line[40];
    std::snprintf(line, sizeof line, "%.2d=%s\n", station, address.c_str());
    stationFile += line;
  }
  sim.setLogSink([&counter](const campsim::LogEntry& entry) { counter.onEntry(entry); });
  if (!sim.start()) {
    figures.setupFailure = sim.lastError();
    return figures;
  }
  dir.writeStationFile(stationFile);

  const int descriptorsBefore = openDescriptorCount();
  MessageTally tally;
  {
    DriverInstance driver(0xA7);
    if (driver.open(TIMEOUT_UNITS * config.timeScale) != DRV_OK) figures.setupFailure = "CMD_OPEN failed";
    for (int station = 1; station <= STATIONS && figures.setupFailure.empty(); ++station) {
      if (driver.socketOf(station) == 0) figures.setupFailure = "station " + std::to_string(station) + " not linked";
    }
    if (!figures.setupFailure.empty()) return figures;

    Runner runner{config, figures, sim, driver, std::mt19937(config.seed)};
    for (long index = 0; index < config.operations; ++index) {
      runner.operation(index);
      if ((index + 1) % LOG_ROUNDS == 0) sim.clearLog();
    }
    // Links the host gave up are closed on campsim's side once it notices.
    eventually([&] { return mostLinks(sim) <= 1; }, 3000);
    figures.mostLinksPerStation = mostLinks(sim);
  }
  // The instance has closed its links; campsim closes its ends as it sees them go.
  eventually([&] { return mostLinks(sim) == 0; }, 3000);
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
  const double share = figures.requests > 0 ? 100.0 * static_cast<double>(figures.faultsInjected) /
                                                  static_cast<double>(figures.requests)
                                            : 0.0;
  std::fprintf(out, "faults injected:   %ld of %ld requests (%.1f%%)\n", figures.faultsInjected, figures.requests,
               share);
  for (const auto& [kind, count] : figures.faultsByKind) std::fprintf(out, "  %-20s %ld\n", kind.c_str(), count);
  std::fprintf(out, "reconnects:        %ld (%ld failed)\n", figures.reconnects, figures.failedReconnects);
  std::fprintf(out, "words checked:     %ld\n", figures.wordsChecked);
  std::fprintf(out, "wrong values:      %ld\n", figures.wrongValues);
  std::fprintf(out, "damaged buffers:   %ld\n", figures.damagedBuffers);
  if (figures.socketsCounted) {
    std::fprintf(out, "leaked sockets:    %ld\n", figures.leakedSockets);
  } else {
    std::fprintf(out, "leaked sockets:    not countable here\n");
  }
  std::fprintf(out, "links per station: at most %d\n", figures.mostLinksPerStation);
  std::fprintf(out, "worst call ms:     %lld (%s); %ld over their bound\n", figures.worstCallMs,
               figures.worstCall.c_str(), figures.slowCalls);
  std::fprintf(out, "messages:          %ld unexpected\n", figures.unexpectedMessages);
  for (const auto& [text, count] : figures.messages) std::fprintf(out, "  %-50s %ld\n", text.c_str(), count);
}

}  // namespace soak
