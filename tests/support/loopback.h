// Loopback addresses for tests and benchmarks. The driver's port is fixed at
// 1505, so a listener is told apart by its address alone, and two programs
// that listen on the same address collide.
//
// A process hands out groups of addresses, 127.<block>.<group>.<host>:
// loopbackGroup() gives a group no other hand-out of the process has had, so
// a test takes a fresh group wherever it needs addresses, and one that needs
// an address again (a reconnect to the same station) keeps its group.
//
// The blocks are the process's own. It claims a block, 127.<block>.0.0/16,
// at its first hand-out and another whenever the block's groups, 1 to 254,
// are all out. The claim is a listener on 127.<block>.0.1:1505 held until the
// process ends: the system refuses a second one, whichever program asks
// (native or under Wine, of this build or another), and frees it when the
// holder dies, so no claim outlives its run. Blocks are tried from one
// derived from the process id onwards. Any number of test programs, and of
// runs of them, may therefore go on at once.
//
// Never claimed: block 0 (127.0.0.1 and the system's names), 77 (the demo,
// scripts/demo), 255, and 21, 31, 41, 51, 61, 71, 72 and 81, which builds
// from before this hand-out used as fixed second octets and which may still
// be run beside it.
//
// Hosts are station numbers where that reads well: 1 to 90.
#pragma once

#include <string>

#include "camp/camp_port.h"

// A group of loopback addresses of this process's own.
class LoopbackGroup {
 public:
  // "127.<block>.<group>.<host>", host from 1 to 254. The first time an
  // address is handed out, a listener is tried on it at port 1505: one that
  // cannot be placed is reported (see setLoopbackReport) as "address
  // 127.x.y.z:1505 is taken by another program", since a test that finds a
  // stranger at its address fails for reasons that would not say so.
  std::string address(int host) const;

 private:
  friend LoopbackGroup loopbackGroup();
  LoopbackGroup(int block, int group) : block_(block), group_(group) {}

  int block_;
  int group_;
};

// A group that no other call of this process has handed out.
LoopbackGroup loopbackGroup();

// "address <ipv4>:<port> is taken by another program" when no listener can
// be placed there now, else empty.
std::string loopbackTaken(const std::string& ipv4, int port = CAMP_TCP_PORT);

// Where problems of the hand-out go: standard error by default; test
// programs make them failures of the running test (loopback_report.cpp).
void setLoopbackReport(void (*report)(const std::string& problem));
