// The open batch, the merge rules, and a batch's delivery.
//
// The lock guards the open batch and what is in it: the merging word, the
// count of closings, and every field of the open batch. It is held for a
// look-up and an update of a few dozen instructions, never across a host
// call and never around an allocation: what a call may need (its target's
// reference, a chunk for retired references, a new batch and its job) is
// taken outside it, and the look-up is made again after.
//
// A batch is open only once its place among the jobs is fixed (its task
// registered, or a finished job armed with its ticket), so a dialog or an
// unmerged request made after a call that joined it is always delivered
// after it. A thread that made a new batch publishes it as open only if no
// batch was opened or closed, and no unmerged request was queued or still
// queueing, meanwhile. So every call placed before a batch was opened is in
// a batch or job whose place comes before the open one's, and while it is
// open every state change placed goes into it: a call may always join the
// open batch. A thread whose new batch cannot be opened therefore moves its
// request into the batch open then, if any, and delivers its own empty;
// with none open, its batch stays closed with its one request, and the
// closing is counted, so no batch made before it is opened after it.
#include "marshalling/request_merging.h"

#include <algorithm>
#include <cstring>

#include "diagnostics/trace.h"
#include "host/host_entry_points.h"
#include "marshalling/delivery_counts.h"
#include "marshalling/main_thread_jobs.h"
#include "platform/platform.h"
#include "platform/short_lock.h"

// The open batch's address, or 0, with kMergingOn in its lowest bit (a batch
// is a heap block, so that bit of its address is always clear). Written
// under the lock; read without it only by MergingMayApply.
// Each of the shared words below on a cache line of its own: every call
// reads the merging word, and the others are written by calls and
// deliveries, so sharing a line would make that read miss whenever another
// thread had just deferred something.
alignas(64) std::atomic<uintptr_t> g_mergingWord{0};
alignas(64) std::atomic<uint64_t> g_unmergedQueueing{0};

