// orx_bench_win32: the driver as the host runs it, orxTIP.dll, next to the
// floor client making the same exchange with the Windows Sockets calls the
// DLL makes (send, select, recv), both on the DLL's own connection to a
// campsim station served by threads of this same process: under Wine the
// two sides share the process, its Wine server and the simulator, and
// differ only in the driver.
//
//   orx_bench_win32 [--paired=N] [--latency-dir=DIR]
//       every operation taken in turn (bench_turns.h), the table of medians
//       and ratios in orx_bench's format (no peer: libmodbus is not built
//       for Windows here), and the latency of the read of 10 words
//   orx_bench_win32 calls N
//       the Windows Sockets and clock calls made on the calling thread,
//       per read of 10 words over N reads: the DLL's, on a module that
//       echoes and on one that gives no echo, and the floor's. The
//       import address tables of orxTIP.dll and of this program are
//       pointed at counting stand-ins; campsim's threads call through them
//       too but are not counted.

// Without the multimedia header, whose DRV_OK would clash with the driver's.
#define WIN32_LEAN_AND_MEAN
// Windows Sockets before windows.h, as the platform layer has it.
#include <winsock2.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_rig.h"
#include "bench_turns.h"
#include "floor_client.h"

namespace {

using namespace orxbench;

// ---- counting the imported calls of one module ----

enum Counted { C_SEND, C_RECV, C_SELECT, C_IOCTL, C_TICKS, COUNTED };
const char* const COUNTED_NAMES[COUNTED] = {"send", "recv", "select", "ioctlsocket", "GetTickCount64"};

thread_local bool counting = false;
thread_local long counts[COUNTED] = {};

using SendFn = int(WSAAPI*)(SOCKET, const char*, int, int);
using RecvFn = int(WSAAPI*)(SOCKET, char*, int, int);
using SelectFn = int(WSAAPI*)(int, fd_set*, fd_set*, fd_set*, const timeval*);
using IoctlFn = int(WSAAPI*)(SOCKET, long, u_long*);
using TicksFn = ULONGLONG(WINAPI*)();

SendFn realSend;
RecvFn realRecv;
SelectFn realSelect;
IoctlFn realIoctl;
TicksFn realTicks;

void note(Counted what) {
  if (counting) ++counts[what];
}

int WSAAPI countedSend(SOCKET s, const char* data, int length, int flags) {
  note(C_SEND);
  return realSend(s, data, length, flags);
}
int WSAAPI countedRecv(SOCKET s, char* buffer, int length, int flags) {
  note(C_RECV);
  return realRecv(s, buffer, length, flags);
}
int WSAAPI countedSelect(int n, fd_set* reads, fd_set* writes, fd_set* errors, const timeval* timeout) {
  note(C_SELECT);
  return realSelect(n, reads, writes, errors, timeout);
}
int WSAAPI countedIoctl(SOCKET s, long command, u_long* argument) {
  note(C_IOCTL);
  return realIoctl(s, command, argument);
}
ULONGLONG WINAPI countedTicks() {
  note(C_TICKS);
  return realTicks();
}

struct Stand {
  const char* name;
  void* standIn;
  void** real;
};

const Stand STANDS[] = {
    {"send", reinterpret_cast<void*>(&countedSend), reinterpret_cast<void**>(&realSend)},
    {"recv", reinterpret_cast<void*>(&countedRecv), reinterpret_cast<void**>(&realRecv)},
    {"select", reinterpret_cast<void*>(&countedSelect), reinterpret_cast<void**>(&realSelect)},
    {"ioctlsocket", reinterpret_cast<void*>(&countedIoctl), reinterpret_cast<void**>(&realIoctl)},
    {"GetTickCount64", reinterpret_cast<void*>(&countedTicks), reinterpret_cast<void**>(&realTicks)},
};

// Points the module's imports of the names above at the stand-ins. How many
// slots it changed.
int redirectImports(HMODULE module) {
  auto* base = reinterpret_cast<BYTE*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (directory.VirtualAddress == 0) return 0;
  int changed = 0;
  for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress); entry->Name != 0;
       ++entry) {
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(
        base + (entry->OriginalFirstThunk != 0 ? entry->OriginalFirstThunk : entry->FirstThunk));
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      const char* name = reinterpret_cast<const char*>(byName->Name);
      for (const Stand& stand : STANDS) {
        if (std::strcmp(name, stand.name) != 0) continue;
        DWORD was = 0;
        if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &was)) continue;
        if (*stand.real == nullptr) *stand.real = reinterpret_cast<void*>(slots->u1.Function);
        slots->u1.Function = reinterpret_cast<ULONG_PTR>(stand.standIn);
        VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, was, &was);
        ++changed;
      }
    }
  }
  return changed;
}

