// Loopback addresses for tests and benchmarks. The driver's port is fixed at
// 1505, so a listener is told apart by its address alone, and two programs
// that listen on the same address collide.
//
// Each run of a program claims a block of its own, 127.<block>.0.0/16, for
// each suite it uses, and hands out 127.<block>.<group>.<host> from it. The
// claim is a listener on 127.<block>.0.1:1505 held until the process ends:
// the system refuses a second one, whichever program asks (native or under
// Wine, of this build or another), and frees it when the holder dies, so no
// claim outlives its run. Blocks are tried from one derived from the process
// id onwards. Any number of runs of any suites may therefore go on at once.
//
// Not handed out: block 0 (127.0.0.1 and the system's names), 77 (the demo,
// scripts/demo), 255, and the suite numbers below, which builds from before
// this hand-out used as fixed second octets and may still be run beside
// this one. Group 0 of a block holds its claim.
//
// The suites, and how each splits its groups among its files. A suite's
// groups only have to be apart within one process: each case of a program
// that ctest runs alone gets a block of its own anyway.
//
//   suite  program            groups
//   21     test_stations      open_close_test 1-19, links_test 20-30,
//                             fresh_thread_heap_test 42
//   31     test_camp_io       camp_fixture.h: one per case, 1-89
//   41     test_campsim       wire_test: one per case, 1-35, events_test 100-129, cli_test 130-139
//   51     test_orxpoll       orxpoll_cli_test 1-6, live_table_test 7
//   61     orx_bench*         bench_rig.h: 1-4, open-time rigs 10 on
//   71     test_fault_matrix  fault_matrix_test 1-199 (1 + row x 6 + column),
//                             late_reply_test 200 on
//   72     test_soak 1, orx_soak 2, orx_late_sweep 10 on
//   81     test_wireshark     sound 1, raw frames 6, writer 7, pairing 8,
//                             dropped request 9, incomplete frames 10,
//                             faults 20 on (one per case)
//   91, 92 test_loopback      the hand-out's own tests
//   95     test_console       console_api_test 1, console_program_test 2,
//                             browser_run_test 3
//
// Hosts are station numbers where that reads well: 1 to 90.
#pragma once

#include <string>

#include "camp/camp_port.h"

// "127.<block>.<group>.<host>" in this run's block for the suite; group and
// host from 1 to 254. The first time an address is handed out, a listener
// is tried on it at port 1505: one that cannot be placed is reported (see
// setLoopbackReport) as "address 127.x.y.z:1505 is taken by another program",
// since a test that finds a stranger at its address fails for reasons that
// would not say so.
std::string loopbackAddress(int suite, int group, int host);

// The block this run uses for the suite (claimed on first use).
int loopbackBlock(int suite);

// "address <ipv4>:<port> is taken by another program" when no listener can
// be placed there now, else empty.
std::string loopbackTaken(const std::string& ipv4, int port = CAMP_TCP_PORT);

// Where problems of the hand-out go: standard error by default; test
// programs make them failures of the running test (loopback_report.cpp).
void setLoopbackReport(void (*report)(const std::string& problem));
