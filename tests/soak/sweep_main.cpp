// orx_late_sweep [--calls N] [--seed S] [--reconnect] [--header]
// [--trace] FAULTS: one case of the late-reply sweep, run long (scripts/
// late-sweep runs every case, a process each). FAULTS is campsim --fault
// kinds, comma-separated, at a reply time-out of 100 ms ("delay=110",
// "delay=50-250,noecho", "noreply%5"). Prints the case's line (under the
// header line with --header); exit status 0 when every check held, 1 when
// one did not (a wrong value, a stray write, a call over its bound), 2 when
// the case could not run or the arguments are wrong. --seed seeds campsim's
// draws (1 unless given; 0 is refused). --reconnect makes the
// link anew after every call that failed, as most hosts do (the case's name
// gets " +rc"). --trace writes every call and every frame the station took
// up or sent, timed, to standard error.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "campsim/sim_config.h"
#include "support/late_sweep.h"
#include "support/time_scale.h"

namespace {

// The station's behaviour from campsim --fault kinds, comma-separated.
bool behaviourOf(const std::string& faults, campsim::Behaviour& behaviour, std::string& error) {
  constexpr int STATION = 3;  // any: the kinds are taken as one station's
  std::map<int, campsim::Behaviour> behaviours;
  size_t from = 0;
  while (from <= faults.size()) {
    const size_t comma = std::min(faults.find(',', from), faults.size());
    char station[8];
    std::snprintf(station, sizeof station, "%.2d:", STATION);
    if (!campsim::addFaultSpec(station + faults.substr(from, comma - from), behaviours, error)) return false;
    from = comma + 1;
  }
  behaviour = behaviours[STATION];
  return true;
}

bool number(const char* text, unsigned long long& value) {
  char* end = nullptr;
  value = std::strtoull(text, &end, 10);
  return text[0] >= '0' && text[0] <= '9' && *end == '\0';
}

int usage() {
  std::fprintf(stderr, "usage: orx_late_sweep [--calls N] [--seed S] [--reconnect] [--header] [--trace] FAULTS\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  sweep::Case c;
  c.seed = 1;
  c.timeScale = timeScale();
  bool header = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    unsigned long long value = 0;
    if (std::strcmp(arg, "--header") == 0) {
      header = true;
    } else if (std::strcmp(arg, "--reconnect") == 0) {
      c.reconnect = true;
    } else if (std::strcmp(arg, "--trace") == 0) {
      c.trace = stderr;
    } else if (std::strcmp(arg, "--calls") == 0 || std::strcmp(arg, "--seed") == 0) {
      if (i + 1 == argc || !number(argv[i + 1], value)) return usage();
      ++i;
      if (arg[2] == 'c') {
        if (value == 0 || value > 10000000) return usage();
        c.calls = static_cast<long>(value);
      } else {
        if (value == 0 || value > 0xFFFFFFFFull) return usage();
        c.seed = static_cast<uint32_t>(value);
      }
    } else if (arg[0] == '-' || !c.name.empty()) {
      return usage();
    } else {
      c.name = arg;
    }
  }
  if (c.name.empty()) return usage();
  sweep::Figures figures;
  if (behaviourOf(c.name, c.behaviour, figures.setupFailure)) figures = sweep::run(c);
  if (header) sweep::printHeader(stdout);
  sweep::printLine(c, figures, stdout);
  if (!figures.setupFailure.empty()) return 2;
  return figures.passed() ? 0 : 1;
}