// The driver's calls per read on a station whose module echoes its
// requests and on one whose module gives no echo; the floor's on the
// first station's connection.
int countCalls(long reads) {
  DriverRig rig;
  std::string why;
  if (!rig.up(2, why)) {
    std::fprintf(stderr, "orx_bench_win32: %s\n", why.c_str());
    return 1;
  }
  campsim::Behaviour echoless;
  echoless.echoless = true;
  rig.sim().setBehaviour(2, echoless);
  HMODULE driver = GetModuleHandleA("orxTIP.dll");
  if (driver == nullptr || redirectImports(driver) == 0 || redirectImports(GetModuleHandleA(nullptr)) == 0) {
    std::fprintf(stderr, "orx_bench_win32: cannot redirect the imports of orxTIP.dll and of this program\n");
    return 1;
  }
  enum { ECHO, NO_ECHO, FLOOR, COLUMNS };
  long totals[COLUMNS][COUNTED] = {};
  uint16_t words[10] = {};
  FloorClient floor(rig.socketOf(1));
  const std::string frame = FloorClient::readFrame(BENCH_ELEMENT, 10);
  for (int column = ECHO; column < COLUMNS; ++column) {
    TransferParams params = makeTransfer(column == NO_ECHO ? 2 : 1, 'V', BENCH_ELEMENT, BIT_WHOLE_WORD, 10, words);
    for (long i = 0; i < reads; ++i) {
      for (long& count : counts) count = 0;
      counting = true;
      const bool done = column == FLOOR ? floor.exchange(frame.data(), static_cast<int>(frame.size())) >= 60
                                        : rig.host().call(CMD_READ_WORDS, &params) == DRV_OK;
      counting = false;
      if (!done) {
        std::fprintf(stderr, "orx_bench_win32: read %ld failed (%s)\n", i,
                     column == FLOOR  ? "floor"
                     : column == ECHO ? "driver"
                                      : "driver, no echo");
        return 1;
      }
      for (int c = 0; c < COUNTED; ++c) totals[column][c] += counts[c];
      if ((i + 1) % CLEAR_LOG_EVERY == 0) rig.sim().clearLog();
    }
  }
  std::printf(
      "== Windows Sockets and clock calls per read of 10 words, averaged over %ld reads (calling thread only)\n",
      reads);
  std::printf("%-14s %8s %8s %8s\n", "call", "driver", "driver", "floor");
  std::printf("%-14s %8s %8s\n", "", "echo", "no echo");
  double sockets[COLUMNS] = {};
  for (int c = 0; c < COUNTED; ++c) {
    double per[COLUMNS];
    bool any = false;
    for (int k = 0; k < COLUMNS; ++k) {
      per[k] = static_cast<double>(totals[k][c]) / static_cast<double>(reads);
      any = any || per[k] != 0;
      if (c != C_TICKS) sockets[k] += per[k];
    }
    if (any) std::printf("%-14s %8.2f %8.2f %8.2f\n", COUNTED_NAMES[c], per[ECHO], per[NO_ECHO], per[FLOOR]);
  }
  std::printf("%-14s %8.2f %8.2f %8.2f\n", "socket calls", sockets[ECHO], sockets[NO_ECHO], sockets[FLOOR]);
  return 0;
}

// ---- the timed comparison ----

int timeCalls(const TurnFlags& flags) {
  auto camp = std::make_unique<CampPair>();
  std::string why;
  if (!camp->up(why)) {
    std::fprintf(stderr, "orx_bench_win32: %s\n", why.c_str());
    return 1;
  }
  CampPair& pair = *camp;
  const std::vector<Contender> sides = {
      {"driver", [](Op) { return true; }, [&pair](Op op) { return pair.driverCall(op); }},
      {"floor", [](Op op) { return OP_INFO[op].exchange; }, [&pair](Op op) { return pair.floorCall(op); }},
  };
  auto inTurn = std::make_unique<InTurn>();
  if (!sampleInTurn(
          sides, flags.rounds, [&pair] { pair.rig().sim().clearLog(); }, *inTurn))
    return 1;
  char title[160];
  std::snprintf(title, sizeof title,
                "taken in turn under Wine: medians of %d calls per side and operation, wall-clock microseconds",
                flags.rounds);
  printTable(title, [&](Column column, Op op) {
    return column == PEER_COLUMN ? -1.0 : inTurn->median(column == DRIVER_COLUMN ? 0 : 1, op);
  });
  if (!reportLatencies(sides, {0, 1}, *inTurn, flags.rounds, flags.latencyDir)) return 1;
  std::printf("\ndriver messages during the run: %d\n", driverMessages());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "calls") == 0) {
    const long reads = argc > 2 ? std::atol(argv[2]) : 0;
    if (reads <= 0) {
      std::fprintf(stderr, "usage: orx_bench_win32 calls N\n");
      return 2;
    }
    return countCalls(reads);
  }
  const TurnFlags flags = takeTurnFlags(argc, argv);
  if (flags.rest.size() > 1 || flags.rounds <= 0) {
    std::fprintf(stderr, "usage: orx_bench_win32 [--paired=N] [--latency-dir=DIR] | calls N\n");
    return 2;
  }
  return timeCalls(flags);
}