namespace {

constexpr uintptr_t kMergingOn = 1;

alignas(64) ShortLock g_batchLock = {};
// How often a batch was closed or a request queued past the open batch;
// under the lock.
uint64_t g_closings = 0;

// ---- under the lock

bool MergingOnLocked() { return (g_mergingWord.load(std::memory_order_relaxed) & kMergingOn) != 0; }

RequestBatch* OpenBatchLocked() {
  return reinterpret_cast<RequestBatch*>(g_mergingWord.load(std::memory_order_relaxed) & ~kMergingOn);
}

// Opens the batch unless an unmerged request was queued, or is queueing,
// since `queueingSeen` was read; false when it stayed closed.
bool OpenLocked(RequestBatch* batch, uint64_t queueingSeen) {
  g_mergingWord.store(reinterpret_cast<uintptr_t>(batch) | kMergingOn, std::memory_order_seq_cst);
  const uint64_t queueing = g_unmergedQueueing.load(std::memory_order_seq_cst);
  if (queueing == queueingSeen && (queueing & 0xFFFFFFFFu) == 0) return true;
  g_mergingWord.store(kMergingOn, std::memory_order_relaxed);
  return false;
}

// Closes the open batch, if any; counted even when none was open, since a
// request queued now must not be overtaken by a batch opened after it.
void CloseLocked() {
  g_mergingWord.store(g_mergingWord.load(std::memory_order_relaxed) & kMergingOn, std::memory_order_relaxed);
  ++g_closings;
}

enum class Placement : uint8_t {
  kMerged,
  kAppended,
  kNeedsTarget,       // a new entry of the open batch: its target's reference first
  kNeedsRetiredRoom,  // a chunk for retired references first
  kNeedsLargerList,   // a larger list for the full open batch first
  kNeedsBatch,        // no open batch with room: a new batch
};

// What the caller allocated outside the lock for a placement: a retired
// chunk and a larger list. Whatever is taken is set to null; what is left
// over the caller frees.
struct Spares {
  RetiredChunk* chunk;
  BatchEntry* list;
  int64_t listCapacity;
  BatchEntry* replacedList;  // a list the open batch gave up, to free
};

// Places the request in the open batch if it can, without a host call or an
// allocation.
Placement PlaceLocked(ThreadSafeRequest* request, int64_t calledAt, Spares& spares) {
  RequestBatch* open = OpenBatchLocked();
  if (open == nullptr) return Placement::kNeedsBatch;
  int64_t at = FindMergeKey(*open, *request);
  if (at < 0) {
    if (!HasRoom(*open)) {
      const int64_t larger = LargerCapacity(*open);
      if (larger == 0) {
        CloseLocked();
        return Placement::kNeedsBatch;
      }
      if (spares.list == nullptr || spares.listCapacity < larger) {
        spares.listCapacity = larger;
        return Placement::kNeedsLargerList;
      }
      spares.replacedList = MoveToLargerList(*open, spares.list, spares.listCapacity);
      spares.list = nullptr;
    }
    if (calledAt < 0) return Placement::kNeedsTarget;
    Append(*open, request, calledAt);
    CountNewRequest();
    return Placement::kAppended;
  }
  ThreadSafeRequest& waiting = *open->entries[at].request;
  const bool heldTarget = (request->heldReferences & kHeldTarget) != 0;
  const bool replacesHeldText = request->kind == kSetStringProperty && (waiting.heldReferences & kHeldString) != 0;
  const int64_t needed = (heldTarget ? 1 : 0) + (replacesHeldText ? 1 : 0);
  if (RetiredRoom(*open) < needed) {
    if (spares.chunk == nullptr) return Placement::kNeedsRetiredRoom;
    AddRetiredChunk(*open, spares.chunk);
    spares.chunk = nullptr;
  }
  HostString replaced = MergeValues(waiting, *request);
  if (replaced != nullptr) Retire(*open, replaced, true);
  if (heldTarget) Retire(*open, request->target, false);
  request->heldReferences = 0;
  MoveToEnd(*open, at);
  CountMergedCall();
  return Placement::kMerged;
}

// ---- outside the lock

// Frees what the placements left over; mostly nothing, so no call is made
// for a null block.
void FreeIfAny(void* block) {
  if (block != nullptr) FreeZeroed(block);
}

void FreeSpares(Spares& spares) {
  FreeIfAny(spares.chunk);
  FreeIfAny(spares.list);
  FreeIfAny(spares.replacedList);
  spares = {};
}

// What a call saw when it found no open batch with room: the closings, and
// the unmerged requests queueing.
struct Seen {
  uint64_t closings;
  uint64_t queueing;
};

// A batch of its own for the request (its references all taken, called at
// `calledAt`), opened for later calls if nothing was opened, closed or
// queued unmerged since `seen`. If another thread opened a batch meanwhile,
// the request joins that one instead and its own batch is delivered empty:
// every call placed before the open batch was opened is in a batch or job
// whose place came before it, and every state change placed since is in it,
// so the request still goes after each earlier call of its thread. Closing
// the open batch instead would send every thread racing for it to a batch
// of its own again, and so on for as long as calls keep coming.
void DeferInNewBatch(ThreadSafeRequest* request, int64_t calledAt, Seen seen) {
  if (!HostHasBackgroundTasks()) {
    RefuseForLackOfBackgroundTasks(request);
    return;
  }
  auto* batch = static_cast<RequestBatch*>(NewZeroed(sizeof(RequestBatch)));
  if (batch == nullptr) {
    RefuseForLackOfMemory(request, static_cast<int>(sizeof(RequestBatch)));
    return;
  }
  InitBatch(*batch);
  MainThreadJob* job = nullptr;
  switch (PrepareMainThreadJob(PerformBatchOnMainThread, batch, &job)) {
    case ScheduleResult::kScheduled:
      break;
    case ScheduleResult::kNoMemory:
      FreeZeroed(batch);
      RefuseForLackOfMemory(request, kMainThreadJobSize);
      return;
    case ScheduleResult::kNoBackgroundTasks:
    case ScheduleResult::kNoCallback:
      FreeZeroed(batch);
      RefuseForLackOfBackgroundTasks(request);
      return;
  }
  Spares spares = {};
  bool mayJoinOpen = true;  // false once a spare for joining could not be had
  Placement placement = Placement::kNeedsBatch;
  for (;;) {
    AcquireShortLock(g_batchLock);
    placement = mayJoinOpen ? PlaceLocked(request, calledAt, spares) : Placement::kNeedsBatch;
    if (placement == Placement::kNeedsBatch) {
      Append(*batch, request, calledAt);
      CountNewRequest();
      if (!MergingOnLocked() || g_closings != seen.closings || OpenBatchLocked() != nullptr ||
          !OpenLocked(batch, seen.queueing)) {
        CloseLocked();
      }
    }
    ReleaseShortLock(g_batchLock);
    FreeIfAny(spares.replacedList);
    spares.replacedList = nullptr;
    if (placement == Placement::kNeedsRetiredRoom) {
      spares.chunk = static_cast<RetiredChunk*>(NewZeroed(sizeof(RetiredChunk)));
      mayJoinOpen = spares.chunk != nullptr;
    } else if (placement == Placement::kNeedsLargerList) {
      FreeIfAny(spares.list);
      spares.list = static_cast<BatchEntry*>(NewZeroed(static_cast<int64_t>(sizeof(BatchEntry)) * spares.listCapacity));
      mayJoinOpen = spares.list != nullptr;
    } else {
      break;
    }
  }
  FreeSpares(spares);
  if (placement == Placement::kMerged) {
    PELLIMORE_TRACE("MergedThreadSafeKZR", request->name);
    FreeZeroed(request);  // what it held is the waiting request's, or retired
  }
  PublishMainThreadJob(job);  // the batch is the job's now, empty if the request joined another
}

void DeferMergeable(ThreadSafeRequest* request) {
  // A text's new string is referenced before anything else, so a merge
  // needs no host call but this one.
  if (request->stringValue != nullptr) TakeStringReference(request);
  Spares spares = {};
  int64_t calledAt = -1;  // read once the request may become a new entry
  for (;;) {
    AcquireShortLock(g_batchLock);
    Placement placement = PlaceLocked(request, calledAt, spares);
    const Seen seen = {g_closings, g_unmergedQueueing.load(std::memory_order_seq_cst)};
    ReleaseShortLock(g_batchLock);
    FreeIfAny(spares.replacedList);
    spares.replacedList = nullptr;
    switch (placement) {
      case Placement::kMerged:
        FreeSpares(spares);
        PELLIMORE_TRACE("MergedThreadSafeKZR", request->name);
        FreeZeroed(request);  // what it held is the waiting request's, or retired
        return;
      case Placement::kAppended:
        FreeSpares(spares);
        return;
      case Placement::kNeedsTarget:
        TakeObjectReferences(request);
        calledAt = MonotonicMicroseconds();
        continue;
      case Placement::kNeedsRetiredRoom:
        spares.chunk = static_cast<RetiredChunk*>(NewZeroed(sizeof(RetiredChunk)));
        if (spares.chunk == nullptr) {
          FreeSpares(spares);
          RefuseForLackOfMemory(request, static_cast<int>(sizeof(RetiredChunk)));
          return;
        }
        continue;
      case Placement::kNeedsLargerList: {
        FreeIfAny(spares.list);
        const auto size = static_cast<int64_t>(sizeof(BatchEntry)) * spares.listCapacity;
        spares.list = static_cast<BatchEntry*>(NewZeroed(size));
        if (spares.list == nullptr) {
          FreeSpares(spares);
          RefuseForLackOfMemory(request, static_cast<int>(size));
          return;
        }
        continue;
      }
      case Placement::kNeedsBatch:
        FreeSpares(spares);
        if (calledAt < 0) {
          TakeObjectReferences(request);
          calledAt = MonotonicMicroseconds();
        }
        DeferInNewBatch(request, calledAt, seen);
        return;
    }
  }
}

void ReleaseRetired(RequestBatch& batch) {
  for (RetiredChunk* chunk = batch.retired; chunk != nullptr;) {
    for (int64_t i = 0; i < chunk->count; ++i) {
      const RetiredReference& retired = chunk->references[i];
      if (retired.isString != 0) {
        REALUnlockString(static_cast<HostString>(retired.handle));
      } else {
        REALUnlockObject(static_cast<HostObject>(retired.handle));
      }
    }
    RetiredChunk* next = chunk->next;
    FreeZeroed(chunk);
    chunk = next;
  }
  batch.retired = nullptr;
}

}  // namespace

