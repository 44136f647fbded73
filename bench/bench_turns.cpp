// The operations, the driver and the floor on campsim, the calls taken in
// turn and their tables.

#include "bench_turns.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

namespace orxbench {

// Makes each network operation through the driver and through the floor client, times the sides in
// turn and prints medians, ratios and latency distributions. OP_INFO is indexed by Op, so its rows
// must stay in the enum's order; a row's base picks the code to run and its echoless flag the
// station. CampPair::up prepares requests and frames once and must succeed before driverCall or
// floorCall. sampleInTurn leaves sorted lists of microseconds, which percentile reads for the
// tables; a negative figure there means none.
const OpInfo OP_INFO[OPS] = {
    {"read_1", "read 1 word", 1, true, false, READ_1},
    {"read_10", "read 10 words", 10, true, false, READ_10},
    {"read_250", "read 250 words", 250, true, false, READ_250},
    {"read_bit", "read a bit", 1, true, false, READ_BIT},
    {"write_word", "write a word", 0, true, false, WRITE_WORD},
    {"write_bit", "write a bit (RMW)", 0, true, false, WRITE_BIT},
    {"read_1_no_echo", "no echo: read 1 word", 1, true, true, READ_1},
    {"read_10_no_echo", "no echo: read 10 words", 10, true, true, READ_10},
    {"read_250_no_echo", "no echo: read 250 words", 250, true, true, READ_250},
    {"read_bit_no_echo", "no echo: read a bit", 1, true, true, READ_BIT},
    {"write_word_no_echo", "no echo: write a word", 0, true, true, WRITE_WORD},
    {"write_bit_no_echo", "no echo: write a bit", 0, true, true, WRITE_BIT},
    {"check_address", "CMD_CHECK_ADDRESS", 0, false, false, CHECK_ADDRESS},
};

namespace {

constexpr int32_t WRITE_ELEMENT = BENCH_ELEMENT + 300;  // outside the words read
// A word of its own: the word write stores 0x1234 at V400 and the bit write changes only V401, so
// neither disturbs the other.
constexpr int32_t BIT_ELEMENT = WRITE_ELEMENT + 1;
constexpr int READ_BIT_NUMBER = 3;
constexpr int WRITE_BIT_NUMBER = 5;
constexpr int WARM_UP_ROUNDS = 200;
constexpr int NO_ECHO_STATION = 2;
constexpr unsigned SHUFFLE_SEED = 1505;  // the same orders in every run

}  // namespace

// ---- the driver and the floor ----

bool CampPair::up(std::string& why) {
  // The number of the last station doubles as the count: passing 2 brings up stations 1 and 2.
  // Both connect with campsim's default behaviour, and only then does station 2 stop echoing.
  if (!rig_.up(NO_ECHO_STATION, why)) return false;
  campsim::Behaviour echoless;
  echoless.echoless = true;
  rig_.sim().setBehaviour(NO_ECHO_STATION, echoless);
  // The floor clients borrow the driver's own sockets, so calls of the two sides must not overlap:
  // each has to take its whole reply before the other sends.
  floor_.attach(rig_.socketOf(BENCH_STATION));
  floorNoEcho_.attach(rig_.socketOf(NO_ECHO_STATION));
  for (int op = 0; op < OPS; ++op) {
    const OpInfo& info = OP_INFO[op];
    const int station = info.echoless ? NO_ECHO_STATION : BENCH_STATION;
    switch (info.base) {
      case READ_1:
      case READ_10:
      case READ_250:
        // Built here so that no timed call pays for it. The block refers to words_ or cell_,
        // members of this object, which the calls then fill or read in place.
        params_[op] = makeTransfer(station, 'V', BENCH_ELEMENT, BIT_WHOLE_WORD, info.words, words_);
        floorRead_[op] = FloorClient::readFrame(BENCH_ELEMENT, info.words);
        break;
      case READ_BIT:
        params_[op] = makeTransfer(station, 'V', BENCH_ELEMENT, READ_BIT_NUMBER, 1, &cell_);
        floorRead_[op] = FloorClient::readFrame(BENCH_ELEMENT, 1);
        break;
      case WRITE_WORD:
        params_[op] = makeTransfer(station, 'V', WRITE_ELEMENT, BIT_WHOLE_WORD, 1, &cell_);
        break;
      case WRITE_BIT:
        params_[op] = makeTransfer(station, 'V', BIT_ELEMENT, WRITE_BIT_NUMBER, 1, &cell_);
        break;
      default:
        break;
    }
  }
  floorWrite_ = FloorClient::writeFrame(WRITE_ELEMENT, 0x1234);
  address_.addressText = "01V00100";
  return true;
}

// Runs the case of the base operation but passes params_[op], which holds the row's own station:
// WRITE_BIT_NO_ECHO runs the WRITE_BIT case against station 2. An operation without a case returns
// false.
bool CampPair::driverCall(Op op) {
  DriverInstance& host = rig_.host();
  switch (OP_INFO[op].base) {
    case READ_1:
    case READ_10:
    case READ_250:
      return host.call(CMD_READ_WORDS, &params_[op]) == DRV_OK;
    case READ_BIT:
      params_[op].bitNumber = READ_BIT_NUMBER;
      return host.call(CMD_READ_BIT, &params_[op]) == DRV_OK;
    case WRITE_WORD:
      // cell_ is also where the bit reads put their result, so the value is stored afresh before
      // every write.
      cell_.value = 0x1234;
      return host.call(CMD_WRITE_WORDS, &params_[op]) == DRV_OK;
    case WRITE_BIT:
      cell_.value = 1;
      return host.call(CMD_WRITE_BIT, &params_[op]) == DRV_OK;
    case CHECK_ADDRESS:
      return host.call(CMD_CHECK_ADDRESS, &address_) == DRV_OK;
    default:
      return false;
  }
}

bool CampPair::floorCall(Op op) {
  FloorClient& floor = OP_INFO[op].echoless ? floorNoEcho_ : floor_;
  switch (OP_INFO[op].base) {
    case READ_1:
    case READ_10:
    case READ_250: {
      const std::string& frame = floorRead_[op];
      if (floor.exchange(frame.data(), static_cast<int>(frame.size())) < 20 || floor.reply()[3] != '0') return false;
      floor.takeWords(words_, OP_INFO[op].words);
      return true;
    }
    case READ_BIT: {
      const std::string& frame = floorRead_[op];
      if (floor.exchange(frame.data(), static_cast<int>(frame.size())) < 20 || floor.reply()[3] != '0') return false;
      floor.takeWords(&cell_.value, 1);
      // Leaves the bit alone as 0 or 1: V100 holds 0xB694, whose bit 3 is clear, so the cell ends
      // as 0.
      cell_.value = static_cast<uint16_t>((cell_.value >> READ_BIT_NUMBER) & 1);
      return true;
    }
    case WRITE_WORD:
      return floor.exchange(floorWrite_.data(), static_cast<int>(floorWrite_.size())) >= 20 && floor.reply()[3] == '0';
    case WRITE_BIT:
      return floor.writeBit(BIT_ELEMENT, WRITE_BIT_NUMBER, true);
    default:
      return false;
  }
}

// ---- the table ----

namespace {

void printCell(double value, int width, int decimals) {
  if (value < 0) {
    std::printf(" %*s", width, "-");
  } else {
    std::printf(" %*.*f", width, decimals, value);
  }
}

double ratio(double a, double b) { return a < 0 || b <= 0 ? -1.0 : a / b; }

}  // namespace

void printTable(const char* title, const MedianOf& median) {
  std::printf("\n== %s\n", title);
  std::printf("%-24s %9s %9s %9s %13s %12s\n", "operation", "driver", "floor", "peer", "driver/floor", "driver/peer");
  double worstFloor = 0, worstPeer = 0;
  const char* worstFloorOp = "-";
  const char* worstPeerOp = "-";
  bool anyFloor = false, anyPeer = false;
  for (int op = 0; op < OPS; ++op) {
    const double driver = median(DRIVER_COLUMN, static_cast<Op>(op));
    const double floor = median(FLOOR_COLUMN, static_cast<Op>(op));
    const double peer = median(PEER_COLUMN, static_cast<Op>(op));
    anyFloor = anyFloor || ratio(driver, floor) >= 0;
    anyPeer = anyPeer || ratio(driver, peer) >= 0;
    std::printf("%-24s", OP_INFO[op].label);
    printCell(driver, 9, OP_INFO[op].exchange ? 2 : 3);
    printCell(floor, 9, 2);
    printCell(peer, 9, 2);
    printCell(ratio(driver, floor), 13, 3);
    printCell(ratio(driver, peer), 12, 3);
    std::printf("%s\n", op == READ_250 && peer >= 0 ? "   (peer: 2 requests of 125)" : "");
    // A missing ratio is -1 and never passes the starting 0, so rows without a figure cannot
    // become the worst; on a tie the earlier row keeps its name.
    if (ratio(driver, floor) > worstFloor) {
      worstFloor = ratio(driver, floor);
      worstFloorOp = OP_INFO[op].label;
    }
    if (ratio(driver, peer) > worstPeer) {
      worstPeer = ratio(driver, peer);
      worstPeerOp = OP_INFO[op].label;
    }
  }
  if (!anyFloor) {
    std::printf("goal driver/floor <= 1.05 for reads and writes: no figures\n");
  } else {
    // One row over the limit is enough to miss the goal. The unrounded ratio decides, so 1.0504
    // prints as 1.050 and still reads NOT met.
    std::printf("goal driver/floor <= 1.05 for reads and writes: %s (highest %.3f, %s)\n",
                worstFloor <= 1.05 ? "met" : "NOT met", worstFloor, worstFloorOp);
  }
  if (anyPeer) {
    std::printf("goal driver/peer  <= 1.00:                      %s (highest %.3f, %s)\n",
                worstPeer <= 1.0 ? "met" : "NOT met", worstPeer, worstPeerOp);
  }
}

// Nearest rank, without interpolation: of 10000 values, p = 0.5 gives 0.5 * 9999 = 4999.5, rounded
// up to index 5000, and p = 0.99 gives index 9899. The list must already be in ascending order.
double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return -1.0;
  const size_t at = static_cast<size_t>(std::llround(p * static_cast<double>(sorted.size() - 1)));
  return sorted[std::min(at, sorted.size() - 1)];
}

