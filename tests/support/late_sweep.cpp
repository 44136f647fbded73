#include "support/late_sweep.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <vector>

#include "camp/exchange.h"
#include "support/campsim_stations.h"
#include "support/memory_model.h"
#include "tamvex.h"

namespace sweep {

namespace {

constexpr int STATION = 3;
constexpr int TIMEOUT_UNITS = 10;  // 100 ms
constexpr int MARGIN_MS = 500;     // room for a slow host on top of the time-outs
// The stated bound of one command, in reply time-outs (the driver's own
// constant); a bit write is two commands.
constexpr int BOUND_TIMEOUTS = CAMP_CALL_BOUND_TIMEOUTS;
constexpr int DRAIN_LIMIT_MS = 120000;  // the longest wait for the station to work through its queue
constexpr size_t PROBLEMS_SAID = 8;     // wrong values and stray writes described, at most

constexpr int32_t CONSTANT_A = 100;  // read only
constexpr int32_t CONSTANT_B = 200;  // read only
constexpr int32_t WRITTEN = 300;     // word writes
constexpr int32_t BITS = 400;        // bit writes

const std::map<int32_t, uint16_t> INITIAL{
    {CONSTANT_A, 0x1111}, {CONSTANT_B, 0x2222}, {WRITTEN, 0x0000}, {BITS, 0x0010}};

uint16_t initialWord(uint64_t word) {
  const auto found = INITIAL.find(static_cast<int32_t>(word & 0xFFFFFFFF));
  return found == INITIAL.end() ? 0 : found->second;
}

// The station's side, from campsim's frame log: requests taken up, replies
// late or never sent, and when it last did anything.
class Traffic {
 public:
  Traffic(long long timeoutMs, FILE* trace) : timeoutMs_(timeoutMs), trace_(trace) {}

  void onEntry(const campsim::LogEntry& entry) {
    const long long now = monotonicNs() / 1000000;
    const std::lock_guard<std::mutex> hold(lock_);
    lastMs_ = now;
    if (trace_ != nullptr) {
      std::fprintf(trace_, "%lld station %s %s\n", now, entry.received ? "took up" : "sent   ", entry.frame.c_str());
    }
    if (entry.received) {
      if (entry.frame.empty() || entry.frame[0] != '[') return;
      ++takenUp_;
      if (awaiting_) ++dropped_;
      awaiting_ = true;
      takenUpMs_ = now;  // campsim logs a request as it takes it up
      return;
    }
    if (!awaiting_) return;
    awaiting_ = false;
    if (now - takenUpMs_ > timeoutMs_) ++late_;
  }

  // No frame taken up or sent for quietMs: the station has worked through
  // its queue (it takes the next request up as soon as a reply is out).
  bool quiet(long long quietMs) {
    const std::lock_guard<std::mutex> hold(lock_);
    return monotonicNs() / 1000000 - lastMs_ > quietMs;
  }

  void into(Figures& figures) {
    const std::lock_guard<std::mutex> hold(lock_);
    figures.requests = takenUp_;
    figures.lateReplies = late_;
    figures.dropped = dropped_ + (awaiting_ ? 1 : 0);
  }

 private:
  const long long timeoutMs_;
  FILE* const trace_;
  std::mutex lock_;
  long long lastMs_ = 0;
  long takenUp_ = 0;
  bool awaiting_ = false;
  long long takenUpMs_ = 0;
  long late_ = 0;
  long dropped_ = 0;
};

// The module ends of the station's links, from campsim's wire events (a
// link is known by the driver's port): which are open, which have closed
// since last asked.
class Links {
 public:
  void onEvent(const campsim::WireEvent& event) {
    const std::lock_guard<std::mutex> hold(lock_);
    if (event.kind == campsim::WireEvent::Kind::Accepted) open_.insert(event.peerPort);
    if (event.kind != campsim::WireEvent::Kind::Closed) return;
    open_.erase(event.peerPort);
    closed_.push_back(event.peerPort);
  }

  std::set<int> open() {
    const std::lock_guard<std::mutex> hold(lock_);
    return open_;
  }

  // What has closed, into the model: nothing more lands from there.
  void closedInto(MemoryModel& model, int station) {
    const std::lock_guard<std::mutex> hold(lock_);
    for (int port : closed_) model.closed(station, port);
    closed_.clear();
  }

