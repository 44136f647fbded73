// orx_bench: what one call of the driver costs a polling host, next to the
// least any client could spend on the same exchange and next to libmodbus
// doing the same job.
//
//   driver/<op>  the real liborxtip.so through OrxMain, against campsim
//   floor/<op>   FloorClient on the driver's own connection: the same
//                campsim thread, the same system calls, no driver
//   peer/<op>    libmodbus client and libmodbus server on loopback
//   wire/read_10 FloorClient against a canned-reply server: the loopback
//                round trip without campsim's work
//   calls/read_10 FloorClient making the system calls the driver makes for
//                a read (the floor's and the driver's zero-time wait before
//                the send): what the driver's pattern of calls costs apart
//                from its code
//
// After Google Benchmark's own output comes its table of medians and
// ratios. Then every operation once more, taken in turn: N rounds in which
// each side makes one call, timed one by one, so that load elsewhere on the
// machine falls on all sides alike; the same table from the medians of those
// calls, and the latency distribution of the read of 10 words
// (--latency-dir=DIR writes it as CDF data for gnuplot). Last comes the
// process's peak resident memory.
//
// Own flags: --paired=N (rounds per operation, default 10000, 0 for none),
// --latency-dir=DIR. Everything else goes to Google Benchmark.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_rig.h"
#include "floor_client.h"
#include "modbus_peer.h"
#include "wire_server.h"

namespace {

using namespace orxbench;

enum Side { DRIVER, FLOOR, PEER, WIRE, CALLS, SIDES };
const char* const SIDE_NAMES[SIDES] = {"driver", "floor", "peer", "wire", "calls"};

enum Op { READ_1, READ_10, READ_250, READ_BIT, WRITE_WORD, WRITE_BIT, CHECK_ADDRESS, OPS };

struct OpInfo {
  const char* key;    // benchmark name after the side
  const char* label;  // the table's row
  int words;          // words read (reads only)
  bool exchange;      // a network exchange: held to the driver/floor goal
};

const OpInfo OP_INFO[OPS] = {
    {"read_1", "read 1 word", 1, true},
    {"read_10", "read 10 words", 10, true},
    {"read_250", "read 250 words", 250, true},
    {"read_bit", "read a bit", 1, true},
    {"write_word", "write a word", 0, true},
    {"write_bit", "write a bit (RMW)", 0, true},
    {"check_address", "CMD_CHECK_ADDRESS", 0, false},
};

constexpr int32_t WRITE_ELEMENT = BENCH_ELEMENT + 300;  // outside the words read
constexpr int32_t BIT_ELEMENT = WRITE_ELEMENT + 1;
constexpr int READ_BIT_NUMBER = 3;
constexpr int WRITE_BIT_NUMBER = 5;
constexpr int PEER_WRITE_REGISTER = 260;  // the peer's counterparts, outside its words read
constexpr int64_t CLEAR_LOG_EVERY = 1024; // calls between clearing campsim's frame log

struct Bench {
  DriverRig rig;
  FloorClient floor;
  ModbusPeer peer;
  WireServer wire;
  FloorClient wireClient;