// ---- calls taken in turn ----

bool sampleInTurn(const std::vector<Contender>& sides, int rounds, const std::function<void()>& housekeeping,
                  InTurn& out) {
  // Drops earlier results. A side that an operation does not apply to keeps an empty list, whose
  // median is then -1 and prints as a dash.
  out.taken.assign(sides.size(), {});
  // So that the first operation sampled does not pay for caches and branch
  // history the others find warm.
  for (int round = 0; round < WARM_UP_ROUNDS; ++round) {
    for (int op = 0; op < OPS; ++op) {
      for (const Contender& side : sides) {
        if (side.applies(static_cast<Op>(op)) && !side.call(static_cast<Op>(op))) {
          std::fprintf(stderr, "orx_bench: %s/%s failed in the warm-up\n", side.name, OP_INFO[op].key);
          return false;
        }
      }
    }
  }
  housekeeping();
  for (int op = 0; op < OPS; ++op) {
    // Indices into sides: shuffling them changes the order of the calls, while each time still
    // lands in its own side's list.
    std::vector<size_t> taking;
    for (size_t s = 0; s < sides.size(); ++s) {
      if (sides[s].applies(static_cast<Op>(op))) taking.push_back(s);
    }
    for (size_t s : taking) out.taken[s][op].reserve(static_cast<size_t>(rounds));
    // A new order every round, drawn: with the order rotated instead, of
    // three sides the driver came after the peer in two rounds of three and
    // the floor after the driver, so campsim's code and the socket were
    // warm for the floor and cold for the driver (up to 0.06 in the ratio).
    std::mt19937 draw(SHUFFLE_SEED + static_cast<unsigned>(op));
    for (int round = 0; round < rounds; ++round) {
      std::shuffle(taking.begin(), taking.end(), draw);
      for (size_t s : taking) {
        const int64_t start = monotonicNs();
        if (!sides[s].call(static_cast<Op>(op))) {
          std::fprintf(stderr, "orx_bench: %s/%s failed while sampling\n", sides[s].name, OP_INFO[op].key);
          return false;
        }
        // The clock is read before push_back runs, so storing the figure is not part of it; 12345
        // ns becomes 12.345.
        out.taken[s][op].push_back(static_cast<double>(monotonicNs() - start) / 1000.0);
      }
      // Falls between rounds, when no call is being timed. With 10000 rounds it runs 9 times per
      // operation, after rounds 1024, 2048 and so on to 9216.
      if ((round + 1) % CLEAR_LOG_EVERY == 0) housekeeping();
    }
    for (size_t s : taking) std::sort(out.taken[s][op].begin(), out.taken[s][op].end());
  }
  return true;
}