void SetMerging(bool on) {
  AcquireShortLock(g_batchLock);
  if (on) {
    g_mergingWord.store(g_mergingWord.load(std::memory_order_relaxed) | kMergingOn, std::memory_order_relaxed);
  } else if (g_mergingWord.load(std::memory_order_relaxed) != 0) {
    g_mergingWord.store(0, std::memory_order_relaxed);
    ++g_closings;
  }
  ReleaseShortLock(g_batchLock);
}

[[gnu::noinline]] bool DeferStateChangeWhileMerging(ThreadSafeRequest* request) {
  if (!IsMergeable(request->kind) || (g_mergingWord.load(std::memory_order_relaxed) & kMergingOn) == 0) return false;
  DeferMergeable(request);
  return true;
}

// Kept out of line, so the unmerged path it branches off stays small.
[[gnu::noinline]] bool DeferWhileMerging(ThreadSafeRequest* request) {
  // Read without the lock: if merging is switched off meanwhile, the
  // request gets a batch of its own that is never opened, which is as if
  // it were queued unmerged.
  if (IsMergeable(request->kind) && (g_mergingWord.load(std::memory_order_relaxed) & kMergingOn) != 0) {
    CancelUnmergedRequest();
    DeferMergeable(request);
    return true;
  }
  // Queued unmerged: whatever is open goes first.
  AcquireShortLock(g_batchLock);
  CloseLocked();
  ReleaseShortLock(g_batchLock);
  return false;
}

