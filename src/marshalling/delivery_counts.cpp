// Summing the threads' counts, and the main thread's own.
#include "marshalling/delivery_counts.h"

MainThreadCounts g_mainThreadCounts = {};

namespace {

using Field = std::atomic<int64_t> ThreadRecord::*;

int64_t Sum(Field field, std::memory_order order = std::memory_order_relaxed) {
  int64_t sum = 0;
  const int records = RecordsInUse();
  for (int i = 0; i < records; ++i) {
    if (const ThreadRecord* record = RecordInUse(i)) sum += (record->*field).load(order);
  }
  return sum;
}

int64_t Finished() {
  return g_mainThreadCounts.requestsDelivered.load(std::memory_order_acquire) +
         g_mainThreadCounts.requestsDropped.load(std::memory_order_acquire);
}

void AddOne(std::atomic<int64_t>& count) {
  count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

}  // namespace

void CountFinishedRequest(bool performed, bool change) {
  // The main thread's own finishes are exact here; the queued requests, read
  // first, can only have grown since.
  const int64_t waiting = Sum(&ThreadRecord::requestsQueued) - Finished();
  auto& most = g_mainThreadCounts.mostRequestsPending;
  if (waiting > most.load(std::memory_order_relaxed)) most.store(waiting, std::memory_order_relaxed);
  if (change) AddOne(g_mainThreadCounts.changesFinished);
  AddOne(performed ? g_mainThreadCounts.requestsDelivered : g_mainThreadCounts.requestsDropped);
}

// Main thread only: its own counts are exact there.
// The changes are read first, with acquire ordering, and each is counted a
// request before it is counted a change: a change counted meanwhile can make
// the number too high (a pass then waits a turn), never too low.
int64_t UnmergedRequestsWaiting() {
  const int64_t changes = Sum(&ThreadRecord::changesQueued, std::memory_order_acquire);
  const int64_t requests = Sum(&ThreadRecord::requestsQueued);
  const int64_t unmergedFinished = Finished() - g_mainThreadCounts.changesFinished.load(std::memory_order_relaxed);
  return requests - changes - unmergedFinished;
}

int64_t CallsDeferred() { return Sum(&ThreadRecord::requestsQueued) + Sum(&ThreadRecord::callsMerged); }
int64_t CallsMerged() { return Sum(&ThreadRecord::callsMerged); }
int64_t CallsRefused() { return Sum(&ThreadRecord::callsRefused); }
int64_t RequestsDelivered() { return g_mainThreadCounts.requestsDelivered.load(std::memory_order_relaxed); }
int64_t RequestsDropped() { return g_mainThreadCounts.requestsDropped.load(std::memory_order_relaxed); }

// The queued requests are read before the finished ones: a request finished
// meanwhile is then counted in neither or in both, never as finished alone,
// so the number read is never more than were waiting at the end of the sum.
int64_t RequestsPending() {
  const int64_t queued = Sum(&ThreadRecord::requestsQueued);
  const int64_t pending = queued - Finished();
  return pending > 0 ? pending : 0;
}

// The peak kept at the finishes, or the number waiting now if higher: read
// after the finishes, so it is at least what the finishes read had left.
int64_t MostRequestsPending() {
  const int64_t now = RequestsPending();
  const int64_t most = g_mainThreadCounts.mostRequestsPending.load(std::memory_order_relaxed);
  return most > now ? most : now;
}

int64_t LongestWaitMicroseconds() { return g_mainThreadCounts.longestWaitMicroseconds.load(std::memory_order_relaxed); }