  uint16_t words[BENCH_WORDS + 6] = {};
  ValueCell cell{0x5A5A, 0};
  TransferParams params[OPS] = {};
  AddressParams address{};
  std::string floorRead[OPS];
  std::string floorWrite;
  std::string wireRead;
  bool sink = false;  // keeps what was read alive for the optimiser
};

Bench* bench = nullptr;

bool setUp(std::string& why) {
  bench = new Bench;
  Bench& b = *bench;
  if (!b.rig.up(GROUP_BENCH, 1, why)) return false;
  b.floor.attach(b.rig.socketOf(BENCH_STATION));
  if (!b.peer.start(benchAddress(GROUP_PEER, 1), why)) return false;

  for (int op = READ_1; op <= READ_250; ++op) {
    b.params[op] = makeTransfer(BENCH_STATION, 'V', BENCH_ELEMENT, BIT_WHOLE_WORD, OP_INFO[op].words, b.words);
    b.floorRead[op] = FloorClient::readFrame(BENCH_ELEMENT, OP_INFO[op].words);
  }
  b.params[READ_BIT] = makeTransfer(BENCH_STATION, 'V', BENCH_ELEMENT, READ_BIT_NUMBER, 1, &b.cell);
  b.floorRead[READ_BIT] = FloorClient::readFrame(BENCH_ELEMENT, 1);
  b.params[WRITE_WORD] = makeTransfer(BENCH_STATION, 'V', WRITE_ELEMENT, BIT_WHOLE_WORD, 1, &b.cell);
  b.floorWrite = FloorClient::writeFrame(WRITE_ELEMENT, 0x1234);
  b.params[WRITE_BIT] = makeTransfer(BENCH_STATION, 'V', BIT_ELEMENT, WRITE_BIT_NUMBER, 1, &b.cell);
  b.address.addressText = "01V00100";

  // The wire server's reply: what campsim sends for the read of 10 words.
  b.rig.sim().clearLog();
  if (b.floor.exchange(b.floorRead[READ_10].data(), static_cast<int>(b.floorRead[READ_10].size())) < 60) {
    why = "floor: no reply to the read of 10 words";
    return false;
  }
  b.wireRead = b.floor.reply();
  const int wireSocket = b.wire.start(benchAddress(GROUP_WIRE, 1), b.wireRead, why);
  if (wireSocket < 0) return false;
  b.wireClient.attach(wireSocket);
  return true;
}

void tearDown() {
  delete bench;
  bench = nullptr;
}

bool driverCall(Op op) {
  Bench& b = *bench;
  switch (op) {
    case READ_1:
    case READ_10:
    case READ_250:
      return b.rig.host().call(CMD_READ_WORDS, &b.params[op]) == DRV_OK;
    case READ_BIT:
      b.params[op].bitNumber = READ_BIT_NUMBER;
      return b.rig.host().call(CMD_READ_BIT, &b.params[op]) == DRV_OK;
    case WRITE_WORD:
      b.cell.value = 0x1234;
      return b.rig.host().call(CMD_WRITE_WORDS, &b.params[op]) == DRV_OK;
    case WRITE_BIT:
      b.cell.value = 1;
      return b.rig.host().call(CMD_WRITE_BIT, &b.params[op]) == DRV_OK;
    case CHECK_ADDRESS:
      return b.rig.host().call(CMD_CHECK_ADDRESS, &b.address) == DRV_OK;
    default:
      return false;
  }
}

bool floorCall(Op op) {
  Bench& b = *bench;
  switch (op) {
    case READ_1:
    case READ_10:
    case READ_250: {
      const std::string& frame = b.floorRead[op];
      if (b.floor.exchange(frame.data(), static_cast<int>(frame.size())) < 20 || b.floor.reply()[3] != '0') return false;
      b.floor.takeWords(b.words, OP_INFO[op].words);
      return true;
    }
    case READ_BIT: {
      const std::string& frame = b.floorRead[op];
      if (b.floor.exchange(frame.data(), static_cast<int>(frame.size())) < 20 || b.floor.reply()[3] != '0') return false;
      b.floor.takeWords(&b.cell.value, 1);
      b.cell.value = static_cast<uint16_t>((b.cell.value >> READ_BIT_NUMBER) & 1);
      return true;
    }
    case WRITE_WORD:
      return b.floor.exchange(b.floorWrite.data(), static_cast<int>(b.floorWrite.size())) >= 20 &&
             b.floor.reply()[3] == '0';
    case WRITE_BIT:
      return b.floor.writeBit(BIT_ELEMENT, WRITE_BIT_NUMBER, true);
    default:
      return false;
  }
}

bool peerCall(Op op) {
  Bench& b = *bench;
  switch (op) {
    case READ_1:
    case READ_10:
    case READ_250:
      return b.peer.readRegisters(0, OP_INFO[op].words, b.words);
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

bool wireCall(Op) {
  Bench& b = *bench;
  const std::string& frame = b.floorRead[READ_10];
  return b.wireClient.exchange(frame.data(), static_cast<int>(frame.size())) >= 20;
}

bool callsCall(Op op) {
  Bench& b = *bench;
  const std::string& frame = b.floorRead[op];
  if (b.floor.exchangeWithDriverCalls(frame.data(), static_cast<int>(frame.size())) < 20 || b.floor.reply()[3] != '0') {
    return false;
  }
  b.floor.takeWords(b.words, OP_INFO[op].words);
  return true;
}

bool applies(Side side, Op op) {
  switch (side) {
    case DRIVER:
      return true;
    case FLOOR:
    case PEER:
      return OP_INFO[op].exchange;
    case WIRE:
    case CALLS:
      return op == READ_10;
    default:
      return false;
  }
}

bool callOnce(Side side, Op op) {
  switch (side) {
    case DRIVER:
      return driverCall(op);
    case FLOOR:
      return floorCall(op);
    case PEER:
      return peerCall(op);
    case WIRE:
      return wireCall(op);
    case CALLS:
      return callsCall(op);
    default:
      return false;
  }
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
      bench->rig.sim().clearLog();
      state.ResumeTiming();
    }
  }
  benchmark::DoNotOptimize(bench->words);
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

void printCell(double value, int width, int decimals) {
  if (value < 0) {
    std::printf(" %*s", width, "-");
  } else {
    std::printf(" %*.*f", width, decimals, value);
  }
}

double ratio(double a, double b) { return a < 0 || b <= 0 ? -1.0 : a / b; }

// The figures of one table: microseconds per call, negative for none.
using MedianOf = std::function<double(Side, Op)>;

void printTable(const char* title, const MedianOf& median) {
  std::printf("\n== %s\n", title);
  std::printf("%-20s %9s %9s %9s %13s %12s\n", "operation", "driver", "floor", "peer", "driver/floor",
              "driver/peer");
  double worstFloor = 0, worstPeer = 0;
  const char* worstFloorOp = "-";
  const char* worstPeerOp = "-";
  for (int op = 0; op < OPS; ++op) {
    const double driver = median(DRIVER, static_cast<Op>(op));
    const double floor = median(FLOOR, static_cast<Op>(op));
    const double peer = median(PEER, static_cast<Op>(op));
    std::printf("%-20s", OP_INFO[op].label);
    printCell(driver, 9, OP_INFO[op].exchange ? 2 : 3);
    printCell(floor, 9, 2);
    printCell(peer, 9, 2);
    printCell(ratio(driver, floor), 13, 3);
    printCell(ratio(driver, peer), 12, 3);
    std::printf("%s\n", op == READ_250 ? "   (peer: 2 requests of 125)" : "");
    if (ratio(driver, floor) > worstFloor) {
      worstFloor = ratio(driver, floor);
      worstFloorOp = OP_INFO[op].label;
    }
    if (ratio(driver, peer) > worstPeer) {
      worstPeer = ratio(driver, peer);
      worstPeerOp = OP_INFO[op].label;
    }
  }
  std::printf("goal driver/floor <= 1.05 for reads and writes: %s (highest %.3f, %s)\n",
              worstFloor <= 1.05 ? "met" : "NOT met", worstFloor, worstFloorOp);
  std::printf("goal driver/peer  <= 1.00:                      %s (highest %.3f, %s)\n",
              worstPeer <= 1.0 ? "met" : "NOT met", worstPeer, worstPeerOp);
}

double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return -1.0;
  const size_t at = static_cast<size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(at, sorted.size() - 1)];
}

