// orx_soak [OPERATIONS] [SEED]: the long soak run (scripts/soak). Prints the
// figures; exit status 0 when every check held, 1 when one did not (a wrong
// value, a stray write, a damaged buffer, a leaked socket, a call over its
// bound, a first call on a new link that waited on the old one, a message no
// fault explains, more than one link per station), 2 when the run could not
// start or the arguments are wrong.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "soak_run.h"
#include "support/loopback.h"
#include "support/time_scale.h"

namespace {

bool number(const char* text, unsigned long long& value) {
  char* end = nullptr;
  value = std::strtoull(text, &end, 10);
  return end != text && *end == '\0' && text[0] != '-';
}

}  // namespace

int main(int argc, char** argv) {
  soak::Config config;
  config.operations = 50000;
  config.seed = 1;
  config.timeScale = timeScale();
  config.progress = true;
  unsigned long long value = 0;
  if (argc > 3 || (argc > 1 && (!number(argv[1], value) || value == 0))) {
    std::fprintf(stderr, "usage: orx_soak [OPERATIONS] [SEED]\n");
    return 2;
  }
  if (argc > 1) config.operations = static_cast<long>(value);
  if (argc > 2) {
    if (!number(argv[2], value)) {
      std::fprintf(stderr, "usage: orx_soak [OPERATIONS] [SEED]\n");
      return 2;
    }
    config.seed = static_cast<uint32_t>(value);
  }
  const LoopbackGroup stations = loopbackGroup();
  const std::string first = stations.address(1);
  std::printf("soak: %ld operations, seed %u, 90 stations on %s1-90\n", config.operations, config.seed,
              first.substr(0, first.rfind('.') + 1).c_str());
  std::fflush(stdout);
  const soak::Figures figures = soak::run(config, stations);
  soak::print(figures, stdout);
  if (!figures.setupFailure.empty()) return 2;
  const bool passed = figures.passed();
  std::printf("soak: %s\n", passed ? "passed" : "FAILED");
  return passed ? 0 : 1;
}