bool reportLatencies(const std::vector<Contender>& sides, const std::vector<size_t>& shown, const InTurn& inTurn,
                     int rounds, const std::string& dir) {
  std::printf("\n== latency of one read of 10 words, %d calls each, taken in turn (microseconds)\n", rounds);
  std::printf("%-8s %8s %8s %8s %8s %8s %8s\n", "", "min", "p50", "p90", "p99", "p99.9", "max");
  for (size_t s : shown) {
    const std::vector<double>& list = inTurn.taken[s][READ_10];
    if (list.empty()) continue;
    std::printf("%-8s %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f\n", sides[s].name, list.front(), percentile(list, 0.5),
                percentile(list, 0.9), percentile(list, 0.99), percentile(list, 0.999), list.back());
    if (dir.empty()) continue;
    const std::string path = dir + "/latency-" + sides[s].name + ".dat";
    std::ofstream out(path, std::ios::trunc);
    out << "# microseconds  fraction of calls at or below\n";
    // The fraction rises by equal steps to exactly 1: four samples give 0.25, 0.5, 0.75 and 1.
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

// argv[0] matches neither prefix and lands in rest, so a caller sees unknown arguments as a rest
// longer than 1. 9 and 14 are the prefixes' lengths; a repeated flag overwrites the earlier one,
// and --paired= without a number gives 0 rounds.
TurnFlags takeTurnFlags(int argc, char** argv) {
  TurnFlags flags;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--paired=", 9) == 0) {
      flags.rounds = std::atoi(argv[i] + 9);
    } else if (std::strncmp(argv[i], "--latency-dir=", 14) == 0) {
      flags.latencyDir = argv[i] + 14;
    } else {
      flags.rest.push_back(argv[i]);
    }
  }
  return flags;
}

}  // namespace orxbench