// The innermost batch being delivered, linked to the ones it is nested in;
// main thread only.
RequestBatch* g_batchBeingDelivered = nullptr;

// Outermost first: an outer batch's entries were queued before an inner one's.
void DeliverRestOfBatches(RequestBatch* batch) {
  if (batch->outer != nullptr) DeliverRestOfBatches(batch->outer);
  while (batch->delivered < batch->count) {
    const int64_t i = batch->delivered++;
    CountWait(std::max<int64_t>(0, MonotonicMicroseconds() - batch->entries[i].queuedAt));
    DeliverRequest(batch->entries[i].request);
  }
}

extern "C" void PerformBatchOnMainThread(void* opaque) {
  auto* batch = static_cast<RequestBatch*>(opaque);
  FinishBatchesBeingDelivered();
  // Closed before any host call, so a call made while it is delivered (from
  // inside a host call it makes) goes into a new batch with its own job.
  AcquireShortLock(g_batchLock);
  if (OpenBatchLocked() == batch) CloseLocked();
  ReleaseShortLock(g_batchLock);
  batch->delivered = 0;
  batch->outer = g_batchBeingDelivered;
  g_batchBeingDelivered = batch;
  DeliverRestOfBatches(batch);
  g_batchBeingDelivered = batch->outer;
  ReleaseRetired(*batch);
  if (batch->entries != batch->firstEntries) FreeZeroed(batch->entries);
  FreeZeroed(batch);
}

// ---- the pure rules

bool IsMergeable(RequestKind kind) { return JoinRuleOf(kind) != JoinRule::kNeverJoined; }

bool SameMergeKey(const ThreadSafeRequest& a, const ThreadSafeRequest& b) {
  return a.kind == b.kind && a.target == b.target && a.name == b.name && a.row == b.row && a.column == b.column;
}

int64_t FindMergeKey(const RequestBatch& batch, const ThreadSafeRequest& request) {
  for (int64_t i = 0; i < batch.count; ++i) {
    if (SameMergeKey(*batch.entries[i].request, request)) return i;
  }
  return -1;
}

