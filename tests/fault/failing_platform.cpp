// Heap blocks that fail on demand, in place of the platform's own: the
// zero-filled ones after a number of successes, an ordinary one once on a
// chosen thread. The rest of the platform layer is the real one.
#include "failing_platform.h"

#include <atomic>
#include <cstdlib>

#include "platform/platform.h"

namespace {

std::atomic<int> g_successesLeft{-1};  // negative: never fail
std::atomic<int> g_zeroedAllocations{0};
thread_local bool t_failNextBlock = false;

}  // namespace

void FailZeroedAllocationsAfter(int successes) { g_successesLeft = successes; }
void AllowAllAllocations() { g_successesLeft = -1; }
int ZeroedAllocationCount() { return g_zeroedAllocations; }
void FailNextOrdinaryAllocationOnThisThread() { t_failNextBlock = true; }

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

void* NewBlock(size_t size) {
  if (size == 0) return nullptr;
  if (t_failNextBlock) {
    t_failNextBlock = false;
    return nullptr;
  }
  return std::malloc(size);
}

void FreeBlock(void* block) { std::free(block); }