// Per-call latencies taken in turn: for each operation, `rounds` rounds in
// which every side makes one call (in an order that rotates from round to
// round), so that whatever else the machine does meanwhile falls on all
// sides alike. Sorted, per side and operation.
struct Paired {
  std::vector<double> taken[SIDES][OPS];
};

bool samplePaired(int rounds, Paired& paired) {
  // A warm-up of every call first, so that the first operation sampled
  // does not pay for caches and branch history the others find warm.
  for (int round = 0; round < 200; ++round) {
    for (int op = 0; op < OPS; ++op) {
      for (int side = 0; side < SIDES; ++side) {
        if (applies(static_cast<Side>(side), static_cast<Op>(op)) && !callOnce(static_cast<Side>(side), static_cast<Op>(op))) {
          return false;
        }
      }
    }
  }
  bench->rig.sim().clearLog();
  for (int op = 0; op < OPS; ++op) {
    Side sides[SIDES];
    int count = 0;
    for (int side = 0; side < SIDES; ++side) {
      if (applies(static_cast<Side>(side), static_cast<Op>(op))) sides[count++] = static_cast<Side>(side);
    }
    for (int s = 0; s < count; ++s) paired.taken[sides[s]][op].reserve(static_cast<size_t>(rounds));
    for (int round = 0; round < rounds; ++round) {
      for (int k = 0; k < count; ++k) {
        const Side side = sides[(round + k) % count];
        const int64_t start = monotonicNs();
        if (!callOnce(side, static_cast<Op>(op))) {
          std::fprintf(stderr, "orx_bench: %s failed while sampling\n", benchName(side, static_cast<Op>(op)).c_str());
          return false;
        }
        paired.taken[side][op].push_back(static_cast<double>(monotonicNs() - start) / 1000.0);
      }
      if ((round + 1) % CLEAR_LOG_EVERY == 0) bench->rig.sim().clearLog();
    }
    for (int s = 0; s < count; ++s) std::sort(paired.taken[sides[s]][op].begin(), paired.taken[sides[s]][op].end());
  }
  return true;
}

