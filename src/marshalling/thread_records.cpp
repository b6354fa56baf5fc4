// The records' table and the list of those in use.
#include "marshalling/thread_records.h"

namespace {

constexpr int kProbes = 16;

ThreadRecord g_records[kThreadRecords] = {};
ThreadRecord g_sharedRecord = {};
const ThreadRecord g_unclaimedRecord = {};  // stands for a record being claimed: all its counts are 0

// The records in use, in the order they were claimed: a slot is filled
// after its place is taken, so a reader may meet one not yet filled.
// Stored: 0 not yet filled, 1 the shared record, 2 + i record i.
std::atomic<int16_t> g_inUse[kThreadRecords + 1] = {};
std::atomic<int> g_inUseCount{0};
std::atomic<bool> g_sharedInUse{false};

constexpr int16_t kNotYetFilled = 0;
constexpr int16_t kShared = 1;

void NoteInUse(int16_t stored) {
  const int at = g_inUseCount.fetch_add(1, std::memory_order_relaxed);
  g_inUse[at].store(stored, std::memory_order_release);
}

[[gnu::noinline]] ThreadRecord& ClaimRecord(uint32_t threadId) {
  const uint32_t start = (threadId * 0x9E3779B1u) >> 22;
  for (uint32_t probe = 0; probe < kProbes; ++probe) {
    const uint32_t at = (start + probe) & (kThreadRecords - 1);
    ThreadRecord& record = g_records[at];
    uint32_t owner = record.owner.load(std::memory_order_relaxed);
    if (owner == threadId) return record;
    if (owner == 0 && record.owner.compare_exchange_strong(owner, threadId, std::memory_order_relaxed)) {
      NoteInUse(static_cast<int16_t>(at + 2));
      return record;
    }
    if (owner == threadId) return record;
  }
  if (!g_sharedInUse.exchange(true, std::memory_order_relaxed)) {
    g_sharedRecord.shared = 1;
    NoteInUse(kShared);
  }
  return g_sharedRecord;
}

}  // namespace

ThreadRecord& RecordOfThread(uint32_t threadId) {
  ThreadRecord& home = g_records[(threadId * 0x9E3779B1u) >> 22];
  if (home.owner.load(std::memory_order_relaxed) == threadId) return home;
  return ClaimRecord(threadId);
}

int RecordsInUse() { return g_inUseCount.load(std::memory_order_acquire); }

const ThreadRecord& RecordInUse(int index) {
  const int16_t stored = g_inUse[index].load(std::memory_order_acquire);
  if (stored == kNotYetFilled) return g_unclaimedRecord;
  if (stored == kShared) return g_sharedRecord;
  return g_records[stored - 2];
}

ThreadRecord* MutableRecordInUse(int index) {
  const int16_t stored = g_inUse[index].load(std::memory_order_acquire);
  if (stored == kNotYetFilled) return nullptr;
  if (stored == kShared) return &g_sharedRecord;
  return &g_records[stored - 2];
}
