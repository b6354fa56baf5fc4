// Counting, listing and failing the plug-in's heap blocks in its test build.
//
// Each block is asked for with a header in front of it, which records the
// phase it was taken in, its size and the allocation that took it, so that
// releasing it finds its tally again. Registration blocks are also kept in a
// list, which only start-up (one thread) adds to; run-time blocks of the
// first allocations in a table by allocation, for a fault sweep to name a
// block left over, and in a second table that keeps every one of them once
// given back, for a sweep to know which block each allocation was.
#include "allocation_ledger.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

enum Phase : uint32_t { kStartUp = 1, kRunTime = 2 };

// A multiple of 16 bytes keeps the block behind it as aligned as the
// system's.
struct alignas(16) BlockHeader {
  uint32_t phase;
  uint32_t zeroed;
  int64_t size;
  int64_t allocation;
};
static_assert(sizeof(BlockHeader) == 32);

std::atomic<bool> g_startUpOver{false};
std::atomic<int64_t> g_allocations{0};
std::atomic<int64_t> g_failAt{0};
std::atomic<bool> g_failEvery{false};
std::atomic<int64_t> g_failures{0};
std::atomic<int64_t> g_liveRunTime{0};
std::atomic<int64_t> g_liveRegistration{0};

// Far more than the catalogue ever takes.
constexpr int kMaxRegistrationBlocks = 1024;
struct RegistrationBlock {
  const void* address;
  int64_t size;
  bool zeroed;
};
RegistrationBlock g_registrationBlocks[kMaxRegistrationBlocks];
int g_registrationBlockCount = 0;

// The live run-time blocks of the first allocations, by allocation number:
// twice the size, plus 1 if zero-filled; 0 when none is live.
constexpr int64_t kListedRunTimeAllocations = 4096;
std::atomic<int64_t> g_runTimeBlocks[kListedRunTimeAllocations];
// The same, kept once the block is given back.
std::atomic<int64_t> g_runTimeAllocations[kListedRunTimeAllocations];

// Counts the allocation: its number, or 0 if it is to fail.
int64_t CountAndDecideFailure() {
  int64_t number = ++g_allocations;
  if (number != g_failAt.load() && !g_failEvery.load()) return number;
  ++g_failures;
  return 0;
}

void* Track(void* raw, int64_t size, bool zeroed, int64_t allocation) {
  if (raw == nullptr) return nullptr;
  auto* header = static_cast<BlockHeader*>(raw);
  header->phase = g_startUpOver.load() ? kRunTime : kStartUp;
  header->zeroed = zeroed ? 1 : 0;
  header->size = size;
  header->allocation = allocation;
  void* block = header + 1;
  if (header->phase == kRunTime) {
    ++g_liveRunTime;
    if (allocation <= kListedRunTimeAllocations) {
      g_runTimeBlocks[allocation - 1] = size * 2 + (zeroed ? 1 : 0);
      g_runTimeAllocations[allocation - 1] = size * 2 + (zeroed ? 1 : 0);
    }
  } else {
    ++g_liveRegistration;
    if (g_registrationBlockCount < kMaxRegistrationBlocks) {
      g_registrationBlocks[g_registrationBlockCount++] = {block, size, zeroed};
    }
  }
  return block;
}

// The header of a block, its tally brought down.
BlockHeader* Untrack(void* block) {
  auto* header = static_cast<BlockHeader*>(block) - 1;
  if (header->phase == kRunTime) {
    --g_liveRunTime;
    if (header->allocation <= kListedRunTimeAllocations) g_runTimeBlocks[header->allocation - 1] = 0;
    return header;
  }
  --g_liveRegistration;
  for (int i = 0; i < g_registrationBlockCount; ++i) {
    if (g_registrationBlocks[i].address == block) {
      g_registrationBlocks[i] = g_registrationBlocks[--g_registrationBlockCount];
      break;
    }
  }
  return header;
}

}  // namespace

void* NewZeroed(int64_t size) {
  if (size <= 0) return nullptr;
  int64_t allocation = CountAndDecideFailure();
  if (allocation == 0) return nullptr;
  return Track(SystemZeroedBlock(sizeof(BlockHeader) + static_cast<size_t>(size)), size, true, allocation);
}

void FreeZeroed(void* block) {
  if (block != nullptr) SystemFreeZeroedBlock(Untrack(block));
}

void* NewBlock(size_t size) {
  if (size == 0) return nullptr;
  int64_t allocation = CountAndDecideFailure();
  if (allocation == 0) return nullptr;
  return Track(std::malloc(sizeof(BlockHeader) + size), static_cast<int64_t>(size), false, allocation);
}

void FreeBlock(void* block) {
  if (block != nullptr) std::free(Untrack(block));
}

void PellimoreLedgerFailAllocation(int64_t n) { g_failAt = n; }

void PellimoreLedgerFailEveryAllocation(bool fail) { g_failEvery = fail; }

bool SystemAllocationsFail() { return g_failEvery.load(); }

void PellimoreLedgerEndStartUp() { g_startUpOver = true; }

void PellimoreLedgerFigures(int64_t* allocations, int64_t* failures, int64_t* liveRunTime, int64_t* liveRegistration,
                            int64_t* listedRunTime) {
  *allocations = g_allocations.load();
  *listedRunTime = std::min(*allocations, kListedRunTimeAllocations);
  *failures = g_failures.load();
  *liveRunTime = g_liveRunTime.load();
  *liveRegistration = g_liveRegistration.load();
}

bool PellimoreLedgerRegistrationBlock(int64_t index, const void** address, int64_t* size, bool* zeroed) {
  if (index < 0 || index >= g_registrationBlockCount) return false;
  const RegistrationBlock& block = g_registrationBlocks[index];
  *address = block.address;
  *size = block.size;
  *zeroed = block.zeroed;
  return true;
}

namespace {

bool Listed(const std::atomic<int64_t>* table, int64_t allocation, int64_t* size, bool* zeroed) {
  if (allocation < 1 || allocation > kListedRunTimeAllocations) return false;
  int64_t block = table[allocation - 1].load();
  if (block == 0) return false;
  *size = block / 2;
  *zeroed = block % 2 != 0;
  return true;
}

}  // namespace

bool PellimoreLedgerRunTimeBlock(int64_t allocation, int64_t* size, bool* zeroed) {
  return Listed(g_runTimeBlocks, allocation, size, zeroed);
}

bool PellimoreLedgerRunTimeAllocation(int64_t allocation, int64_t* size, bool* zeroed) {
  return Listed(g_runTimeAllocations, allocation, size, zeroed);
}
