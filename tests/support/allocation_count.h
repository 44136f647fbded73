// Counting the allocations made on the calling thread between a start and a
// stop: every malloc, calloc and realloc, wherever it comes from (the
// driver, the C library on the driver's behalf). Other threads (campsim's,
// the host library's sink) allocate freely meanwhile. Natively only: the
// allocation functions are interposed in the test program, or, under
// AddressSanitizer, seen through its allocation hooks.
#pragma once

#ifndef _WIN32

void allocationCountStart();
// The allocations since the start on this thread.
int allocationCountStop();

// Counts one allocation and its release made on this thread, through calls
// no optimiser can pair and drop (a malloc and free the compiler sees are
// removed at -O2): the count the counter saw, 1 when it works.
int allocationCountProbe();

#endif
