// Counting, listing and failing the plug-in's heap blocks in its test build.
//
// Each block is asked for with a header in front of it, which records the
// phase it was taken in and its size, so that releasing it finds its tally
// again. Registration blocks are also kept in a list, which only start-up
// (one thread) adds to.
#include "allocation_ledger.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

enum Phase : uint32_t { kStartUp = 1, kRunTime = 2 };

// 16 bytes keep the block behind it as aligned as the system's.
struct alignas(16) BlockHeader {
  uint32_t phase;
  uint32_t zeroed;
  int64_t size;
};
static_assert(sizeof(BlockHeader) == 16);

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

// Counts the allocation and says whether it is the one to fail.
bool CountAndDecideFailure() {
  int64_t number = ++g_allocations;
  if (number != g_failAt.load() && !g_failEvery.load()) return false;
  ++g_failures;
  return true;
}

void* Track(void* raw, int64_t size, bool zeroed) {
  if (raw == nullptr) return nullptr;
  auto* header = static_cast<BlockHeader*>(raw);
  header->phase = g_startUpOver.load() ? kRunTime : kStartUp;
  header->zeroed = zeroed ? 1 : 0;
  header->size = size;
  void* block = header + 1;
  if (header->phase == kRunTime) {
    ++g_liveRunTime;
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
  if (CountAndDecideFailure()) return nullptr;
  return Track(SystemZeroedBlock(sizeof(BlockHeader) + static_cast<size_t>(size)), size, true);
}

void FreeZeroed(void* block) {
  if (block != nullptr) SystemFreeZeroedBlock(Untrack(block));
}

void* NewBlock(size_t size) {
  if (size == 0) return nullptr;
  if (CountAndDecideFailure()) return nullptr;
  return Track(std::malloc(sizeof(BlockHeader) + size), static_cast<int64_t>(size), false);
}

void FreeBlock(void* block) {
  if (block != nullptr) std::free(Untrack(block));
}

void PellimoreLedgerFailAllocation(int64_t n) { g_failAt = n; }

void PellimoreLedgerFailEveryAllocation(bool fail) { g_failEvery = fail; }

bool SystemAllocationsFail() { return g_failEvery.load(); }

void PellimoreLedgerEndStartUp() { g_startUpOver = true; }

void PellimoreLedgerFigures(int64_t* allocations, int64_t* failures, int64_t* liveRunTime, int64_t* liveRegistration) {
  *allocations = g_allocations.load();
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
