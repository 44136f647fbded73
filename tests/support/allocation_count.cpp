// The interposed allocation functions (or the sanitizer's hooks) behind
// allocation_count.h. In the same object as the start and stop routines, so
// that a program that counts links them too.

#include "support/allocation_count.h"

#ifndef _WIN32

#include <atomic>
#include <cstddef>
#include <cstdlib>

namespace {

// Set around the counted call on the calling thread only.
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

namespace {
// Read through volatile pointers, so the compiler cannot know what the probe
// calls and keeps the allocation.
void* (*volatile probeAllocate)(size_t) = std::malloc;
void (*volatile probeRelease)(void*) = std::free;
}  // namespace

int allocationCountProbe() {
  allocationCountStart();
  void* block = probeAllocate(16);
  const int seen = allocationCountStop();
  probeRelease(block);
  return seen;
}

void allocationCountStart() {
  allocations = 0;
  counting = true;
}

int allocationCountStop() {
  counting = false;
  return allocations.load();
}

#endif
