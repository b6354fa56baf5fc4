// The process's counts of deferred calls and their requests, cheap enough to
// keep on: each is a relaxed atomic, updated where the event happens and
// read by the count operations on any thread. The counts order nothing; a
// reader sees each one as it was at some recent moment.
#pragma once

#include <atomic>
#include <cstdint>

// On cache lines of their own, apart from the merging switch every call
// reads.
struct alignas(64) DeliveryCounts {
  std::atomic<int64_t> callsDeferred;
  std::atomic<int64_t> callsMerged;
  std::atomic<int64_t> callsRefused;
  std::atomic<int64_t> requestsDelivered;
  std::atomic<int64_t> requestsDropped;
  std::atomic<int64_t> requestsPending;
  std::atomic<int64_t> mostRequestsPending;
  std::atomic<int64_t> longestWaitMicroseconds;
};

extern DeliveryCounts g_deliveryCounts;

// Raises `most` to `value` unless it already holds as much.
inline void RaiseToAtLeast(std::atomic<int64_t>& most, int64_t value) {
  int64_t seen = most.load(std::memory_order_relaxed);
  while (value > seen && !most.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

// A call accepted as a new request: one more waiting. Counted before the
// request is handed over, so the main thread never counts it finished first.
// Gives how many calls were deferred before this one.
inline int64_t CountNewRequest() {
  g_deliveryCounts.requestsPending.fetch_add(1, std::memory_order_relaxed);
  return g_deliveryCounts.callsDeferred.fetch_add(1, std::memory_order_relaxed);
}

// A request queued unmerged is timed for the longest wait once in this many
// calls (the first call included): reading a clock on every call would cost
// it more than the rest of its counting, and a queue that falls behind does
// so over many calls, which the timed ones follow.
constexpr int64_t kUnmergedCallsPerTimedCall = 64;
inline bool IsTimedCall(int64_t callsBefore) { return callsBefore % kUnmergedCallsPerTimedCall == 0; }

// A new request counted and then refused after all.
inline void UncountNewRequest() {
  g_deliveryCounts.callsDeferred.fetch_sub(1, std::memory_order_relaxed);
  g_deliveryCounts.requestsPending.fetch_sub(1, std::memory_order_relaxed);
}

// A call accepted into a request already waiting.
inline void CountMergedCall() {
  g_deliveryCounts.callsDeferred.fetch_add(1, std::memory_order_relaxed);
  g_deliveryCounts.callsMerged.fetch_add(1, std::memory_order_relaxed);
}

inline void CountRefusedCall() { g_deliveryCounts.callsRefused.fetch_add(1, std::memory_order_relaxed); }

// A request performed (`performed`) or dropped on the main thread. The
// number waiting only falls here, so its every peak is the number just
// before some finish (or the number waiting now): the most waiting is kept
// here, on the main thread, rather than on every worker's call, and the
// count operation adds the number waiting now.
inline void CountFinishedRequest(bool performed) {
  (performed ? g_deliveryCounts.requestsDelivered : g_deliveryCounts.requestsDropped)
      .fetch_add(1, std::memory_order_relaxed);
  RaiseToAtLeast(g_deliveryCounts.mostRequestsPending,
                 g_deliveryCounts.requestsPending.fetch_sub(1, std::memory_order_relaxed));
}

// The most requests ever waiting at once.
inline int64_t MostRequestsPending() {
  int64_t most = g_deliveryCounts.mostRequestsPending.load(std::memory_order_relaxed);
  int64_t now = g_deliveryCounts.requestsPending.load(std::memory_order_relaxed);
  return most > now ? most : now;
}

inline void CountWait(int64_t microseconds) { RaiseToAtLeast(g_deliveryCounts.longestWaitMicroseconds, microseconds); }