// The distribution of the read of 10 words, and (with a directory) its
// cumulative distribution per side as gnuplot data.
bool reportLatencies(const Paired& paired, int rounds, const std::string& dir) {
  const Side sides[] = {DRIVER, FLOOR, PEER};
  std::printf("\n== latency of one read of 10 words, %d calls each, taken in turn (microseconds)\n", rounds);
  std::printf("%-8s %8s %8s %8s %8s %8s %8s\n", "", "min", "p50", "p90", "p99", "p99.9", "max");
  for (Side side : sides) {
    const std::vector<double>& list = paired.taken[side][READ_10];
    if (list.empty()) continue;
    std::printf("%-8s %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f\n", SIDE_NAMES[side], list.front(), percentile(list, 0.5),
                percentile(list, 0.9), percentile(list, 0.99), percentile(list, 0.999), list.back());
    if (dir.empty()) continue;
    const std::string path = dir + "/latency-" + SIDE_NAMES[side] + ".dat";
    std::ofstream out(path, std::ios::trunc);
    out << "# microseconds  fraction of calls at or below\n";
    for (size_t i = 0; i < list.size(); ++i) {
      out << list[i] << ' ' << static_cast<double>(i + 1) / static_cast<double>(list.size()) << '\n';
    }
    if (!out) {
      std::fprintf(stderr, "orx_bench: cannot write %s\n", path.c_str());
      return false;
    }
  }
  return true;
}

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

