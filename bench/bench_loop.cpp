// orx_bench_loop N [echo | no-echo]: N reads of 10 words through OrxMain
// and nothing else after the set-up, from a module that echoes its requests
// (the default) or from one that gives no echo. The fixed workload that scripts/bench runs under strace
// (system calls of the calling thread) and callgrind (instructions inside
// OrxMain); two runs with different N, subtracted, leave the cost of the
// reads alone. Nothing is interposed here, so what is counted is the
// driver and the C library as a host runs them.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_rig.h"

int main(int argc, char** argv) {
  using orxbench::BENCH_ELEMENT;
  using orxbench::BENCH_STATION;
  using orxbench::DriverRig;
  using orxbench::patternWord;
  const long reads = argc > 1 ? std::atol(argv[1]) : 0;
  const bool noEcho = argc > 2 && std::strcmp(argv[2], "no-echo") == 0;
  if (reads <= 0 || (argc > 2 && !noEcho && std::strcmp(argv[2], "echo") != 0)) {
    std::fprintf(stderr, "usage: orx_bench_loop N [echo | no-echo]\n");
    return 2;
  }
  DriverRig rig;
  std::string why;
  if (!rig.up(1, why)) {
    std::fprintf(stderr, "orx_bench_loop: %s\n", why.c_str());
    return 1;
  }
  if (noEcho) {
    campsim::Behaviour echoless;
    echoless.echoless = true;
    rig.sim().setBehaviour(BENCH_STATION, echoless);
  }
  uint16_t words[10] = {};
  TransferParams params = makeTransfer(BENCH_STATION, 'V', BENCH_ELEMENT, BIT_WHOLE_WORD, 10, words);
  for (long i = 0; i < reads; ++i) {
    if (rig.host().call(CMD_READ_WORDS, &params) != DRV_OK) {
      std::fprintf(stderr, "orx_bench_loop: read %ld failed\n", i);
      return 1;
    }
  }
  for (int i = 0; i < 10; ++i) {
    if (words[i] != patternWord(i)) {
      std::fprintf(stderr, "orx_bench_loop: word %d read as %04X\n", i, words[i]);
      return 1;
    }
  }
  return 0;
}
