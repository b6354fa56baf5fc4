// Merging deferred state changes while the host program asks for it.
//
// While merging is on, a deferred property set or repaint made by a thread
// joins the change that thread made before to the same key (target,
// operation, row and column) if that change still waits for the main
// thread: the newer value replaces the older, identical repaints become one,
// rectangles join into their bounding box, and an erase-background flag is
// kept if any call asked for it. Each thread keeps its own changes, one per
// key, and hands the main thread only the keys that changed, so a call that
// joins takes no lock and writes nothing another worker writes. One host
// task at a time carries every thread's changes; the main thread takes them
// all, puts them in the order they were called (by an order stamp, see
// platform/order_stamp.h) and performs them. Several threads' changes to one
// key are each performed, in that order, so the last one called is shown.
//
// A dialog never joins anything, and no change its thread makes after it
// joins one made before it: the dialog is shown after every change its
// thread called ahead of it, and nothing its thread calls after it is done
// before it is shown. While a task for the changes is registered and has not
// begun taking them, a call made with merging off goes the same way,
// unjoined, so that it is done after them; once it has begun, calls get jobs
// of their own again. A change merged after requests were queued with jobs of
// their own waits until those are done.
#pragma once

#include <atomic>
#include <cstdint>

#include "marshalling/request_record.h"
#include "marshalling/thread_records.h"

// Bit kMergingOn: the switch. Bit kPassScheduled: a task for the changes is
// registered and the main thread has not yet taken them (or holds some back
// for a later task). A call made while neither is set is the plain deferred
// call; it pays one load for it.
constexpr uintptr_t kMergingOn = 1;
constexpr uintptr_t kPassScheduled = 2;
alignas(64) extern std::atomic<uintptr_t> g_mergingWord;
inline bool MergingMayApply() { return g_mergingWord.load(std::memory_order_relaxed) != 0; }

// Switches merging on or off, on any thread; read back by MergingIsOn.
void SetMerging(bool on);
bool MergingIsOn();

// Off the main thread, while MergingMayApply: takes care of the call
// (`filled`, no references taken yet), merged, handed over, or refused with
// a host exception.
void SubmitWhileMerging(ThreadRecord& record, const ThreadSafeRequest& filled);

// On the main thread, before any job's work: the changes taken by a task
// whose delivery is under way (one of their host calls runs the event loop,
// say an event handler showing a message box) are done first, in their
// order, as their own tasks would have been with per-call delivery.
void FinishChangesInHand();

// ---- the pure rules, for the unit tests

// A change waiting for the main thread: the request, the order stamp of the
// last call it carries, and its place among the changes the main thread
// took.
struct MergedChange {
  ThreadSafeRequest request;  // first: the block is freed as the request
  uint64_t stamp;
  MergedChange* nextInHand;
};

// What a later call joins by: kind, target, name, row, column and second
// object. A thread's entry keeps the key of its calls.
struct MergeKey {
  RequestKind kind;
  HostObject target;
  const char* name;
  int64_t row;
  int64_t column;
  HostObject secondObject;
};

MergeKey KeyOf(const ThreadSafeRequest& call);
bool SameKey(const MergeKey& a, const MergeKey& b);

// Whether two calls share a key.
inline bool SameMergeKey(const ThreadSafeRequest& a, const ThreadSafeRequest& b) { return SameKey(KeyOf(a), KeyOf(b)); }

// Joins `newer` into `waiting` (same key) by their kind's join rule. A text
// moves from `newer` to `waiting` with its reference; the text it replaces
// is returned if its reference was held, for the caller to give back (null
// otherwise).
HostString JoinValues(ThreadSafeRequest& waiting, ThreadSafeRequest& newer);

// Sorts a list of changes linked through nextInHand by their stamps, earliest
// first, keeping the order of equal stamps.
MergedChange* SortedByStamp(MergedChange* list);
