// What the two timing programs share, orx_bench (the native library) and
// orx_bench_win32 (orxTIP.dll under Wine): the operations timed, the driver
// and the floor client on one campsim station, the calls taken in turn, the
// table of medians and ratios and the latency distribution.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bench_rig.h"
#include "floor_client.h"

namespace orxbench {

// Every exchange twice: on a module that echoes its requests (station 1,
// campsim's default and what a CP-2572 does) and on one that answers with
// "00000000" in their place (station 2), where the driver looks at what has
// arrived before each send.
enum Op {
  READ_1,
  READ_10,
  READ_250,
  READ_BIT,
  WRITE_WORD,
  WRITE_BIT,
  READ_1_NO_ECHO,
  READ_10_NO_ECHO,
  READ_250_NO_ECHO,
  READ_BIT_NO_ECHO,
  WRITE_WORD_NO_ECHO,
  WRITE_BIT_NO_ECHO,
  CHECK_ADDRESS,
  OPS
};

struct OpInfo {
  const char* key;    // benchmark name after the side
  const char* label;  // the table's row
  int words;          // words read (reads only)
  bool exchange;      // a network exchange: held to the driver/floor goal
  bool echoless;      // on the station whose module gives no echo
  Op base;            // the same operation on the echoing module
};

extern const OpInfo OP_INFO[OPS];

constexpr int64_t CLEAR_LOG_EVERY = 1024;  // calls between clearing campsim's frame log

// The driver (through OrxMain) and the floor client on the driver's own
// connections to campsim's stations 1 (echoes) and 2 (no echo), and every
// operation of each.
class CampPair {
 public:
  bool up(std::string& why);
  bool driverCall(Op op);
  bool floorCall(Op op);  // CHECK_ADDRESS has no floor: false

  DriverRig& rig() { return rig_; }
  FloorClient& floor() { return floor_; }
  const std::string& readRequest(Op op) const { return floorRead_[OP_INFO[op].base]; }  // the reads
  uint16_t* words() { return words_; }

 private:
  DriverRig rig_;
  FloorClient floor_;
  FloorClient floorNoEcho_;
  uint16_t words_[BENCH_WORDS + 6] = {};
  ValueCell cell_{0x5A5A, 0};
  TransferParams params_[OPS] = {};
  AddressParams address_{};
  std::string floorRead_[OPS];
  std::string floorWrite_;
};

// The table's columns.
enum Column { DRIVER_COLUMN, FLOOR_COLUMN, PEER_COLUMN, COLUMNS };

// Microseconds per call, negative for none.
using MedianOf = std::function<double(Column, Op)>;

// The rows of every operation, the ratios, and whether the goals are met
// (driver/floor at most 1.05 for the exchanges; driver/peer at most 1.0,
// said only when some peer ratio is there).
void printTable(const char* title, const MedianOf& median);

// The value at fraction p of a sorted list; negative when it is empty.
double percentile(const std::vector<double>& sorted, double p);

// One side of the comparison.
struct Contender {
  const char* name;
  std::function<bool(Op)> applies;
  std::function<bool(Op)> call;  // one call; false when it failed
};

// Per-call latencies, microseconds, sorted: taken[contender][op].
struct InTurn {
  std::vector<std::array<std::vector<double>, OPS>> taken;
  double median(size_t contender, Op op) const { return percentile(taken[contender][op], 0.5); }
};

// For each operation, `rounds` rounds in which every contender it applies
// to makes one call, in an order drawn afresh each round (from a fixed
// seed), each call timed on its own: whatever else the machine does
// meanwhile falls on all sides alike, and each side follows each other side
// equally often. A warm-up of every call comes first; `housekeeping` runs
// every CLEAR_LOG_EVERY rounds, outside the timed calls.
bool sampleInTurn(const std::vector<Contender>& sides, int rounds, const std::function<void()>& housekeeping,
                  InTurn& out);

// The distribution of the read of 10 words for the contenders named by
// index, and (with a directory) its cumulative distribution per contender
// as gnuplot data, latency-<name>.dat.
bool reportLatencies(const std::vector<Contender>& sides, const std::vector<size_t>& shown, const InTurn& inTurn,
                     int rounds, const std::string& dir);

// Keeps the program's own flags (--paired=N, --latency-dir=DIR) and passes
// the rest on.
struct TurnFlags {
  int rounds = 10000;
  std::string latencyDir;
  std::vector<char*> rest;  // argv[0] and every other argument
};
TurnFlags takeTurnFlags(int argc, char** argv);

}  // namespace orxbench
