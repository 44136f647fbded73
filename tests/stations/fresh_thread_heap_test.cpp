// The first calls on a thread allocate nothing either. A host may call the
// driver from any thread; in a loaded library, per-thread data of the
// driver's own would be set up by the C library on its first use in each
// thread, with an allocation. So the shipped library is loaded as a host
// loads it, and each failing open or reconnect runs on a thread that has
// never called it, with every malloc, calloc and realloc on that thread
// counted. Natively only, as in camp_io's no-heap test.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "entry/driver_api.h"
#include "support/driver_harness.h"
#include "support/loopback.h"
#include "tamvex.h"

#ifndef _WIN32
#include <dlfcn.h>

namespace {

// Set on the calling thread only, around the OrxMain call.
thread_local bool counting = false;
std::atomic<int> allocations{0};

void noteAllocation() {
  if (counting) allocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                                          void (*freeHook)(const volatile void*));

namespace {
void mallocHook(const volatile void*, size_t) { noteAllocation(); }
void freeHook(const volatile void*) {}
const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks(mallocHook, freeHook);
}  // namespace

#else
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* old, size_t size);

extern "C" void* malloc(size_t size) {
  noteAllocation();
  return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
  noteAllocation();
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* old, size_t size) {
  noteAllocation();
  return __libc_realloc(old, size);
}
#endif

namespace {

constexpr int SUITE = 21;
constexpr int GROUP = 42;  // nothing listens here

using OrxMainFunction = int32_t(ORX_STDCALL*)(DriverRequest*);

void countMessages(int32_t, const char*, void* context) { ++*static_cast<std::atomic<int>*>(context); }

struct FirstCall {
  const char* what;
  int32_t command;
  int32_t station;  // for CMD_RECONNECT
  int32_t result;
  int messages;
};

TEST(FreshThread, FailingConnectsAllocateNothing) {
  void* library = dlopen(ORX_DRIVER_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  const auto entry = reinterpret_cast<OrxMainFunction>(dlsym(library, "OrxMain"));
  ASSERT_NE(entry, nullptr);

  allocations = 0;
  std::thread([] {
    counting = true;
    void* probe = std::malloc(16);
    counting = false;
    std::free(probe);
  }).join();
  ASSERT_EQ(allocations.load(), 1) << "the allocation counter does not see allocations";

  TempDirectory dir;
  // Station 1: a loopback address where nothing listens (refused at once).
  // Station 2: text that is no dotted address, refused before any connect.
  const std::string down = loopbackAddress(SUITE, GROUP, 1);
  dir.writeStationFile(stationLine(1, down) + stationLine(2, down.substr(0, down.rfind('.'))));
  alignas(8) static unsigned char block[WORK_AREA_SIZE];
  std::atomic<int> messages{0};
  tamvexSetSink(&countMessages, &messages);

  const FirstCall calls[] = {
      {"open, both stations failing", CMD_OPEN, 0, DRV_OK, 2},
      {"reconnect, refused by the peer", CMD_RECONNECT, 1, DRV_ERROR, 1},
      {"reconnect, address refused", CMD_RECONNECT, 2, DRV_ERROR, 1},
      {"close", CMD_CLOSE, 0, DRV_OK, 0},
  };
  for (const FirstCall& call : calls) {
    OpenParams open{};
    open.activeFlag = 1;
    open.replyTimeout = 10;
    ReconnectParams reconnect{call.station};
    DriverRequest request{};
    request.workArea = reinterpret_cast<WorkArea*>(block);
    request.command = call.command;
    request.params = call.command == CMD_OPEN ? static_cast<void*>(&open) : static_cast<void*>(&reconnect);
    messages = 0;
    allocations = 0;
    int32_t result = -1;
    std::thread([&] {
      counting = true;
      result = entry(&request);
      counting = false;
    }).join();
    EXPECT_EQ(result, call.result) << call.what;
    EXPECT_EQ(allocations.load(), 0) << call.what;
    EXPECT_EQ(messages.load(), call.messages) << call.what;
  }
  tamvexSetSink(nullptr, nullptr);
  dlclose(library);
}

}  // namespace

#endif
