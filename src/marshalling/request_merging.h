// Merging deferred state changes while the host program asks for it.
//
// While merging is on, a deferred property set or repaint joins a request
// of the same operation on the same target that is still waiting, instead
// of queueing one more: the newer value replaces the older, identical
// repaints become one, rectangles join into their bounding box, and an
// erase-background flag is kept if any call asked for it. The requests wait
// in a batch: one job and one host task carrying an ordered list of
// requests, each with its references. One batch at a time is open to take
// calls; a dialog, switching merging off, any request queued unmerged, a
// full batch, and the main thread starting the batch's delivery close it,
// and the next call opens a new one. A merged request moves to the end of
// its batch, so no change goes ahead of a later, different change to the
// same target.
//
// The pure rules (the merge key, merging two requests' values, the batch's
// list) are below the worker and delivery entry points, so that unit tests
// can check them without a host.
#pragma once

#include <atomic>
#include <cstdint>

#include "host/host_types.h"
#include "marshalling/thread_safe_request.h"

struct RequestBatch;

// ---- the switch and the worker's entry point

// Whether merging is on or a batch is open: one load, the whole cost of
// merging to a call made while it is off (besides the bracket below).
alignas(64) extern std::atomic<uintptr_t> g_mergingWord;
inline bool MergingMayApply() { return g_mergingWord.load(std::memory_order_seq_cst) != 0; }

// Unmerged requests being queued: how many are between their start and the
// registration of their job (low 32 bits), and how many got that far (high
// 32 bits). A request is started before it reads the merging word and ended
// once its job is published; a new batch is opened for later calls only if
// no unmerged request was queued, or still queueing, while the batch was
// made. Otherwise a thread that queued one could then join a batch whose
// task came before it, and its later call would be delivered first. The
// start and the merging word's opening store are ordered both ways (each
// side writes, then reads the other's), so one of the two always sees the
// other.
alignas(64) extern std::atomic<uint64_t> g_unmergedQueueing;
inline void StartUnmergedRequest() { g_unmergedQueueing.fetch_add(1, std::memory_order_seq_cst); }
inline void EndUnmergedRequest() { g_unmergedQueueing.fetch_add((uint64_t{1} << 32) - 1, std::memory_order_seq_cst); }
// A started request that goes to merging instead: it queued nothing.
inline void CancelUnmergedRequest() { g_unmergedQueueing.fetch_sub(1, std::memory_order_seq_cst); }

// Switches merging on or off, on any thread; off closes the open batch.
void SetMerging(bool on);

// Called off the main thread for a filled request (no references taken yet)
// when MergingMayApply, before it is started as unmerged: true when it is a
// state change and merging is on, and the request was taken care of (merged,
// queued in a batch, or refused with a host exception). Such a request never
// queues unmerged, so it needs no start, and a batch being opened meanwhile
// is not kept closed by it.
bool DeferStateChangeWhileMerging(ThreadSafeRequest* request);

// Called off the main thread for a filled request (no references taken yet,
// started as unmerged) when MergingMayApply. False when the request is to
// be queued unmerged (a dialog, or merging is off): the open batch is then
// closed, so it goes ahead of the request. True when the request was taken
// care of (merged, queued in a batch, or refused with a host exception) and
// its start cancelled.
bool DeferWhileMerging(ThreadSafeRequest* request);

// On the main thread, before any job's work: the entries left of batches
// whose delivery is under way (one of their host calls runs the event loop,
// say an event handler showing a message box) go first, as their own tasks
// would have with per-call delivery; otherwise a later call delivered inside
// that loop would be overwritten by an earlier one, or a dialog shown before
// changes called ahead of it.
extern RequestBatch* g_batchBeingDelivered;
void DeliverRestOfBatches(RequestBatch* batch);
inline void FinishBatchesBeingDelivered() {
  if (g_batchBeingDelivered != nullptr) DeliverRestOfBatches(g_batchBeingDelivered);
}

// The task body of a batch, on the main thread.
extern "C" void PerformBatchOnMainThread(void* batch);

// ---- the pure rules

// How many requests a batch holds: it starts with room for
// kFirstBatchCapacity and doubles (with a larger list allocated outside the
// lock) up to kMostBatchRequests, so the requests waiting are bounded by the
// distinct targets and operations in use. A batch full at its most is
// closed and the next call opens another one: nothing is lost.
constexpr int64_t kFirstBatchCapacity = 16;
constexpr int64_t kMostBatchRequests = 1024;
// References given back on the main thread once the batch is delivered: a
// replaced text, or the target reference of a call that merged after taking
// one. Kept in chunks, added (allocated outside the lock) as they fill.
constexpr int64_t kRetiredPerChunk = 15;

struct RetiredReference {
  void* handle;
  uint8_t isString;  // 1: a string, 0: an object
};

struct RetiredChunk {
  RetiredChunk* next;
  int64_t count;
  RetiredReference references[kRetiredPerChunk];
};

struct BatchEntry {
  ThreadSafeRequest* request;
  int64_t queuedAt;  // the earliest call it carries, in microseconds
};

struct RequestBatch {
  int64_t count;
  int64_t capacity;
  BatchEntry* entries;    // in delivery order: firstEntries, or a larger heap block
  RetiredChunk* retired;  // the newest chunk first
  int64_t delivered;      // main thread: entries performed or being performed
  RequestBatch* outer;    // main thread: the batch whose delivery this one's nested in
  BatchEntry firstEntries[kFirstBatchCapacity];
};

// A batch with room for its first requests.
void InitBatch(RequestBatch& batch);

// Whether the kind's join rule lets a later call join it.
bool IsMergeable(RequestKind kind);

// The same kind, target, property or method, row and column (zero for the
// kinds without them).
bool SameMergeKey(const ThreadSafeRequest& a, const ThreadSafeRequest& b);

// The index of the batch's request with `request`'s key, or -1.
int64_t FindMergeKey(const RequestBatch& batch, const ThreadSafeRequest& request);

// Joins `newer` into `waiting` (same key) by their kind's join rule. For a text, `waiting` takes over `newer`'s string
// and its reference; the text it replaces is returned if its reference was
// held, to be given back on the main thread (null otherwise).
HostString MergeValues(ThreadSafeRequest& waiting, ThreadSafeRequest& newer);

// Moves the request at `index` to the end of the batch, keeping the order
// of the others.
void MoveToEnd(RequestBatch& batch, int64_t index);

bool HasRoom(const RequestBatch& batch);
void Append(RequestBatch& batch, ThreadSafeRequest* request, int64_t queuedAt);
// The capacity a full batch grows to, or 0 when it is at its most.
int64_t LargerCapacity(const RequestBatch& batch);
// Moves the batch's requests into `entries` (room for `capacity`, more than
// it has) and returns the list it used before if that was a heap block, for
// the caller to free (null otherwise).
BatchEntry* MoveToLargerList(RequestBatch& batch, BatchEntry* entries, int64_t capacity);

// Room left for retired references without another chunk.
int64_t RetiredRoom(const RequestBatch& batch);
void AddRetiredChunk(RequestBatch& batch, RetiredChunk* chunk);
void Retire(RequestBatch& batch, void* handle, bool isString);
