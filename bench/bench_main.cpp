// orx_bench: what one call of the driver costs a polling host, next to the
// least any client could spend on the same exchange and next to libmodbus
// doing the same job.
//
//   driver/<op>   the real liborxtip.so through OrxMain, against campsim
//   floor/<op>    FloorClient on the driver's own connection: the same
//                 campsim thread, send, one wait, one receive, no driver
//   peer/<op>     libmodbus client and libmodbus server on loopback
//   wire/read_10, wire/read_250
//                 FloorClient against a canned-reply server: the loopback
//                 round trip without campsim's work
//
// After Google Benchmark's own output comes its table of medians and
// ratios. Then every operation once more, taken in turn (bench_turns.h);
// the same table from the medians of those calls, and the latency
// distribution of the read of 10 words (--latency-dir=DIR writes it as CDF
// data for gnuplot). Then the CPU time of the reads of 10 and 250 words by
// thread, and last the process's peak resident memory. orx_bench_win32 is
// the same comparison for orxTIP.dll under Wine, without the peer.
//
// Own flags: --paired=N (rounds per operation, default 10000, 0 for none),
// --latency-dir=DIR. Everything else goes to Google Benchmark.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_rig.h"
#include "bench_turns.h"
#include "floor_client.h"
#include "modbus_peer.h"
#include "wire_server.h"

namespace {

using orxbench::CampPair;
using orxbench::CLEAR_LOG_EVERY;
using orxbench::Column;
using orxbench::COLUMNS;
using orxbench::Contender;
using orxbench::driverMessages;
using orxbench::FloorClient;
using orxbench::InTurn;
using orxbench::ModbusPeer;
using orxbench::Op;
using orxbench::OP_INFO;
using orxbench::OPS;
using orxbench::percentile;
using orxbench::printTable;
using orxbench::READ_1;
using orxbench::READ_10;
using orxbench::READ_250;
using orxbench::READ_BIT;
using orxbench::reportLatencies;
using orxbench::sampleInTurn;
using orxbench::takeTurnFlags;
using orxbench::TurnFlags;
using orxbench::WireServer;
using orxbench::WRITE_BIT;
using orxbench::WRITE_WORD;

enum Side { DRIVER, FLOOR, PEER, WIRE, SIDES };
const char* const SIDE_NAMES[SIDES] = {"driver", "floor", "peer", "wire"};

constexpr int READ_BIT_NUMBER = 3;  // the bits the driver and the floor read and write
constexpr int WRITE_BIT_NUMBER = 5;
constexpr int PEER_WRITE_REGISTER = 260;  // outside the words read

// The ops the canned-reply servers answer, one server each.
constexpr Op WIRE_OPS[] = {READ_10, READ_250};
constexpr int WIRE_SERVERS = 2;

struct Bench {
  CampPair camp;
  ModbusPeer peer;
  WireServer wire[WIRE_SERVERS];
  FloorClient wireClient[WIRE_SERVERS];
  ValueCell cell{0, 0};
};

Bench* bench = nullptr;

int wireIndex(Op op) {
  for (int i = 0; i < WIRE_SERVERS; ++i) {
    if (WIRE_OPS[i] == op) return i;
  }
  return -1;
}

bool setUp(std::string& why) {
  bench = new Bench;
  Bench& b = *bench;
  if (!b.camp.up(why)) return false;
  if (!b.peer.start(loopbackGroup().address(1), why)) return false;

  // Each canned reply is what campsim sends for that read.
  b.camp.rig().sim().clearLog();
  FloorClient& floor = b.camp.floor();
  const LoopbackGroup wires = loopbackGroup();
  for (int i = 0; i < WIRE_SERVERS; ++i) {
    const std::string& request = b.camp.readRequest(WIRE_OPS[i]);
    if (floor.exchange(request.data(), static_cast<int>(request.size())) < 20 + 4 * OP_INFO[WIRE_OPS[i]].words) {
      why = std::string("floor: no reply to the ") + OP_INFO[WIRE_OPS[i]].label;
      return false;
    }
    const int wireSocket = b.wire[i].start(wires.address(i + 1), floor.reply(), why);
    if (wireSocket < 0) return false;
    b.wireClient[i].attach(wireSocket);
  }
  return true;
}

void tearDown() {
  delete bench;
  bench = nullptr;
}

bool peerCall(Op op) {
  Bench& b = *bench;
  switch (OP_INFO[op].base) {
    case READ_1:
    case READ_10:
    case READ_250:
      return b.peer.readRegisters(0, OP_INFO[op].words, b.camp.words());
    case READ_BIT:
      if (!b.peer.readRegisters(0, 1, &b.cell.value)) return false;
      b.cell.value = static_cast<uint16_t>((b.cell.value >> READ_BIT_NUMBER) & 1);
      return true;
    case WRITE_WORD:
      return b.peer.writeRegister(PEER_WRITE_REGISTER, 0x1234);
    case WRITE_BIT:
      return b.peer.writeBit(PEER_WRITE_REGISTER + 1, WRITE_BIT_NUMBER, true);
    default:
      return false;
  }
}

bool wireCall(Op op) {
  const int i = wireIndex(op);
  if (i < 0) return false;
  const std::string& frame = bench->camp.readRequest(op);
  return bench->wireClient[i].exchange(frame.data(), static_cast<int>(frame.size())) >= 20;
}

bool applies(Side side, Op op) {
  switch (side) {
    case DRIVER:
      return true;
    case FLOOR:
      return OP_INFO[op].exchange;
    case PEER:
      return OP_INFO[op].exchange && !OP_INFO[op].echoless;
    case WIRE:
      return wireIndex(op) >= 0;
    default:
      return false;
  }
}

bool callOnce(Side side, Op op) {
  switch (side) {
    case DRIVER:
      return bench->camp.driverCall(op);
    case FLOOR:
      return bench->camp.floorCall(op);
    case PEER:
      return peerCall(op);
    case WIRE:
      return wireCall(op);
    default:
      return false;
  }
}

// The sides in the order of Side, for the calls taken in turn.
std::vector<Contender> contenders() {
  std::vector<Contender> sides;
  for (int side = 0; side < SIDES; ++side) {
    const Side s = static_cast<Side>(side);
    sides.push_back({SIDE_NAMES[side], [s](Op op) { return applies(s, op); }, [s](Op op) { return callOnce(s, op); }});
  }
  return sides;
}

void runCalls(benchmark::State& state, Side side, Op op) {
  int64_t calls = 0;
  for (auto _ : state) {
    if (!callOnce(side, op)) {
      state.SkipWithError("a call failed");
      break;
    }
    // campsim logs every frame; keep its log (and this process) small.
    if (++calls % CLEAR_LOG_EVERY == 0) {
      state.PauseTiming();
      bench->camp.rig().sim().clearLog();
      state.ResumeTiming();
    }
  }
  benchmark::DoNotOptimize(bench->camp.words());
}

std::string benchName(Side side, Op op) { return std::string(SIDE_NAMES[side]) + "/" + OP_INFO[op].key; }

// Keeps the median (or, without repetitions, the only figure) of every
// benchmark, in microseconds of wall-clock time per call.
class MedianKeeper : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string& name = run.run_name.function_name;
      const double us = run.GetAdjustedRealTime() * toMicros(run.time_unit);
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians_[name] = us;
      } else if (run.run_type == Run::RT_Iteration && run.repetitions <= 1) {
        medians_[name] = us;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Negative when the benchmark did not run.
  double median(const std::string& name) const {
    auto found = medians_.find(name);
    return found == medians_.end() ? -1.0 : found->second;
  }

 private:
  static double toMicros(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kNanosecond:
        return 1e-3;
      case benchmark::kMicrosecond:
        return 1.0;
      case benchmark::kMillisecond:
        return 1e3;
      default:
        return 1e6;
    }
  }

  std::map<std::string, double> medians_;
};

