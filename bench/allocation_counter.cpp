// The counting wrappers of allocation_counter.h. Each thread adds to a slot
// of its own (one writer, so a load and a store suffice, and no cache line
// is shared between two allocating threads); the reader adds the slots up.
// Blocks freed on another thread than the one that allocated them make one
// slot go down and another up, which the sum makes right.
#include "allocation_counter.h"

#if defined(__GLIBC__)

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);
}

namespace {

struct alignas(64) Slot {
  std::atomic<int64_t> bytes{0};
};
constexpr int kSlots = 256;
Slot slots[kSlots];
std::atomic<int> slotsTaken{0};
// The last slot is shared by every thread past the first kSlots - 1.
constexpr int kShared = kSlots - 1;
thread_local int mySlot = -1;

void Count(int64_t bytes) {
  if (mySlot < 0) {
    int taken = slotsTaken.fetch_add(1, std::memory_order_relaxed);
    mySlot = taken < kShared ? taken : kShared;
  }
  std::atomic<int64_t>& slot = slots[mySlot].bytes;
  if (mySlot == kShared) {
    slot.fetch_add(bytes, std::memory_order_relaxed);
  } else {
    slot.store(slot.load(std::memory_order_relaxed) + bytes, std::memory_order_relaxed);
  }
}

void* Counted(void* block) {
  if (block != nullptr) Count(static_cast<int64_t>(malloc_usable_size(block)));
  return block;
}

}  // namespace

extern "C" {

void* malloc(size_t size) { return Counted(__libc_malloc(size)); }
void* calloc(size_t count, size_t size) { return Counted(__libc_calloc(count, size)); }
void* memalign(size_t alignment, size_t size) { return Counted(__libc_memalign(alignment, size)); }
void* aligned_alloc(size_t alignment, size_t size) { return Counted(__libc_memalign(alignment, size)); }
void* valloc(size_t size) { return Counted(__libc_memalign(4096, size)); }
void* pvalloc(size_t size) { return Counted(__libc_memalign(4096, (size + 4095) & ~size_t{4095})); }

int posix_memalign(void** result, size_t alignment, size_t size) {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* block = Counted(__libc_memalign(alignment, size));
  if (block == nullptr && size != 0) return ENOMEM;
  *result = block;
  return 0;
}

void* realloc(void* block, size_t size) {
  int64_t before = block != nullptr ? static_cast<int64_t>(malloc_usable_size(block)) : 0;
  void* moved = __libc_realloc(block, size);
  if (moved != nullptr || size == 0) Count(-before);
  return Counted(moved);
}

void free(void* block) {
  if (block == nullptr) return;
  Count(-static_cast<int64_t>(malloc_usable_size(block)));
  __libc_free(block);
}

}  // extern "C"

namespace flood {

int64_t CountedBytes() {
  int64_t total = 0;
  for (const Slot& slot : slots) total += slot.bytes.load(std::memory_order_relaxed);
  return total;
}

}  // namespace flood

#else

namespace flood {

int64_t CountedBytes() { return 0; }

}  // namespace flood

#endif