namespace {

// An edge past the rectangle, held at the ends of the range rather than
// wrapped.
int64_t FarEdge(int64_t start, int64_t length) {
  int64_t edge = 0;
  if (__builtin_add_overflow(start, length, &edge)) return length > 0 ? INT64_MAX : INT64_MIN;
  return edge;
}

int64_t Span(int64_t from, int64_t to) {
  int64_t span = 0;
  if (__builtin_sub_overflow(to, from, &span)) return INT64_MAX;
  return span;
}

// Erase if any call asked to, with a byte one of them passed: the newer's
// if it asks, else the older's.
uint8_t KeptEraseFlag(uint8_t older, uint8_t newer) { return newer != 0 ? newer : older; }

// The smallest rectangle holding both, each taken from its x (y) to x plus
// its width (y plus its height).
void JoinRectangles(ThreadSafeRequest& waiting, const ThreadSafeRequest& newer) {
  const int64_t left = std::min(waiting.x, newer.x);
  const int64_t top = std::min(waiting.y, newer.y);
  const int64_t right = std::max(FarEdge(waiting.x, waiting.width), FarEdge(newer.x, newer.width));
  const int64_t bottom = std::max(FarEdge(waiting.y, waiting.height), FarEdge(newer.y, newer.height));
  waiting.x = left;
  waiting.y = top;
  waiting.width = Span(left, right);
  waiting.height = Span(top, bottom);
}

}  // namespace

HostString MergeValues(ThreadSafeRequest& waiting, ThreadSafeRequest& newer) {
  switch (JoinRuleOf(waiting.kind)) {
    case JoinRule::kNewerInteger:
      waiting.integerValue = newer.integerValue;
      return nullptr;
    case JoinRule::kNewerBoolean:
      waiting.booleanValue = newer.booleanValue;
      return nullptr;
    case JoinRule::kNewerString: {
      HostString replaced = (waiting.heldReferences & kHeldString) != 0 ? waiting.stringValue : nullptr;
      waiting.stringValue = newer.stringValue;
      waiting.heldReferences =
          static_cast<uint8_t>((waiting.heldReferences & ~kHeldString) | (newer.heldReferences & kHeldString));
      newer.stringValue = nullptr;
      newer.heldReferences = static_cast<uint8_t>(newer.heldReferences & ~kHeldString);
      return replaced;
    }
    case JoinRule::kEraseIfEither:
      waiting.booleanValue = KeptEraseFlag(waiting.booleanValue, newer.booleanValue);
      return nullptr;
    case JoinRule::kBoundingBoxEraseIfEither:
      JoinRectangles(waiting, newer);
      waiting.booleanValue = KeptEraseFlag(waiting.booleanValue, newer.booleanValue);
      return nullptr;
    case JoinRule::kSameCall:
    case JoinRule::kNeverJoined:
      return nullptr;
  }
  return nullptr;
}

void InitBatch(RequestBatch& batch) {
  batch.count = 0;
  batch.capacity = kFirstBatchCapacity;
  batch.entries = batch.firstEntries;
  batch.retired = nullptr;
}

void MoveToEnd(RequestBatch& batch, int64_t index) {
  const BatchEntry moved = batch.entries[index];
  const auto after = static_cast<size_t>(batch.count - index - 1);
  std::memmove(&batch.entries[index], &batch.entries[index + 1], after * sizeof(BatchEntry));
  batch.entries[batch.count - 1] = moved;
}

bool HasRoom(const RequestBatch& batch) { return batch.count < batch.capacity; }

void Append(RequestBatch& batch, ThreadSafeRequest* request, int64_t queuedAt) {
  batch.entries[batch.count] = {request, queuedAt};
  ++batch.count;
}

int64_t LargerCapacity(const RequestBatch& batch) {
  return batch.capacity >= kMostBatchRequests ? 0 : std::min(batch.capacity * 2, kMostBatchRequests);
}

BatchEntry* MoveToLargerList(RequestBatch& batch, BatchEntry* entries, int64_t capacity) {
  std::memcpy(entries, batch.entries, static_cast<size_t>(batch.count) * sizeof(BatchEntry));
  BatchEntry* replaced = batch.entries == batch.firstEntries ? nullptr : batch.entries;
  batch.entries = entries;
  batch.capacity = capacity;
  return replaced;
}

int64_t RetiredRoom(const RequestBatch& batch) {
  return batch.retired == nullptr ? 0 : kRetiredPerChunk - batch.retired->count;
}

void AddRetiredChunk(RequestBatch& batch, RetiredChunk* chunk) {
  chunk->next = batch.retired;
  chunk->count = 0;
  batch.retired = chunk;
}

void Retire(RequestBatch& batch, void* handle, bool isString) {
  RetiredChunk& chunk = *batch.retired;
  chunk.references[chunk.count] = {handle, static_cast<uint8_t>(isString ? 1 : 0)};
  ++chunk.count;
}