// Where the CPU goes in a read of 10 words: the calling thread's CPU time
// per call, and that of the busiest other thread (the server's). CPU time
// leaves out the waits for a thread on another CPU to wake up, which make
// most of the spread of wall-clock times. Blocks of 100 calls per side, the
// sides taking turns block by block; the medians of the blocks' figures.
bool reportCpuSplit(int calls) {
  constexpr int BLOCK = 100;
  const int blocks = calls / BLOCK > 0 ? calls / BLOCK : 1;
  const int caller = static_cast<int>(syscall(SYS_gettid));
  const Side sides[] = {DRIVER, FLOOR, CALLS, WIRE, PEER};
  constexpr int COUNT = 5;
  const char* const servers[COUNT] = {"campsim", "campsim", "campsim", "canned-reply server", "libmodbus server"};
  std::vector<double> wall[COUNT], callerCpu[COUNT], serverCpu[COUNT];
  for (int block = 0; block < blocks; ++block) {
    for (int k = 0; k < COUNT; ++k) {
      const int s = (block + k) % COUNT;
      const std::map<int, int64_t> before = threadCpuTimes();
      const int64_t start = monotonicNs();
      for (int i = 0; i < BLOCK; ++i) {
        if (!callOnce(sides[s], READ_10)) return false;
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
    if ((block + 1) % 10 == 0) bench->rig.sim().clearLog();
  }
  double wallUs[COUNT], callerUs[COUNT], serverUs[COUNT];
  std::printf("\n== a read of 10 words by thread: medians of %d blocks of %d calls per side (microseconds per call)\n",
              blocks, BLOCK);
  std::printf("%-8s %8s %12s %12s   %s\n", "", "wall", "caller CPU", "server CPU", "server thread");
  for (int s = 0; s < COUNT; ++s) {
    for (auto* list : {&wall[s], &callerCpu[s], &serverCpu[s]}) std::sort(list->begin(), list->end());
    wallUs[s] = percentile(wall[s], 0.5);
    callerUs[s] = percentile(callerCpu[s], 0.5);
    serverUs[s] = percentile(serverCpu[s], 0.5);
    std::printf("%-8s %8.2f %12.2f %12.2f   %s\n", SIDE_NAMES[sides[s]], wallUs[s], callerUs[s], serverUs[s],
                servers[s]);
  }
  // Indexes into the lists above: 0 driver, 1 floor, 2 calls, 3 wire, 4 peer.
  std::printf("the driver's calling thread spends %.2f us of CPU per call beyond the floor's: %.2f us for its\n"
              "  zero-time wait before the send, %.2f us for the rest (its code)\n",
              callerUs[0] - callerUs[1], callerUs[2] - callerUs[1], callerUs[0] - callerUs[2]);
  std::printf("campsim spends %.2f us of CPU per request, %.2f us more than a server that sends a canned reply\n",
              serverUs[1], serverUs[1] - serverUs[3]);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 10000;
  std::string latencyDir;
  std::vector<char*> passed;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--paired=", 9) == 0) {
      rounds = std::atoi(argv[i] + 9);
    } else if (std::strncmp(argv[i], "--latency-dir=", 14) == 0) {
      latencyDir = argv[i] + 14;
    } else {
      passed.push_back(argv[i]);
    }
  }
  int passedCount = static_cast<int>(passed.size());
  passed.push_back(nullptr);
  benchmark::Initialize(&passedCount, passed.data());
  if (benchmark::ReportUnrecognizedArguments(passedCount, passed.data())) return 2;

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
  printTable("Google Benchmark: medians of the repetitions, wall-clock microseconds per call",
             [&](Side side, Op op) { return reporter.median(benchName(side, op)); });

  bool sampled = true;
  if (rounds > 0) {
    auto paired = std::make_unique<Paired>();
    sampled = samplePaired(rounds, *paired);
    if (sampled) {
      char title[160];
      std::snprintf(title, sizeof title,
                    "taken in turn: medians of %d calls per side and operation, wall-clock microseconds", rounds);
      printTable(title, [&](Side side, Op op) { return percentile(paired->taken[side][op], 0.5); });
      sampled = reportLatencies(*paired, rounds, latencyDir);
    }
    sampled = sampled && reportCpuSplit(rounds);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("\npeak resident memory of this process (ru_maxrss): %ld KiB\n", usage.ru_maxrss);
  std::printf("driver messages during the run: %d\n", driverMessages());
  tearDown();
  benchmark::Shutdown();
  return sampled ? 0 : 1;
}
