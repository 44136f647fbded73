// orx_bench_costs: what one call costs inside the driver, counted rather
// than timed.
//
//   orx_bench_costs alloc        heap calls made on the calling thread while
//                                OrxMain runs, for every command
//   orx_bench_costs calls N      the C library's socket, wait and clock
//                                calls made inside OrxMain, per read of 10
//                                words over N reads, on a module that echoes
//                                and on one that gives no echo (and the
//                                floor's, over the first connection)
//   orx_bench_costs open         CMD_OPEN for 1, 10 and 90 stations, less the
//                                fixed waits it is made of
//   orx_bench_costs sizes        the driver's fixed tables, from its own
//                                constants: links, owed requests, frames
//
// (orx_bench_loop is the plain workload that scripts/bench runs under strace
// and callgrind.) The allocation functions and the socket calls are
// interposed in this program and counted only on the thread that calls OrxMain, and only while
// it does: campsim's threads allocate and receive freely meanwhile.

#include <dlfcn.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/syscall.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "bench_rig.h"
#include "camp/ledger.h"
#include "camp/link.h"
#include "floor_client.h"

// ---- counting, per thread, only while `counting` is set ----

namespace {

enum Counted {
  C_MALLOC,
  C_CALLOC,
  C_REALLOC,
  C_FREE,
  C_ALIGNED,
  C_SEND,
  C_RECV,
  C_PPOLL,
  C_POLL,
  C_SELECT,
  C_READ,
  C_WRITE,
  C_NANOSLEEP,
  C_CLOCK,
  COUNTED
};

const char* const COUNTED_NAMES[COUNTED] = {"malloc", "calloc", "realloc",   "free",         "aligned",
                                            "send",   "recv",   "ppoll",     "poll",         "select",
                                            "read",   "write",  "nanosleep", "clock_gettime"};

thread_local bool counting = false;
thread_local long counts[COUNTED] = {};

inline void note(Counted what) {
  if (counting) ++counts[what];
}

void resetCounts() {
  for (long& count : counts) count = 0;
}

// The next definition of a C library function, looked up once. dlsym may
// allocate; the lookups happen before anything is counted.
template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using SendFn = ssize_t (*)(int, const void*, size_t, int);
using RecvFn = ssize_t (*)(int, void*, size_t, int);
using PpollFn = int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*);
using PollFn = int (*)(pollfd*, nfds_t, int);
using SelectFn = int (*)(int, fd_set*, fd_set*, fd_set*, timeval*);
using ReadFn = ssize_t (*)(int, void*, size_t);
using WriteFn = ssize_t (*)(int, const void*, size_t);
using NanosleepFn = int (*)(const timespec*, timespec*);
using ClockFn = int (*)(clockid_t, timespec*);
using SyscallFn = long (*)(long, ...);

SendFn realSend;
RecvFn realRecv;
PpollFn realPpoll;
PollFn realPoll;
SelectFn realSelect;
ReadFn realRead;
WriteFn realWrite;
NanosleepFn realNanosleep;
ClockFn realClock;
SyscallFn realSyscall;

void resolveAll() {
  realSend = next<SendFn>("send");
  realRecv = next<RecvFn>("recv");
  realPpoll = next<PpollFn>("ppoll");
  realPoll = next<PollFn>("poll");
  realSelect = next<SelectFn>("select");
  realRead = next<ReadFn>("read");
  realWrite = next<WriteFn>("write");
  realNanosleep = next<NanosleepFn>("nanosleep");
  realClock = next<ClockFn>("clock_gettime");
  realSyscall = next<SyscallFn>("syscall");
}

}  // namespace

// glibc's own allocator entry points, which the interposed ones hand on to.
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* old, size_t size);
extern "C" void __libc_free(void* block);
extern "C" void* __libc_memalign(size_t alignment, size_t size);

