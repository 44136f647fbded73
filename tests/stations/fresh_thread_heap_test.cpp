// The first calls on a thread allocate nothing either. A host may call the
// driver from any thread; in a loaded library, per-thread data of the
// driver's own would be set up by the C library on its first use in each
// thread, with an allocation. So the shipped library is loaded as a host
// loads it, and each failing open or reconnect runs on a thread that has
// never called it, with every malloc, calloc and realloc on that thread
// counted. Natively only, as in camp_io's no-heap test.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "entry/driver_api.h"
#include "support/allocation_count.h"
#include "support/driver_harness.h"
#include "support/loopback.h"
#include "tamvex.h"

#ifndef _WIN32
#include <dlfcn.h>

namespace {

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

  int probeCount = -1;
  std::thread([&] { probeCount = allocationCountProbe(); }).join();
  ASSERT_EQ(probeCount, 1) << "the allocation counter does not see allocations";

  TempDirectory dir;
  // Station 1: a loopback address where nothing listens (refused at once).
  // Station 2: text that is no dotted address, refused before any connect.
  const std::string down = loopbackGroup().address(1);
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
    int32_t result = -1;
    int allocated = -1;
    std::thread([&] {
      allocationCountStart();
      result = entry(&request);
      allocated = allocationCountStop();
    }).join();
    EXPECT_EQ(result, call.result) << call.what;
    EXPECT_EQ(allocated, 0) << call.what;
    EXPECT_EQ(messages.load(), call.messages) << call.what;
  }
  tamvexSetSink(nullptr, nullptr);
  dlclose(library);
}

}  // namespace

#endif
