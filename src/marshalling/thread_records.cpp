// The records' table and the list of those in use.
#include "marshalling/thread_records.h"

ThreadRecord g_sharedRecord = {};
std::atomic<ThreadRecord*> g_recordsInUse[kThreadRecords + 1] = {};
std::atomic<int> g_recordsInUseCount{0};

namespace {

constexpr int kProbes = 16;

ThreadRecord g_records[kThreadRecords] = {};

std::atomic<bool> g_sharedInUse{false};

void NoteInUse(ThreadRecord* record) {
  const int at = g_recordsInUseCount.fetch_add(1, std::memory_order_relaxed);
  g_recordsInUse[at].store(record, std::memory_order_release);
}

[[gnu::noinline]] ThreadRecord& ClaimRecord(uint32_t threadId) {
  const uint32_t start = (threadId * 0x9E3779B1u) >> 22;
  for (uint32_t probe = 0; probe < kProbes; ++probe) {
    const uint32_t at = (start + probe) & (kThreadRecords - 1);
    ThreadRecord& record = g_records[at];
    uint32_t owner = record.owner.load(std::memory_order_relaxed);
    if (owner == threadId) return record;
    if (owner == 0 && record.owner.compare_exchange_strong(owner, threadId, std::memory_order_relaxed)) {
      NoteInUse(&record);
      return record;
    }
    if (owner == threadId) return record;
  }
  for (uint32_t probe = 0; probe < kProbes; ++probe) {
    ThreadRecord& record = g_records[(start + probe) & (kThreadRecords - 1)];
    uint8_t idle = kIdle;
    if (!record.mergingState.compare_exchange_strong(idle, kInCall, std::memory_order_acquire)) continue;
    const bool unused = record.index == nullptr;
    if (unused) {
      record.owner.store(threadId, std::memory_order_relaxed);
    }
    record.mergingState.store(kIdle, std::memory_order_release);
    if (unused) return record;
  }
  if (!g_sharedInUse.exchange(true, std::memory_order_relaxed)) NoteInUse(&g_sharedRecord);
  return g_sharedRecord;
}

}  // namespace

ThreadRecord& RecordOfThread(uint32_t threadId) {
  ThreadRecord& home = g_records[(threadId * 0x9E3779B1u) >> 22];
  if (home.owner.load(std::memory_order_relaxed) == threadId) return home;
  return ClaimRecord(threadId);
}
