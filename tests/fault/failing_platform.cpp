// Zero-filled allocations that fail on demand, in place of the platform's
// own, and a replaceable operator new that can fail once on a chosen thread.
// The rest of the platform layer is the real POSIX one.
#include "failing_platform.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "platform/platform.h"

namespace {

std::atomic<int> g_successesLeft{-1};  // negative: never fail
std::atomic<int> g_zeroedAllocations{0};
thread_local bool t_failNextNew = false;

}  // namespace

void FailZeroedAllocationsAfter(int successes) { g_successesLeft = successes; }
void AllowAllAllocations() { g_successesLeft = -1; }
int ZeroedAllocationCount() { return g_zeroedAllocations; }
void FailNextOrdinaryAllocationOnThisThread() { t_failNextNew = true; }

void* NewZeroed(int64_t size) {
  if (size <= 0) return nullptr;
  ++g_zeroedAllocations;
  int left = g_successesLeft.load();
  while (left >= 0) {
    if (left == 0) return nullptr;
    if (g_successesLeft.compare_exchange_weak(left, left - 1)) break;
  }
  return std::calloc(1, static_cast<size_t>(size));
}

void FreeZeroed(void* block) { std::free(block); }

void* operator new(std::size_t size) {
  if (t_failNextNew) {
    t_failNextNew = false;
    throw std::bad_alloc();
  }
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
