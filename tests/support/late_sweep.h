// One case of the late-reply sweep: a station that answers late, drops
// requests, talks unasked, echoes the wrong element or gives no echo (any
// campsim behaviour), and a host that polls it: reads of two constant
// elements, a word write, a read of the written word, a bit write, a read of
// that word, over and over. Every read that succeeds is held against what
// the memory may hold (memory_model.h), the memory is searched for words no
// write asked for once the station has worked through what it owes, and
// every call is timed against the driver's stated bound. The host keeps
// polling the link after a call that failed; or, as most hosts do, makes it
// anew.
//
// The short sweep is a table of cases in tests/fault_matrix
// (late_reply_test.cpp); the long one runs a case a process, for as many
// calls as asked (orx_late_sweep, tests/soak/sweep_main.cpp, run by
// scripts/late-sweep).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "campsim/campsim.h"

namespace sweep {

struct Case {
  std::string name;              // the case's line says it
  campsim::Behaviour behaviour;  // the station's, at a reply time-out of 100 ms
  long calls = 600;
  int pauseMs = 0;         // between calls, as a host that polls at an interval
  uint32_t seed = 0;       // campsim's draws (probability, jitter); 0: one drawn for the case
  int timeScale = 1;       // multiplies the time-out, the behaviour's times, the pause and the bounds
  bool reconnect = false;  // CMD_RECONNECT after every DRV_FAIL
  FILE* trace = nullptr;   // not null: every call and every frame, timed, for finding out what went wrong
};

struct Figures {
  uint32_t seed = 0;  // campsim's draws were seeded with it
  long calls = 0;
  long results[3] = {};  // DRV_OK, DRV_ERROR, DRV_FAIL
  long reads = 0;
  long readsOk = 0;
  long wrongValues = 0;               // reads that succeeded with a value the memory cannot hold
  long wordsSearched = 0;             // the station's words looked at after the run
  long strayWrites = 0;               // of those, words holding what no write asked for
  std::vector<std::string> problems;  // the first few wrong values and stray writes, said
  long reconnects = 0;
  long failedReconnects = 0;
  long requests = 0;                // requests the station took up
  long lateReplies = 0;             // replies it sent later than the reply time-out after taking the request up
  long dropped = 0;                 // requests it never answered
  long long slowestMs = 0;          // of all calls
  std::string slowestCall;          // which kind of call that was
  long long slowestCommandMs = 0;   // of the reads and word writes, one command each
  long long slowestBitWriteMs = 0;  // of the bit writes, a read and a write
  long long boundMs = 0;            // the stated bound of one command, and a margin for a slow host
  long long bitWriteBoundMs = 0;    // two commands' bound, and the same margin
  long slowCalls = 0;               // over their bound
  bool drained = false;             // the station worked through its queue after the calls
  long long drainMs = 0;            // how long that took (at most two minutes)
  long long elapsedMs = 0;
  std::string setupFailure;  // why the case could not run; empty when it ran

  bool passed() const {
    return setupFailure.empty() && wrongValues == 0 && strayWrites == 0 && slowCalls == 0 && failedReconnects == 0;
  }
};

Figures run(const Case& c);

// One line per case, under a header line.
void printHeader(FILE* out);
void printLine(const Case& c, const Figures& figures, FILE* out);

}  // namespace sweep
