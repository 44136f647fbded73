#include "sweep_run.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "camp/exchange.h"
#include "campsim/campsim.h"
#include "campsim/sim_config.h"
#include "memory_model.h"
#include "support/driver_harness.h"
#include "support/loopback.h"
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

constexpr int32_t CONSTANT_A = 100;  // read only
constexpr int32_t CONSTANT_B = 200;  // read only
constexpr int32_t WRITTEN = 300;     // word writes
constexpr int32_t BITS = 400;        // bit writes

const std::map<int32_t, uint16_t> INITIAL{{CONSTANT_A, 0x1111}, {CONSTANT_B, 0x2222}, {WRITTEN, 0x0000},
                                          {BITS, 0x0010}};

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
  void closedInto(soak::MemoryModel& model, int station) {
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

bool behaviourOf(const Case& c, campsim::Behaviour& behaviour, std::string& error) {
  std::map<int, campsim::Behaviour> behaviours;
  size_t from = 0;
  while (from <= c.faults.size()) {
    const size_t comma = std::min(c.faults.find(',', from), c.faults.size());
    const std::string kind = c.faults.substr(from, comma - from);
    char station[8];
    std::snprintf(station, sizeof station, "%.2d:", STATION);
    if (!campsim::addFaultSpec(station + kind, behaviours, error)) return false;
    from = comma + 1;
  }
  behaviour = behaviours[STATION];
  behaviour.delayMs *= c.timeScale;
  behaviour.delayMaxMs *= c.timeScale;
  behaviour.pauseMs *= c.timeScale;
  return true;
}

}  // namespace

Figures run(const Case& c) {
  Figures figures;
  const Stopwatch total;
  const long long timeoutMs = 10LL * TIMEOUT_UNITS * c.timeScale;
  figures.boundMs = BOUND_TIMEOUTS * timeoutMs + MARGIN_MS * c.timeScale;
  campsim::Behaviour behaviour;
  if (!behaviourOf(c, behaviour, figures.setupFailure)) return figures;

  // Both outlive the simulator that calls them.
  Traffic traffic(timeoutMs, c.trace);
  Links links;
  TempDirectory dir;
  campsim::Simulator sim;
  const std::string address = loopbackGroup().address(STATION);
  sim.addStation(STATION, address);
  sim.setRandomSeed(c.seed);
  for (const auto& [element, value] : INITIAL) sim.setWord(STATION, 'V', element, value);
  sim.setBehaviour(STATION, behaviour);
  sim.setLogSink([&traffic](const campsim::LogEntry& entry) { traffic.onEntry(entry); });
  sim.setWireSink([&links](const campsim::WireEvent& event) { links.onEvent(event); });
  if (!sim.start()) {
    figures.setupFailure = sim.lastError();
    return figures;
  }
  dir.writeStationFile(stationLine(STATION, address));

  soak::MemoryModel model(&initialWord);
  tamvexSetSink(&ignoreMessage, nullptr);
  auto driver = std::make_unique<DriverInstance>();
  if (driver->open(TIMEOUT_UNITS * c.timeScale) != DRV_OK || driver->socketOf(STATION) == 0) {
    figures.setupFailure = "station not linked";
    return figures;
  }
  auto word = [](int32_t element) { return soak::MemoryModel::word(STATION, 'V', element); };
  auto call = [&](const char* kind, int32_t command, int32_t element, int32_t bit, void* data) {
    links.closedInto(model, STATION);
    TransferParams params = makeTransfer(STATION, 'V', element, bit, 1, data);
    const Stopwatch watch;
    const int32_t result = driver->call(command, &params);
    const long long ms = watch.elapsedMs();
    ++figures.calls;
    if (result >= DRV_OK && result <= DRV_FAIL) ++figures.results[result];
    if (ms > (command == CMD_WRITE_BIT ? 2 : 1) * figures.boundMs) ++figures.slowCalls;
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
    if (driver->reconnect(STATION) != DRV_OK) ++figures.failedReconnects;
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
        if (c.trace != nullptr) std::fprintf(c.trace, "WRONG VALUE: V%d cannot hold 0x%04X\n", element, value);
      }
    }
    afterwards(result);
  };

  for (long i = 0; i < c.calls; ++i) {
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
  driver.reset();
  eventually([&] { return sim.connectionsOpen(STATION) == 0; }, DRAIN_LIMIT_MS);
  links.closedInto(model, STATION);
  for (const campsim::MemoryCell& cell : sim.memory()) {
    ++figures.wordsSearched;
    const bool asked = cell.station == STATION && cell.memoryType == 'V' && INITIAL.count(cell.element) > 0 &&
                       model.mayHold(word(cell.element), cell.value);
    if (asked) continue;
    ++figures.strayWrites;
    if (c.trace != nullptr) {
      std::fprintf(c.trace, "STRAY WRITE: %c%d holds 0x%04X\n", cell.memoryType, cell.element, cell.value);
    }
  }
  tamvexSetSink(nullptr, nullptr);
  sim.stop();
  traffic.into(figures);
  figures.elapsedMs = total.elapsedMs();
  return figures;
}

void printHeader(FILE* out) {
  std::fprintf(out, "%-24s %6s %11s %5s %5s %6s %6s %6s %8s %-10s %8s %6s %6s\n", "case", "calls", "reads ok",
               "wrong", "stray", "fail", "late", "drops", "slowest", "(call)", "bound", "drain", "secs");
}

void printLine(const Case& c, const Figures& figures, FILE* out) {
  const std::string name = c.faults + (c.reconnect ? " +rc" : "");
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
  // The bound is one command's; a bit write (two commands) has twice it.
  std::fprintf(out, "%-24s %6ld %11s %5ld %5ld %6ld %6ld %6ld %5lld ms %-10s %5lld ms %6s %6lld%s\n", name.c_str(),
               figures.calls, reads, figures.wrongValues, figures.strayWrites, figures.results[DRV_FAIL],
               figures.lateReplies, figures.dropped, figures.slowestMs, figures.slowestCall.c_str(), figures.boundMs,
               drain, figures.elapsedMs / 1000, figures.passed() ? "" : "  FAILED");
}

}  // namespace sweep