// CPU time of every thread of this process, nanoseconds by thread id: each
// thread's own CPU clock, named by its id as the kernel defines it (what
// pthread_getcpuclockid gives for a thread of ours).
std::map<int, int64_t> threadCpuTimes() {
  std::map<int, int64_t> times;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return times;
  while (const dirent* entry = readdir(tasks)) {
    const int tid = std::atoi(entry->d_name);
    if (tid <= 0) continue;
    const clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6);
    timespec cpu{};
    if (clock_gettime(clock, &cpu) == 0) times[tid] = static_cast<int64_t>(cpu.tv_sec) * 1000000000 + cpu.tv_nsec;
  }
  closedir(tasks);
  return times;
}

// Where the CPU goes in a read: the calling thread's CPU time per call, and
// that of the busiest other thread (the server's). CPU time leaves out the
// waits for a thread on another CPU to wake up, which make most of the
// spread of wall-clock times. Blocks of 100 calls per side, the sides taking
// turns block by block; the medians of the blocks' figures.
bool reportCpuSplit(Op op, int calls) {
  constexpr int BLOCK = 100;
  const int blocks = calls / BLOCK > 0 ? calls / BLOCK : 1;
  const int caller = static_cast<int>(syscall(SYS_gettid));
  const Side sides[] = {DRIVER, FLOOR, WIRE, PEER};
  constexpr int COUNT = 4;
  const char* const servers[COUNT] = {"campsim", "campsim", "canned-reply server", "libmodbus server"};
  std::vector<double> wall[COUNT], callerCpu[COUNT], serverCpu[COUNT];
  for (int block = 0; block < blocks; ++block) {
    for (int k = 0; k < COUNT; ++k) {
      const int s = (block + k) % COUNT;
      const std::map<int, int64_t> before = threadCpuTimes();
      const int64_t start = monotonicNs();
      for (int i = 0; i < BLOCK; ++i) {
        if (!callOnce(sides[s], op)) return false;
      }
      const int64_t elapsed = monotonicNs() - start;
      const std::map<int, int64_t> after = threadCpuTimes();
      int64_t mine = 0, busiest = 0;
      for (const auto& [tid, ns] : after) {
        auto earlier = before.find(tid);
        const int64_t used = ns - (earlier == before.end() ? 0 : earlier->second);
        if (tid == caller) {
          mine = used;
        } else if (used > busiest) {
          busiest = used;
        }
      }
      wall[s].push_back(static_cast<double>(elapsed) / 1000.0 / BLOCK);
      callerCpu[s].push_back(static_cast<double>(mine) / 1000.0 / BLOCK);
      serverCpu[s].push_back(static_cast<double>(busiest) / 1000.0 / BLOCK);
    }
    if ((block + 1) % 10 == 0) bench->camp.rig().sim().clearLog();
  }
  double callerUs[COUNT], serverUs[COUNT];
  std::printf("\n== %s, by thread: medians of %d blocks of %d calls per side (microseconds per call)\n",
              OP_INFO[op].label, blocks, BLOCK);
  std::printf("%-8s %8s %12s %12s   %s\n", "", "wall", "caller CPU", "server CPU", "server thread");
  for (int s = 0; s < COUNT; ++s) {
    for (auto* list : {&wall[s], &callerCpu[s], &serverCpu[s]}) std::sort(list->begin(), list->end());
    callerUs[s] = percentile(callerCpu[s], 0.5);
    serverUs[s] = percentile(serverCpu[s], 0.5);
    std::printf("%-8s %8.2f %12.2f %12.2f   %s\n", SIDE_NAMES[sides[s]], percentile(wall[s], 0.5), callerUs[s],
                serverUs[s], servers[s]);
  }
  // Indexes into the lists above: 0 driver, 1 floor, 2 wire, 3 peer.
  std::printf("the driver's calling thread spends %.2f us of CPU per call beyond the floor's\n",
              callerUs[0] - callerUs[1]);
  std::printf("campsim spends %.2f us of CPU per request, %.2f us more than a server that sends a canned reply\n",
              serverUs[1], serverUs[1] - serverUs[2]);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  TurnFlags flags = takeTurnFlags(argc, argv);
  int passedCount = static_cast<int>(flags.rest.size());
  flags.rest.push_back(nullptr);
  benchmark::Initialize(&passedCount, flags.rest.data());
  if (benchmark::ReportUnrecognizedArguments(passedCount, flags.rest.data())) return 2;

  std::string why;
  if (!setUp(why)) {
    std::fprintf(stderr, "orx_bench: %s\n", why.c_str());
    tearDown();
    return 1;
  }
  for (int side = 0; side < SIDES; ++side) {
    for (int op = 0; op < OPS; ++op) {
      if (!applies(static_cast<Side>(side), static_cast<Op>(op))) continue;
      benchmark::RegisterBenchmark(benchName(static_cast<Side>(side), static_cast<Op>(op)).c_str(), &runCalls,
                                   static_cast<Side>(side), static_cast<Op>(op))
          ->UseRealTime()
          ->Unit(benchmark::kMicrosecond);
    }
  }
  MedianKeeper reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const Side columns[COLUMNS] = {DRIVER, FLOOR, PEER};
  printTable("Google Benchmark: medians of the repetitions, wall-clock microseconds per call",
             [&](Column column, Op op) { return reporter.median(benchName(columns[column], op)); });

  bool sampled = true;
  if (flags.rounds > 0) {
    const std::vector<Contender> sides = contenders();
    auto inTurn = std::make_unique<InTurn>();
    sampled = sampleInTurn(
        sides, flags.rounds, [] { bench->camp.rig().sim().clearLog(); }, *inTurn);
    if (sampled) {
      char title[160];
      std::snprintf(title, sizeof title,
                    "taken in turn: medians of %d calls per side and operation, wall-clock microseconds", flags.rounds);
      printTable(title, [&](Column column, Op op) { return inTurn->median(columns[column], op); });
      sampled = reportLatencies(sides, {DRIVER, FLOOR, PEER}, *inTurn, flags.rounds, flags.latencyDir);
    }
    sampled = sampled && reportCpuSplit(READ_10, flags.rounds) && reportCpuSplit(READ_250, flags.rounds);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const long peakKiB = usage.ru_maxrss;  // NOLINT(cppcoreguidelines-pro-type-union-access): glibc's union
  std::printf("\npeak resident memory of this process (ru_maxrss): %ld KiB\n", peakKiB);
  std::printf("driver messages during the run: %d\n", driverMessages());
  tearDown();
  benchmark::Shutdown();
  return sampled ? 0 : 1;
}
