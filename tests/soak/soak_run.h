// A soak run: one driver instance talking to 90 campsim stations at once,
// each on a loopback address of its own (of the run's group), with a
// seeded random mix of block reads, bit reads, block writes and bit writes,
// a few per cent of the requests faulted by the stations themselves (late
// replies and dropped requests among them, some stations without echo), and
// the host's reconnect after every call that got no reply. Every value a
// successful read returns is held against what the station's memory may
// hold (support/memory_model.h), every successful write is looked for
// there, the memory is searched for words no write asked for at the end,
// the host's buffers are fenced by canaries, every call is timed against
// its bound, the first call on a link made anew is watched for waiting on
// the old one, and the sockets are counted before and after.
//
// The short run is an ordinary test (soak_test.cpp); the long one is the
// program orx_soak (soak_main.cpp, run by scripts/soak).
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "support/loopback.h"

namespace soak {

struct Config {
  long operations = 2000;
  uint32_t seed = 1;
  int timeScale = 1;      // multiplies the reply time-out and the bounds
  bool progress = false;  // a line on stderr every tenth of the run
};

// Calls of one kind (a kind of operation, or of station).
struct Calls {
  long calls = 0;
  long results[3] = {};  // DRV_OK, DRV_ERROR, DRV_FAIL
  long reads = 0;        // of the calls, reads
  long readsOk = 0;
  long long slowestMs = 0;
  long long boundMs = 0;  // the stated bound of one call of the kind (operations only)
  long slowCalls = 0;     // over it
};

struct Figures {
  long operations = 0;
  long requests = 0;        // requests the stations received
  long faultsInjected = 0;  // requests the stations misbehaved on
  std::map<std::string, long> faultsByKind;
  long results[3] = {};                                    // calls that returned DRV_OK, DRV_ERROR, DRV_FAIL
  long reconnects = 0;                                     // CMD_RECONNECT after a DRV_FAIL
  long failedReconnects = 0;                               // of those, the ones that did not connect
  std::vector<std::pair<std::string, Calls>> byOperation;  // block read, bit read, block write, bit write
  std::vector<std::pair<std::string, Calls>> byStation;    // by the stations' kind of fault, in plan order
  long abandonedInFlight = 0;      // reconnects that left writes in flight on an old link still open
  long freshLinkCalls = 0;         // first calls on a link made anew
  long freshLinkWaits = 0;         // of those, the ones whose request waited (for something owed on the old link)
  long long freshLinkWorstMs = 0;  // longest from such a call's start to its first request's arrival
  long wordsChecked = 0;           // words compared with the station's memory
  long wrongValues = 0;            // words a successful call got or left that the memory cannot hold
  long wordsSearched = 0;          // words of the stations' memory looked at after the run
  long strayWrites = 0;            // of those, words that hold what no write asked for
  long openAbandonedLinks = 0;     // links given up whose module ends were still open after the run
  long damagedBuffers = 0;         // calls that changed the host's memory outside what they may write
  long leakedSockets = 0;          // descriptors left open by the run (natively; 0 where not countable)
  bool socketsCounted = false;
  int mostLinksPerStation = 0;           // campsim's open connections per station after the run
  long unexpectedMessages = 0;           // messages none of the faults can cause
  std::map<std::string, long> messages;  // by text, the addresses taken out
  long long worstCallMs = 0;
  std::string worstCall;  // which call that was
  long slowCalls = 0;     // calls over their bound
  long long elapsedMs = 0;
  std::string setupFailure;  // why the run could not start; empty when it ran

  // No wrong value, no stray write, no damaged buffer, no leak, no
  // unexpected message, no call over its bound, no wait on an old link, at
  // most one link per station.
  bool passed() const;
};

// Station n listens on host n of the group.
Figures run(const Config& config, const LoopbackGroup& group);

void print(const Figures& figures, FILE* out);

}  // namespace soak
