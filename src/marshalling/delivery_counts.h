// The process's counts of deferred calls and their requests, cheap enough to
// keep on. What a calling thread counts is kept in its own record (see
// thread_records.h) and summed when read; what the main thread counts is
// kept here, written by it alone. No count is ever made smaller, so a thread
// that reads one twice never sees it fall.
#pragma once

#include <atomic>
#include <cstdint>

#include "marshalling/thread_records.h"

// The main thread's counts: a single writer each, read by any thread.
struct alignas(64) MainThreadCounts {
  std::atomic<int64_t> requestsDelivered;
  std::atomic<int64_t> requestsDropped;
  std::atomic<int64_t> changesFinished;  // of those, changes handed over by merging
  std::atomic<int64_t> mostRequestsPending;
  std::atomic<int64_t> longestWaitMicroseconds;
};

extern MainThreadCounts g_mainThreadCounts;

// A request queued unmerged is timed for the longest wait once in this many
// of its thread's requests (the first included): reading a clock on every
// call would cost it more than the rest of its counting, and a queue that
// falls behind does so over many calls, which the timed ones follow. A
// change handed over by merging is timed every time.
constexpr int64_t kUnmergedCallsPerTimedCall = 64;

// A request about to be handed over; counted before it is, so the main
// thread never counts it finished first. True when it is to be timed.
inline bool CountQueuedRequest(ThreadRecord& record) {
  return record.requestsQueued.fetch_add(1, std::memory_order_relaxed) % kUnmergedCallsPerTimedCall == 0;
}

// On the main thread: a request performed (`performed`) or dropped, with
// `change` telling whether merging handed it over. The most waiting is
// raised first to the number waiting just before this one finished (the
// number waiting only falls here, so each of its peaks is such a number),
// then the finish is counted with release ordering, so a reader that sees
// the finish sees the most it left.
void CountFinishedRequest(bool performed, bool change);

inline void RaiseLongestWait(int64_t microseconds) {
  auto& longest = g_mainThreadCounts.longestWaitMicroseconds;
  if (microseconds > longest.load(std::memory_order_relaxed)) longest.store(microseconds, std::memory_order_relaxed);
}

// The requests handed over with jobs of their own and not yet finished:
// while there are any, changes merged later wait for them.
int64_t UnmergedRequestsWaiting();

// The counts as the host program reads them.
int64_t CallsDeferred();
int64_t CallsMerged();
int64_t CallsRefused();
int64_t RequestsDelivered();
int64_t RequestsDropped();
int64_t RequestsPending();
int64_t MostRequestsPending();
int64_t LongestWaitMicroseconds();
