// One case of the late-reply sweep, run long: a station that answers late,
// drops requests, or gives no echo (any mix campsim's --fault kinds give it),
// and a host that polls it back to back, as tests/fault_matrix/
// late_reply_test.cpp does: reads of two constant elements, a word write, a
// read of the written word, a bit write, a read of that word, over and over.
// Every read that succeeds is held against what the memory may hold
// (memory_model.h), the memory is searched for words no write asked for
// once the station has worked through what it owes, and every call is timed
// against the driver's stated bound. Like the test, the host keeps polling
// the link after a call that failed; or, as most hosts do, makes it anew.
//
// orx_late_sweep (sweep_main.cpp, run by scripts/late-sweep) runs one case
// per process.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace sweep {

struct Case {
  // campsim --fault kinds, comma-separated, at a reply time-out of 100 ms:
  // "delay=110", "delay=50-250,noecho", "delay=220%5", "noreply%5".
  std::string faults;
  long calls = 600;
  uint32_t seed = 1;
  int timeScale = 1;  // multiplies the time-out, the delays and the bounds
  bool reconnect = false;  // CMD_RECONNECT after every DRV_FAIL
  FILE* trace = nullptr;  // not null: every call and every frame, timed, for finding out what went wrong
};

struct Figures {
  long calls = 0;
  long results[3] = {};  // DRV_OK, DRV_ERROR, DRV_FAIL
  long reads = 0;
  long readsOk = 0;
  long wrongValues = 0;    // reads that succeeded with a value the memory cannot hold
  long wordsSearched = 0;  // the station's words looked at after the run
  long strayWrites = 0;    // of those, words holding what no write asked for
  long reconnects = 0;
  long failedReconnects = 0;
  long requests = 0;       // requests the station took up
  long lateReplies = 0;    // replies it sent later than the reply time-out after taking the request up
  long dropped = 0;        // requests it never answered
  long long slowestMs = 0;
  std::string slowestCall;  // which kind of call that was
  long long boundMs = 0;    // the stated bound of one command; a bit write has twice it
  long slowCalls = 0;       // over their bound
  bool drained = false;      // the station worked through its queue after the calls
  long long drainMs = 0;     // how long that took (at most two minutes)
  long long elapsedMs = 0;
  std::string setupFailure;  // why the case could not run (faults it cannot read, a bind); empty when it ran

  bool passed() const {
    return setupFailure.empty() && wrongValues == 0 && strayWrites == 0 && slowCalls == 0 && failedReconnects == 0;
  }
};

Figures run(const Case& c);

// One line per case, under a header line.
void printHeader(FILE* out);
void printLine(const Case& c, const Figures& figures, FILE* out);

}  // namespace sweep