extern "C" {

void* malloc(size_t size) {
  note(C_MALLOC);
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  note(C_CALLOC);
  return __libc_calloc(count, size);
}
void* realloc(void* old, size_t size) {
  note(C_REALLOC);
  return __libc_realloc(old, size);
}
void free(void* block) {
  if (block != nullptr) note(C_FREE);
  __libc_free(block);
}
void* aligned_alloc(size_t alignment, size_t size) {
  note(C_ALIGNED);
  return __libc_memalign(alignment, size);
}
void* memalign(size_t alignment, size_t size) {
  note(C_ALIGNED);
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
  note(C_ALIGNED);
  void* block = __libc_memalign(alignment, size);
  if (block == nullptr) return ENOMEM;
  *out = block;
  return 0;
}

ssize_t send(int fd, const void* data, size_t length, int flags) {
  note(C_SEND);
  return realSend(fd, data, length, flags);
}
ssize_t recv(int fd, void* buffer, size_t length, int flags) {
  note(C_RECV);
  return realRecv(fd, buffer, length, flags);
}
int ppoll(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask) {
  note(C_PPOLL);
  return realPpoll(fds, count, timeout, mask);
}
int poll(pollfd* fds, nfds_t count, int timeoutMs) {
  note(C_POLL);
  return realPoll(fds, count, timeoutMs);
}
int select(int count, fd_set* reads, fd_set* writes, fd_set* errors, timeval* timeout) {
  note(C_SELECT);
  return realSelect(count, reads, writes, errors, timeout);
}
ssize_t read(int fd, void* buffer, size_t length) {
  note(C_READ);
  return realRead(fd, buffer, length);
}
ssize_t write(int fd, const void* data, size_t length) {
  note(C_WRITE);
  return realWrite(fd, data, length);
}
int nanosleep(const timespec* wait, timespec* left) {
  note(C_NANOSLEEP);
  return realNanosleep(wait, left);
}
int clock_gettime(clockid_t clock, timespec* now) {
  note(C_CLOCK);
  return realClock(clock, now);
}
// The driver makes its wait and its receive that never waits as the system
// calls themselves on Linux (src/platform/net_posix.cpp): counted with the
// C library's calls of the same name. Six arguments at most, as the kernel
// takes.
long syscall(long number, ...) {
  va_list args;
  va_start(args, number);
  long a[6];
  for (long& arg : a) arg = va_arg(args, long);
  va_end(args);
  if (number == SYS_ppoll) note(C_PPOLL);
  if (number == SYS_recvfrom) note(C_RECV);
  return realSyscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

}  // extern "C"

namespace {

using orxbench::BENCH_ELEMENT;
using orxbench::BENCH_TIMEOUT;
using orxbench::BENCH_WORDS;
using orxbench::DriverRig;
using orxbench::FloorClient;
using orxbench::silenceDriverMessages;

constexpr int32_t WRITE_ELEMENT = BENCH_ELEMENT + 300;

// One call with the counters on; the counts stay for the caller to read.
int32_t countedCall(DriverInstance& host, int32_t command, void* params) {
  resetCounts();
  counting = true;
  const int32_t result = host.call(command, params);
  counting = false;
  return result;
}

long allocationsCounted() { return counts[C_MALLOC] + counts[C_CALLOC] + counts[C_REALLOC] + counts[C_ALIGNED]; }

int countAllocations() {
  DriverRig rig;
  std::string why;
  // The open is counted too: a second open of the same rig does all the
  // work of the first (closes the links, reads the file, connects anew).
  if (!rig.up(2, why)) {
    std::fprintf(stderr, "orx_bench_costs: %s\n", why.c_str());
    return 1;
  }
  DriverInstance& host = rig.host();
  uint16_t words[BENCH_WORDS] = {};
  ValueCell cell{0, 1};
  TransferParams read1 = makeTransfer(1, 'V', BENCH_ELEMENT, BIT_WHOLE_WORD, 1, words);
  TransferParams read10 = makeTransfer(1, 'V', BENCH_ELEMENT, BIT_WHOLE_WORD, 10, words);
  TransferParams read250 = makeTransfer(1, 'V', BENCH_ELEMENT, BIT_WHOLE_WORD, 250, words);
  TransferParams readBit = makeTransfer(1, 'V', BENCH_ELEMENT, 3, 1, &cell);
  TransferParams writeWord = makeTransfer(1, 'V', WRITE_ELEMENT, BIT_WHOLE_WORD, 1, &cell);
  TransferParams writeBit = makeTransfer(1, 'V', WRITE_ELEMENT + 1, 5, 1, &cell);
  TransferParams errorRead = makeTransfer(2, 'V', BENCH_ELEMENT, BIT_WHOLE_WORD, 10, words);
  TransferParams refused = makeTransfer(1, 'Q', BENCH_ELEMENT, BIT_WHOLE_WORD, 1, &cell);
  AddressParams address{};
  address.addressText = "01V00100";
  AddressParams block{};
  block.addressText = "01V00100";
  block.blockLength = 250;
  DescribeParams describe{};
  OpenParams open{};
  open.activeFlag = 1;
  open.replyTimeout = BENCH_TIMEOUT;
  ReconnectParams reconnect{1};
  SerialParams serial{};
  std::snprintf(serial.portName, sizeof serial.portName, "NUL");
  std::snprintf(host.work()->serialPortName, sizeof host.work()->serialPortName, "NUL");
  host.work()->serialSettings = SerialSettings{9600, 8, 0, 0};
  host.work()->serialFlags = 0;

  campsim::Behaviour errorReply;
  errorReply.fault = campsim::Fault::ErrorReply;
  rig.sim().setBehaviour(2, errorReply);

  struct Call {
    const char* what;
    int32_t command;
    void* params;
  } calls[] = {
      {"CMD_DESCRIBE", CMD_DESCRIBE, &describe},
      {"CMD_CHECK_ADDRESS", CMD_CHECK_ADDRESS, &address},
      {"CMD_CHECK_BLOCK", CMD_CHECK_BLOCK, &block},
      {"CMD_OPEN (2 stations)", CMD_OPEN, &open},
      {"CMD_RECONNECT", CMD_RECONNECT, &reconnect},
      {"CMD_READ_WORDS 1", CMD_READ_WORDS, &read1},
      {"CMD_READ_WORDS 10", CMD_READ_WORDS, &read10},
      {"CMD_READ_WORDS 250", CMD_READ_WORDS, &read250},
      {"CMD_READ_BIT", CMD_READ_BIT, &readBit},
      {"CMD_WRITE_WORDS 1", CMD_WRITE_WORDS, &writeWord},
      {"CMD_WRITE_BIT", CMD_WRITE_BIT, &writeBit},
      {"read, error reply", CMD_READ_WORDS, &errorRead},
      {"read, refused letter", CMD_READ_WORDS, &refused},
      {"CMD_SERIAL_OPEN (NUL)", CMD_SERIAL_OPEN, nullptr},
      {"CMD_SERIAL_REOPEN (NUL)", CMD_SERIAL_REOPEN, &serial},
      {"CMD_SERIAL_CLOSE", CMD_SERIAL_CLOSE, nullptr},
      {"CMD_CLOSE", CMD_CLOSE, nullptr},
  };
  std::printf("== heap calls on the calling thread during one OrxMain call\n");
  std::printf("%-26s %6s %12s %6s\n", "command", "result", "allocations", "frees");
  long total = 0;
  for (const Call& call : calls) {
    const int32_t result = countedCall(host, call.command, call.params);
    total += allocationsCounted() + counts[C_FREE];
    std::printf("%-26s %6d %12ld %6ld\n", call.what, result, allocationsCounted(), counts[C_FREE]);
  }
  std::printf("heap calls in all: %ld (goal 0: %s)\n", total, total == 0 ? "met" : "NOT met");
  return 0;
}

// The driver's calls per read on a station whose module echoes its
// requests (campsim's default) and on one whose module gives no echo, and
// the floor's on the first station's connection.
int countCalls(long reads) {
  DriverRig rig;
  std::string why;
  if (!rig.up(2, why)) {
    std::fprintf(stderr, "orx_bench_costs: %s\n", why.c_str());
    return 1;
  }
  campsim::Behaviour echoless;
  echoless.echoless = true;
  rig.sim().setBehaviour(2, echoless);
  enum { ECHO, NO_ECHO, FLOOR, COLUMNS };
  long totals[COLUMNS][COUNTED] = {};
  uint16_t words[10] = {};
  for (int station = 1; station <= 2; ++station) {
    TransferParams params = makeTransfer(station, 'V', BENCH_ELEMENT, BIT_WHOLE_WORD, 10, words);
    for (long i = 0; i < reads; ++i) {
      if (countedCall(rig.host(), CMD_READ_WORDS, &params) != DRV_OK) {
        std::fprintf(stderr, "orx_bench_costs: read %ld of station %d failed\n", i, station);
        return 1;
      }
      for (int c = 0; c < COUNTED; ++c) totals[station == 1 ? ECHO : NO_ECHO][c] += counts[c];
      if ((i + 1) % 1024 == 0) rig.sim().clearLog();
    }
  }
  FloorClient floor(rig.socketOf(1));
  const std::string frame = FloorClient::readFrame(BENCH_ELEMENT, 10);
  for (long i = 0; i < reads; ++i) {
    resetCounts();
    counting = true;
    const int got = floor.exchange(frame.data(), static_cast<int>(frame.size()));
    counting = false;
    if (got < 60) {
      std::fprintf(stderr, "orx_bench_costs: floor read %ld failed\n", i);
      return 1;
    }
    for (int c = 0; c < COUNTED; ++c) totals[FLOOR][c] += counts[c];
    if ((i + 1) % 1024 == 0) rig.sim().clearLog();
  }
  std::printf("== C library calls per read of 10 words, averaged over %ld reads (calling thread only)\n", reads);
  std::printf("%-14s %8s %8s %8s\n", "call", "driver", "driver", "floor");
  std::printf("%-14s %8s %8s\n", "", "echo", "no echo");
  double system[COLUMNS] = {};
  for (int c = C_SEND; c < COUNTED; ++c) {
    double per[COLUMNS];
    bool any = false;
    for (int k = 0; k < COLUMNS; ++k) {
      per[k] = static_cast<double>(totals[k][c]) / static_cast<double>(reads);
      any = any || per[k] != 0;
      if (c != C_CLOCK) system[k] += per[k];
    }
    if (!any) continue;
    std::printf("%-14s %8.2f %8.2f %8.2f%s\n", COUNTED_NAMES[c], per[ECHO], per[NO_ECHO], per[FLOOR],
                c == C_CLOCK ? "   (vDSO: no system call)" : "");
  }
  std::printf("%-14s %8.2f %8.2f %8.2f\n", "system calls", system[ECHO], system[NO_ECHO], system[FLOOR]);
  long heap = 0;
  for (int k = ECHO; k <= NO_ECHO; ++k) {
    for (int c = C_MALLOC; c <= C_ALIGNED; ++c) heap += totals[k][c];
  }
  std::printf("heap calls inside OrxMain over the %ld reads of each station: %ld\n", reads, heap);
  return 0;
}

// CMD_OPEN is, per station with an address, a fixed 50 ms sleep between
// two connects and a drain of the new link that waits up to 100 us for
// input nobody sent. The same waits, made here without the driver on this
// machine (its timer overshoots each of them a little), and the thread's
// CPU time during the open tell whether anything else takes time.
int openTimes() {
  constexpr double WAIT_MS = 50.0;  // the link set-up's fixed wait per station
  constexpr double DRAIN_MS = 0.1;  // the drain's wait for unasked input
  const int sizes[] = {1, 10, 90};
  std::printf("== CMD_OPEN for n stations on campsim (milliseconds)\n");
  std::printf("%-8s %10s %14s %14s %12s %14s\n", "stations", "open", "n x 50.1", "waits alone", "beyond them",
              "on the CPU");
  for (int i = 0; i < 3; ++i) {
    const int n = sizes[i];
    DriverRig rig;
    std::string why;
    if (!rig.up(n, why)) {
      std::fprintf(stderr, "orx_bench_costs: %s\n", why.c_str());
      return 1;
    }
    const double cpuMs = static_cast<double>(rig.openCpuNs()) / 1e6;
    const double openMs = static_cast<double>(rig.openNs()) / 1e6;

    // The waits alone: a 50 ms sleep and a 100 us wait for input on an idle
    // link, as many times as there are stations (at most 10, scaled up).
    const int rounds = n < 10 ? n : 10;
    const int64_t start = monotonicNs();
    for (int r = 0; r < rounds; ++r) {
      timespec sleep{0, 50 * 1000 * 1000};
      realNanosleep(&sleep, nullptr);
      pollfd entry{rig.socketOf(1), POLLIN, 0};
      timespec drain{0, 100 * 1000};
      realPpoll(&entry, 1, &drain, nullptr);
    }
    const double waitsMs = static_cast<double>(monotonicNs() - start) / 1e6 / rounds * n;
    const double beyond = openMs - waitsMs;
    std::printf("%-8d %10.2f %14.1f %14.2f %12.2f %14.2f\n", n, openMs, n * (WAIT_MS + DRAIN_MS), waitsMs, beyond,
                cpuMs);
  }
  std::printf(
      "beyond them: open time less the same waits made without the driver; on the CPU: the calling\n"
      "thread's CPU time during CMD_OPEN, its system calls included.\n");
  return 0;
}

// What the driver's static memory is made of, in this build (the record of
// a link holds pointers and atomics: the DLL's are smaller, and
// scripts/bench gives the DLL's table from its object file).
int tableSizes() {
  std::printf("== the driver's fixed tables (constants of src/camp, this build)\n");
  std::printf("links at once (LINK_CAPACITY)          %6d  (%d instances of %d stations)\n", LINK_CAPACITY,
              LINK_INSTANCES, LAST_STATION);
  std::printf("requests owed per link (LEDGER_CAPACITY) %4d\n", LEDGER_CAPACITY);
  std::printf("longest frame held per link               %4d characters\n", CAMP_MAX_FRAME_LENGTH);
  std::printf("record of one link (sizeof CampLink)      %4zu bytes, ledger %zu of them\n", sizeof(CampLink),
              sizeof(Ledger));
  std::printf("all the records                        %7zu bytes\n", sizeof(CampLink) * LINK_CAPACITY);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  resolveAll();
  silenceDriverMessages();
  const std::string mode = argc > 1 ? argv[1] : "";
  const long count = argc > 2 ? std::atol(argv[2]) : 10000;
  if (mode == "alloc") return countAllocations();
  if (mode == "calls" && count > 0) return countCalls(count);
  if (mode == "open") return openTimes();
  if (mode == "sizes") return tableSizes();
  std::fprintf(stderr, "usage: orx_bench_costs alloc | calls N | open | sizes\n");
  return 2;
}
