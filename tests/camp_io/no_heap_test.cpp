// Reads and writes allocate nothing: every malloc, calloc and realloc made
// on the test's thread while OrxMain runs is counted. Natively only: the
// allocation functions are interposed in this program (under
// AddressSanitizer through its allocation hooks, which see every
// allocation its own allocator makes).

#include "camp_fixture.h"

#include <atomic>

#include "tamvex.h"

#ifndef _WIN32

namespace {

// Set around the OrxMain call on the driver's thread only: campsim's
// threads allocate freely meanwhile.
thread_local bool counting = false;
std::atomic<int> allocations{0};

void noteAllocation() {
  if (counting) allocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's hook interface (GCC installs no header for it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                                          void (*freeHook)(const volatile void*));

namespace {
void mallocHook(const volatile void*, size_t) { noteAllocation(); }
void freeHook(const volatile void*) {}
const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks(mallocHook, freeHook);
}  // namespace

#else
// glibc's own entry points, under the names the interposed functions hand on to.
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

namespace camp_io {
namespace {

// The host's message function formats into a buffer of its own; the sink
// here keeps nothing, so that only the driver's allocations count.
void silentSink(int32_t, const char*, void* context) { ++*static_cast<int*>(context); }

class NoHeap : public CampStation {
 protected:
  int32_t countedCall(int32_t command, void* params, int* allocated) {
    int messages = 0;
    tamvexSetSink(&silentSink, &messages);
    allocations = 0;
    counting = true;
    const int32_t result = driver.call(command, params);
    counting = false;
    *allocated = allocations.load();
    tamvexSetSink(nullptr, nullptr);
    return result;
  }
};

TEST_F(NoHeap, ReadsAndWritesAllocateNothing) {
  up(NO_HEAP);
  // The counter itself works.
  allocations = 0;
  counting = true;
  void* probe = std::malloc(16);
  counting = false;
  std::free(probe);
  ASSERT_EQ(allocations.load(), 1) << "the allocation counter does not see allocations";

  uint16_t words[24] = {};
  ValueCell cell{0, 1};
  TransferParams readBlock = makeTransfer(STATION, 'V', 100, BIT_WHOLE_WORD, 20, words);
  TransferParams bit = makeTransfer(STATION, 'V', 100, 4, 1, &cell);
  TransferParams unlinked = makeTransfer(UNLINKED_STATION, 'V', 100, BIT_WHOLE_WORD, 1, &cell);
  TransferParams refused = makeTransfer(STATION, 'Q', 100, BIT_WHOLE_WORD, 1, &cell);
  struct Call {
    const char* what;
    int32_t command;
    TransferParams* params;
    int32_t result;
  } calls[] = {
      {"read words", CMD_READ_WORDS, &readBlock, DRV_OK},
      {"read bit", CMD_READ_BIT, &bit, DRV_OK},
      {"write words", CMD_WRITE_WORDS, &readBlock, DRV_ERROR},  // wordCount 20: sent, echo checked
      {"write bit", CMD_WRITE_BIT, &bit, DRV_OK},
      {"read, no link", CMD_READ_WORDS, &unlinked, DRV_FAIL},
      {"write, no link", CMD_WRITE_WORDS, &unlinked, DRV_FAIL},
      {"refused", CMD_READ_WORDS, &refused, DRV_ERROR},
  };
  // campsim echoes the count it received: 20 is right. Make the block write
  // fail on purpose instead, so that a failing path runs too.
  campsim::Behaviour echo;
  echo.fault = campsim::Fault::WrongEcho;
  echo.onlyRequest = 3;
  setFault(echo);
  for (const Call& call : calls) {
    int allocated = -1;
    EXPECT_EQ(countedCall(call.command, call.params, &allocated), call.result) << call.what;
    EXPECT_EQ(allocated, 0) << call.what;
  }
}

}  // namespace
}  // namespace camp_io

#endif