 private:
  std::mutex lock_;
  std::set<int> open_;
  std::vector<int> closed_;
};

// The driver's messages say what the station did, a line per attempt; the
// figures say it shorter.
void ignoreMessage(int32_t, const char*, void*) {}

// The case's behaviour with its times stretched by the time scale.
campsim::Behaviour scaled(const Case& c) {
  campsim::Behaviour behaviour = c.behaviour;
  behaviour.delayMs *= c.timeScale;
  behaviour.delayMaxMs *= c.timeScale;
  behaviour.pauseMs *= c.timeScale;
  behaviour.chatterMs *= c.timeScale;
  return behaviour;
}

uint32_t seedOf(const Case& c) {
  if (c.seed != 0) return c.seed;
  std::random_device device;
  uint32_t seed = 0;
  while (seed == 0) seed = device();
  return seed;
}

void say(Figures& figures, const std::string& problem) {
  if (figures.problems.size() < PROBLEMS_SAID) figures.problems.push_back(problem);
}

std::string hex4(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

}  // namespace

Figures run(const Case& c) {
  Figures figures;
  const Stopwatch total;
  const long long timeoutMs = 10LL * TIMEOUT_UNITS * c.timeScale;
  figures.boundMs = BOUND_TIMEOUTS * timeoutMs + MARGIN_MS * c.timeScale;
  figures.bitWriteBoundMs = 2 * BOUND_TIMEOUTS * timeoutMs + MARGIN_MS * c.timeScale;
  figures.seed = seedOf(c);
  const campsim::Behaviour behaviour = scaled(c);

  // Both outlive the simulator that calls them.
  Traffic traffic(timeoutMs, c.trace);
  Links links;
  CampsimStations stations;
  campsim::Simulator& sim = stations.sim();
  sim.setRandomSeed(figures.seed);
  stations.add(STATION, behaviour);
  for (const auto& [element, value] : INITIAL) sim.setWord(STATION, 'V', element, value);
  sim.setLogSink([&traffic](const campsim::LogEntry& entry) { traffic.onEntry(entry); });
  sim.setWireSink([&links](const campsim::WireEvent& event) { links.onEvent(event); });
  tamvexSetSink(&ignoreMessage, nullptr);
  if (!stations.up(TIMEOUT_UNITS * c.timeScale, figures.setupFailure)) {
    tamvexSetSink(nullptr, nullptr);
    return figures;
  }
  DriverInstance& driver = stations.driver();

  MemoryModel model(&initialWord);
  auto word = [](int32_t element) { return MemoryModel::word(STATION, 'V', element); };
  auto call = [&](const char* kind, int32_t command, int32_t element, int32_t bit, void* data) {
    links.closedInto(model, STATION);
    TransferParams params = makeTransfer(STATION, 'V', element, bit, 1, data);
    const Stopwatch watch;
    const int32_t result = driver.call(command, &params);
    const long long ms = watch.elapsedMs();
    ++figures.calls;
    if (result >= DRV_OK && result <= DRV_FAIL) ++figures.results[result];
    const bool bitWrite = command == CMD_WRITE_BIT;
    long long& slowestOfKind = bitWrite ? figures.slowestBitWriteMs : figures.slowestCommandMs;
    slowestOfKind = std::max(slowestOfKind, ms);
    if (ms > (bitWrite ? figures.bitWriteBoundMs : figures.boundMs)) ++figures.slowCalls;
    if (ms > figures.slowestMs) {
      figures.slowestMs = ms;
      figures.slowestCall = kind;
    }
    if (result == DRV_OK) model.answered(STATION);
    if (c.trace != nullptr) {
      std::fprintf(c.trace, "%lld call %ld: %s V%d bit %d: result %d after %lld ms, value 0x%04X\n",
                   static_cast<long long>(monotonicNs() / 1000000), figures.calls, kind, element, bit, result, ms,
                   static_cast<const uint16_t*>(data)[command == CMD_READ_WORDS ? 0 : 1]);
    }
    return result;
  };
  // After a call that failed, once the model knows what it may have
  // written: what went out on the old link may still be carried out.
  auto afterwards = [&](int32_t result) {
    if (!c.reconnect || result != DRV_FAIL) return;
    model.abandon(STATION, links.open());
    ++figures.reconnects;
    if (driver.reconnect(STATION) != DRV_OK) ++figures.failedReconnects;
  };
  auto read = [&](int32_t element) {
    uint16_t value = 0xCCCC;
    const int32_t result = call("read", CMD_READ_WORDS, element, BIT_WHOLE_WORD, &value);
    ++figures.reads;
    if (result == DRV_OK) {
      ++figures.readsOk;
      if (model.mayHold(word(element), value)) {
        model.found(word(element), {value});
      } else {
        ++figures.wrongValues;
        const std::string wrong = "V" + std::to_string(element) + " read as " + hex4(value) + " with DRV_OK on call " +
                                  std::to_string(figures.calls);
        say(figures, wrong);
        if (c.trace != nullptr) std::fprintf(c.trace, "WRONG VALUE: %s\n", wrong.c_str());
      }
    }
    afterwards(result);
  };

  for (long i = 0; i < c.calls; ++i) {
    if (c.pauseMs > 0) sleepMs(c.pauseMs * c.timeScale);
    switch (i % 6) {
      case 0:
        read(CONSTANT_A);
        break;
      case 1:
        read(CONSTANT_B);
        break;
      case 2: {
        const uint16_t value = static_cast<uint16_t>(0x3000 + i);
        ValueCell cell{0, value};
        const int32_t result = call("word write", CMD_WRITE_WORDS, WRITTEN, BIT_WHOLE_WORD, &cell);
        model.wrote(word(WRITTEN), {value}, result == DRV_OK);
        afterwards(result);
        break;
      }
      case 3:
        read(WRITTEN);
        break;
      case 4: {
        const int32_t bit = static_cast<int32_t>(i % 16);
        const bool set = (i / 6) % 2 == 0;
        std::set<uint16_t> after;
        for (uint16_t before : model.mayHold(word(BITS))) {
          after.insert(static_cast<uint16_t>(set ? before | (1u << bit) : before & ~(1u << bit)));
        }
        ValueCell cell{0, static_cast<uint16_t>(set ? 1 : 0)};
        const int32_t result = call("bit write", CMD_WRITE_BIT, BITS, bit, &cell);
        model.wrote(word(BITS), after, result == DRV_OK);
        afterwards(result);
        break;
      }
      default:
        read(BITS);
        break;
    }
  }
  // Let the station work through what it still owes, then close the link
  // (what is still queued on it may land as the module's end closes) and
  // look at its memory.
  const long long quietMs = std::max(behaviour.delayMs, behaviour.delayMaxMs) + 3 * timeoutMs;
  const Stopwatch drain;
  figures.drained = eventually([&] { return traffic.quiet(quietMs); }, DRAIN_LIMIT_MS);
  figures.drainMs = drain.elapsedMs();
  model.abandon(STATION, links.open());
  driver.close();
  eventually([&] { return sim.connectionsOpen(STATION) == 0; }, DRAIN_LIMIT_MS);
  links.closedInto(model, STATION);
  for (const campsim::MemoryCell& cell : sim.memory()) {
    ++figures.wordsSearched;
    const bool asked = cell.station == STATION && cell.memoryType == 'V' && INITIAL.count(cell.element) > 0 &&
                       model.mayHold(word(cell.element), cell.value);
    if (asked) continue;
    ++figures.strayWrites;
    const std::string stray = std::string(1, cell.memoryType) + std::to_string(cell.element) + " of station " +
                              std::to_string(cell.station) + " holds " + hex4(cell.value) +
                              ", which no write asked for";
    say(figures, stray);
    if (c.trace != nullptr) std::fprintf(c.trace, "STRAY WRITE: %s\n", stray.c_str());
  }
  tamvexSetSink(nullptr, nullptr);
  sim.stop();
  traffic.into(figures);
  figures.elapsedMs = total.elapsedMs();
  return figures;
}

void printHeader(FILE* out) {
  std::fprintf(out, "%-24s %6s %11s %5s %5s %6s %6s %6s %8s %-10s %8s %6s %6s\n", "case", "calls", "reads ok", "wrong",
               "stray", "fail", "late", "drops", "slowest", "(call)", "bound", "drain", "secs");
}

void printLine(const Case& c, const Figures& figures, FILE* out) {
  const std::string name = c.name + (c.reconnect ? " +rc" : "");
  if (!figures.setupFailure.empty()) {
    std::fprintf(out, "%-24s not run: %s\n", name.c_str(), figures.setupFailure.c_str());
    return;
  }
  char reads[32];
  std::snprintf(reads, sizeof reads, "%ld/%ld", figures.readsOk, figures.reads);
  char drain[32];  // seconds the station took to work through its queue; "left" when it had not after two minutes
  if (figures.drained) {
    std::snprintf(drain, sizeof drain, "%lld", figures.drainMs / 1000);
  } else {
    std::snprintf(drain, sizeof drain, "left");
  }
  // The bound is one command's; a bit write (two commands) has twice its
  // time-outs, and the same margin.
  std::fprintf(out, "%-24s %6ld %11s %5ld %5ld %6ld %6ld %6ld %5lld ms %-10s %5lld ms %6s %6lld%s\n", name.c_str(),
               figures.calls, reads, figures.wrongValues, figures.strayWrites, figures.results[DRV_FAIL],
               figures.lateReplies, figures.dropped, figures.slowestMs, figures.slowestCall.c_str(), figures.boundMs,
               drain, figures.elapsedMs / 1000, figures.passed() ? "" : "  FAILED");
}

}  // namespace sweep
