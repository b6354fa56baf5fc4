// Each thread's changes, the hand-over to the main thread, and the rules.
//
// An entry is one key of one thread. Its slot holds the change waiting for
// the main thread (or null, or kBusy while its thread joins a call into it).
// Only the entry's thread puts a change into the slot; the main thread takes
// it by exchanging the slot for null. So a joining thread first exchanges
// the slot for kBusy: if it gets the change back, the main thread has not
// taken it and cannot while the slot is busy, so the thread joins its call
// into it at leisure and puts it back. If the main thread met the busy slot
// meanwhile, it passed the entry by (finding the slot null on putting it
// back, the thread hands the entry over again). If it gets null, the main
// thread has the change, and the call starts a new one.
//
// An entry is on its thread's list of changed entries from the moment its
// slot gets a change until the main thread takes that change: the main
// thread reads the entry's link before taking it, and touches the entry no
// more after, unless it was detached from its thread's index, in which case
// the main thread frees it. A thread therefore frees an indexed entry only
// while its slot is null.
#include "marshalling/request_merging.h"

#include <cstring>

#include "diagnostics/trace.h"
#include "host/host_entry_points.h"
#include "marshalling/delivery_counts.h"
#include "marshalling/main_thread_jobs.h"
#include "marshalling/request_delivery.h"
#include "platform/order_stamp.h"
#include "platform/platform.h"

alignas(64) std::atomic<uintptr_t> g_mergingWord{0};

struct MergeEntry {
  std::atomic<MergedChange*> slot;
  MergeEntry* next;  // on its thread's list of changed entries
  MergeKey key;
};

namespace {

// A slot's value besides a change: busy, or a change marked as the last of
// an entry taken out of its thread's index, which the main thread then frees
// with it (the mark travels in the slot's one word, so the main thread learns
// it in the same exchange that takes the change).
MergedChange* const kBusy = reinterpret_cast<MergedChange*>(uintptr_t{2});
constexpr uintptr_t kDetachedMark = 1;

MergedChange* MarkedDetached(MergedChange* change) {
  return reinterpret_cast<MergedChange*>(reinterpret_cast<uintptr_t>(change) | kDetachedMark);
}

constexpr int64_t kFirstIndexCapacity = 16;
// The bytes of one place in an index, which holds an entry's address.
constexpr int64_t kIndexPlaceSize = sizeof(void*);

// ---- a thread's index of its entries (its own alone)

uint64_t HashOf(const MergeKey& key) {
  uint64_t h = reinterpret_cast<uintptr_t>(key.target) * 0x9E3779B97F4A7C15u;
  h ^= reinterpret_cast<uintptr_t>(key.name) + 0x632BE59BD9B4E019u + (h << 6) + (h >> 2);
  h ^= static_cast<uint64_t>(key.kind) * 0xC2B2AE3D27D4EB4Fu + (h << 6) + (h >> 2);
  h ^= static_cast<uint64_t>(key.row) * 0x165667B19E3779F9u + (h << 6) + (h >> 2);
  h ^= static_cast<uint64_t>(key.column) * 0x27D4EB2F165667C5u + (h << 6) + (h >> 2);
  h ^= reinterpret_cast<uintptr_t>(key.secondObject) * 0x85EBCA77C2B2AE63u + (h << 6) + (h >> 2);
  return h ^ (h >> 29);
}

uint64_t HashOf(const MergeEntry& entry) { return HashOf(entry.key); }

void PlaceInIndex(MergeEntry** index, int64_t capacity, MergeEntry* entry) {
  for (uint64_t at = HashOf(*entry);; ++at) {
    MergeEntry*& place = index[at & static_cast<uint64_t>(capacity - 1)];
    if (place == nullptr) {
      place = entry;
      return;
    }
  }
}

// The capacity a full index is rebuilt with: the same, if dropping the
// entries with nothing waiting leaves it at most a quarter full, else twice
// as much.
int64_t CapacityAfterSweep(const ThreadRecord& record) {
  int64_t waiting = 0;
  for (int64_t i = 0; i < record.indexCapacity; ++i) {
    MergeEntry* entry = record.index[i];
    if (entry != nullptr && entry->slot.load(std::memory_order_acquire) != nullptr) ++waiting;
  }
  return (waiting + 1) * 4 <= record.indexCapacity ? record.indexCapacity : record.indexCapacity * 2;
}

MergeEntry* FindEntry(const ThreadRecord& record, const ThreadSafeRequest& call) {
  if (record.indexCapacity == 0) return nullptr;
  const MergeKey key = KeyOf(call);
  for (uint64_t at = HashOf(key);; ++at) {
    MergeEntry* entry = record.index[at & static_cast<uint64_t>(record.indexCapacity - 1)];
    if (entry == nullptr || SameKey(entry->key, key)) return entry;
  }
}

// Rebuilds the index into `rebuilt` (room for `capacity`, zero-filled),
// dropping (and freeing) the entries whose change the main thread has
// taken, and gives back the old one.
void RebuildIndex(ThreadRecord& record, MergeEntry** rebuilt, int64_t capacity) {
  int64_t kept = 0;
  for (int64_t i = 0; i < record.indexCapacity; ++i) {
    MergeEntry* entry = record.index[i];
    if (entry == nullptr) continue;
    if (entry->slot.load(std::memory_order_acquire) == nullptr) {
      FreeZeroed(entry);
      continue;
    }
    PlaceInIndex(rebuilt, capacity, entry);
    ++kept;
  }
  if (record.index != nullptr) FreeZeroed(record.index);
  record.hasIndex.store(true, std::memory_order_relaxed);
  record.index = rebuilt;
  record.indexCapacity = capacity;
  record.indexCount = kept;
}

// Room for one more entry, found before anything of the call is handed
// over and put in place only once it was: the index a full one is rebuilt
// into, or null when there is room already (or none could be had: then
// `size` says what was asked for).
struct Room {
  MergeEntry** rebuilt;
  int64_t capacity;
};

bool FindRoom(const ThreadRecord& record, Room& room, int& size) {
  room = {};
  if ((record.indexCount + 1) * 2 <= record.indexCapacity) return true;
  room.capacity = record.indexCapacity == 0 ? kFirstIndexCapacity : CapacityAfterSweep(record);
  const int64_t bytes = room.capacity * kIndexPlaceSize;
  room.rebuilt = static_cast<MergeEntry**>(NewZeroed(bytes));
  size = static_cast<int>(bytes);
  return room.rebuilt != nullptr;
}

void AddToIndex(ThreadRecord& record, const Room& room, MergeEntry* entry) {
  if (room.rebuilt != nullptr) RebuildIndex(record, room.rebuilt, room.capacity);
  PlaceInIndex(record.index, record.indexCapacity, entry);
  ++record.indexCount;
}

// A new entry with the call's key, or null (the size it needed in `size`).
MergeEntry* NewEntry(const ThreadSafeRequest& call, int& size) {
  auto* entry = static_cast<MergeEntry*>(NewZeroed(sizeof(MergeEntry)));
  if (entry == nullptr) {
    size = static_cast<int>(sizeof(MergeEntry));
    return nullptr;
  }
  entry->key = KeyOf(call);
  return entry;
}

// ---- handing entries to the main thread

void PushChanged(ThreadRecord& record, MergeEntry* entry) {
  MergeEntry* head = record.changed.load(std::memory_order_relaxed);
  do {
    entry->next = head;
  } while (!record.changed.compare_exchange_weak(head, entry, std::memory_order_seq_cst, std::memory_order_relaxed));
}

extern "C" void RunMergedPass(void* unused);

// Sets the pass-scheduled bit; true when this call set it and must see a
// task registered (or clear it again).
bool ClaimPass() {
  if ((g_mergingWord.load(std::memory_order_seq_cst) & kPassScheduled) != 0) return false;
  return (g_mergingWord.fetch_or(kPassScheduled, std::memory_order_seq_cst) & kPassScheduled) == 0;
}

// After an entry was handed over: a task for the changes, unless one is
// registered that has not begun taking them. If it cannot be registered,
// the changes wait for the next call that can register one.
void EnsurePass() {
  if (!ClaimPass()) return;
  if (ScheduleOnMainThread(RunMergedPass, nullptr) != ScheduleResult::kScheduled) {
    g_mergingWord.fetch_and(~kPassScheduled, std::memory_order_seq_cst);
  }
}

uint64_t NextStamp(ThreadRecord& record) {
  uint64_t stamp = OrderStamp();
  const uint64_t last = record.lastStamp.load(std::memory_order_relaxed);
  if (stamp <= last) stamp = last + 1;
  record.lastStamp.store(stamp, std::memory_order_relaxed);
  return stamp;
}

// Gives back a text taken for a call that was then refused or joined.
void GiveBackText(ThreadSafeRequest& call) {
  if ((call.heldReferences & kHeldString) != 0) REALUnlockString(call.stringValue);
  call.heldReferences = static_cast<uint8_t>(call.heldReferences & ~kHeldString);
  call.stringValue = nullptr;
}

// A new change for the call (its text, if any, referenced already) into the
// entry, whose slot this thread holds busy: its objects referenced,
// counted, handed over. On failure the slot is left null, the entry never
// handed over, and the call refused: false.
bool StartChange(ThreadRecord& record, MergeEntry* entry, ThreadSafeRequest& call, uint64_t stamp,
                 bool detachedEntry = false) {
  auto* change = static_cast<MergedChange*>(NewZeroed(sizeof(MergedChange)));
  if (change == nullptr) {
    entry->slot.store(nullptr, std::memory_order_release);
    GiveBackText(call);
    RaiseOutOfMemory(record, static_cast<int>(sizeof(MergedChange)));
    return false;
  }
  change->request = call;
  change->stamp = stamp;
  TakeObjectReferences(change->request);
  // The task that will carry it, registered before the change is handed
  // over, so that a task that cannot be had refuses the call with nothing
  // done. Published after the hand-over: until then the host's calls of it
  // do nothing.
  // The first change after a dialog of its thread gets a task of its own
  // even if one is registered: the dialog's modal loop then runs it, and
  // it does what was taken after the dialog, as a task per call would.
  MainThreadJob* job = nullptr;
  const bool afterDialog = record.passAfterDialog.load(std::memory_order_relaxed) != 0;
  const bool claimed = afterDialog
                           ? (g_mergingWord.fetch_or(kPassScheduled, std::memory_order_seq_cst) & kPassScheduled) == 0
                           : ClaimPass();
  if (afterDialog || claimed) {
    const ScheduleResult result = PrepareMainThreadJob(RunMergedPass, nullptr, &job);
    if (result != ScheduleResult::kScheduled) {
      // A task registered by another call keeps the bit.
      if (claimed) g_mergingWord.fetch_and(~kPassScheduled, std::memory_order_seq_cst);
      entry->slot.store(nullptr, std::memory_order_release);
      ReleaseReferences(change->request);
      FreeZeroed(change);
      if (result == ScheduleResult::kNoMemory) {
        RaiseOutOfMemory(record, kMainThreadJobSize);
      } else {
        RaiseNoBackgroundTasks(record);
      }
      return false;
    }
  }
  if (afterDialog) record.passAfterDialog.store(0, std::memory_order_relaxed);
  if (JoinRuleOf(call.kind) == JoinRule::kNeverJoined) record.passAfterDialog.store(1, std::memory_order_relaxed);
  NoteTimedCall(change->request, MonotonicMicroseconds());
  CountQueuedRequest(record);
  // After the request's count, with release ordering: a main thread that
  // sees the change counted sees the request counted too.
  record.changesQueued.fetch_add(1, std::memory_order_release);
  entry->slot.store(detachedEntry ? MarkedDetached(change) : change, std::memory_order_release);
  PushChanged(record, entry);
  if (job != nullptr) {
    // The bit set again after the hand-over: a pass that cleared it since
    // this call set it may not have seen the change, and until this job
    // has run, calls made with merging off must queue behind it.
    g_mergingWord.fetch_or(kPassScheduled, std::memory_order_seq_cst);
    PublishMainThreadJob(job);
  } else {
    // A task was registered that had not begun taking changes; if it began
    // meanwhile, it may have missed this one.
    EnsurePass();
  }
  return true;
}

// Takes every entry out of the thread's index, so that no later call joins
// a change made before: an entry with nothing waiting is freed, one whose
// change waits is left to the main thread to free once it took it.
void DetachEntries(ThreadRecord& record) {
  for (int64_t i = 0; i < record.indexCapacity; ++i) {
    MergeEntry* entry = record.index[i];
    if (entry == nullptr) continue;
    record.index[i] = nullptr;
    MergedChange* waiting = entry->slot.exchange(kBusy, std::memory_order_acquire);
    if (waiting == nullptr) {
      FreeZeroed(entry);
      continue;
    }
    MergedChange* expected = kBusy;
    if (!entry->slot.compare_exchange_strong(expected, MarkedDetached(waiting), std::memory_order_acq_rel,
                                             std::memory_order_acquire)) {
      entry->slot.store(MarkedDetached(waiting), std::memory_order_release);
      PushChanged(record, entry);
      EnsurePass();
    }
  }
  record.indexCount = 0;
}

// A call that joins nothing: a dialog, a call made with merging off while a
// task for the changes is registered and has not begun taking them, or any
// call made without the record's index (the shared record's, say). It gets an entry of its own, detached from the
// start; the caller has taken its thread's entries out of the index where that applies.
void HandOverUnjoined(ThreadRecord& record, ThreadSafeRequest& call, uint64_t stamp) {
  int size = 0;
  MergeEntry* entry = NewEntry(call, size);
  if (entry == nullptr) {
    GiveBackText(call);
    RaiseOutOfMemory(record, size);
    return;
  }
  entry->slot.store(kBusy, std::memory_order_relaxed);
  // Once handed over, the entry is the main thread's to free.
  if (!StartChange(record, entry, call, stamp, true)) FreeZeroed(entry);
}

// A new key of the thread: its entry, room for it in the index and its
// change all had before the entry goes into the index, so that a refused
// call leaves nothing of its own behind.
void StartNewKey(ThreadRecord& record, ThreadSafeRequest& call, uint64_t stamp) {
  int size = 0;
  Room room = {};
  MergeEntry* entry = nullptr;
  if (!FindRoom(record, room, size) || (entry = NewEntry(call, size)) == nullptr) {
    if (room.rebuilt != nullptr) FreeZeroed(room.rebuilt);
    GiveBackText(call);
    RaiseOutOfMemory(record, size);
    return;
  }
  entry->slot.store(kBusy, std::memory_order_relaxed);
  if (!StartChange(record, entry, call, stamp)) {
    if (room.rebuilt != nullptr) FreeZeroed(room.rebuilt);
    FreeZeroed(entry);
    return;
  }
  AddToIndex(record, room, entry);
}

void JoinOrStart(ThreadRecord& record, ThreadSafeRequest& call, uint64_t stamp) {
  MergeEntry* entry = FindEntry(record, call);
  if (entry == nullptr) {
    StartNewKey(record, call, stamp);
    return;
  }
  MergedChange* waiting = entry->slot.exchange(kBusy, std::memory_order_acquire);
  if (waiting == nullptr) {
    StartChange(record, entry, call, stamp);  // a refused one leaves the entry as it was, with nothing waiting
    return;
  }
  ThreadSafeRequest& held = waiting->request;
  HostString replaced = JoinValues(held, call);
  waiting->stamp = stamp;
  MergedChange* expected = kBusy;
  if (!entry->slot.compare_exchange_strong(expected, waiting, std::memory_order_acq_rel, std::memory_order_acquire)) {
    // The main thread passed the entry by while it was busy. The failed
    // exchange reads the main thread's with acquire ordering, so the link it
    // read before comes before this thread writes the link again.
    entry->slot.store(waiting, std::memory_order_release);
    PushChanged(record, entry);
    EnsurePass();
  }
  // The replaced text never reached the main thread: given back here, by
  // the thread that took it.
  if (replaced != nullptr) REALUnlockString(replaced);
  CountOne(record.callsMerged);
  PELLIMORE_TRACE("MergedThreadSafeKZR", call.name);
}

// ---- the main thread

// Changes taken and not yet performed, in their order; and changes taken
// but called after the pass that took them began, held for the next one.
// Main thread only.
MergedChange* g_inHand = nullptr;
MergedChange* g_heldBack = nullptr;

// Splits a sorted list at the first change stamped after `cutoff`: the rest
// is returned.
MergedChange* SplitAfter(MergedChange*& list, uint64_t cutoff) {
  MergedChange** link = &list;
  while (*link != nullptr && (*link)->stamp <= cutoff) link = &(*link)->nextInHand;
  MergedChange* later = *link;
  *link = nullptr;
  return later;
}

// Takes every thread's changed entries, and their changes in the order they
// were called.
MergedChange* TakeChanges() {
  MergedChange* taken = nullptr;
  const int records = RecordsInUse();
  for (int i = 0; i < records; ++i) {
    ThreadRecord* record = RecordInUse(i);
    if (record == nullptr || record->changed.load(std::memory_order_relaxed) == nullptr) continue;
    MergeEntry* entry = record->changed.exchange(nullptr, std::memory_order_seq_cst);
    while (entry != nullptr) {
      MergeEntry* next = entry->next;
      MergedChange* held = entry->slot.exchange(nullptr, std::memory_order_acq_rel);
      // Busy: its thread is joining a call into it, and hands it over again.
      if (held != kBusy) {
        const auto word = reinterpret_cast<uintptr_t>(held);
        auto* change = reinterpret_cast<MergedChange*>(word & ~kDetachedMark);
        if (change != nullptr) {
          change->nextInHand = taken;
          taken = change;
        }
        if ((word & kDetachedMark) != 0) FreeZeroed(entry);
      }
      entry = next;
    }
  }
  // With what the last pass held back, which comes before anything called
  // after it.
  if (g_heldBack != nullptr) {
    MergedChange* last = g_heldBack;
    while (last->nextInHand != nullptr) last = last->nextInHand;
    last->nextInHand = taken;
    taken = g_heldBack;
    g_heldBack = nullptr;
  }
  return SortedByStamp(taken);
}

// What a try at giving back a thread's entries found.
enum class Reclaim : uint8_t { kDone, kSomeWaiting, kOwnerInCall };

// Gives back the entries and index of a thread with nothing waiting, unless
// it is in a call.
Reclaim ReclaimEntries(ThreadRecord& record) {
  uint8_t idle = kIdle;
  if (!record.mergingState.compare_exchange_strong(idle, kReclaiming, std::memory_order_acquire))
    return Reclaim::kOwnerInCall;
  bool allTaken = true;
  for (int64_t i = 0; i < record.indexCapacity && allTaken; ++i) {
    MergeEntry* entry = record.index[i];
    allTaken = entry == nullptr || entry->slot.load(std::memory_order_acquire) == nullptr;
  }
  if (allTaken) {
    for (int64_t i = 0; i < record.indexCapacity; ++i) {
      if (record.index[i] != nullptr) FreeZeroed(record.index[i]);
    }
    FreeZeroed(record.index);
    record.index = nullptr;
    record.indexCapacity = 0;
    record.indexCount = 0;
    record.hasIndex.store(false, std::memory_order_relaxed);
  }
  record.mergingState.store(kIdle, std::memory_order_release);
  return allTaken ? Reclaim::kDone : Reclaim::kSomeWaiting;
}

// After a pass: the entries of every thread with nothing waiting are given
// back, so a thread that stopped calling keeps no memory (a calling thread
// allocates them again as it goes). A thread with changes waiting gets a
// later pass anyway; one caught in a call is looked at again by a pass of
// its own.
void ReclaimIdleThreads() {
  bool lookAgain = false;
  const int records = RecordsInUse();
  for (int i = 0; i < records; ++i) {
    ThreadRecord* record = RecordInUse(i);
    if (record == nullptr || IsSharedRecord(*record) || !record->hasIndex.load(std::memory_order_relaxed)) continue;
    if (ReclaimEntries(*record) == Reclaim::kOwnerInCall) lookAgain = true;
  }
  if (lookAgain) EnsurePass();
}

// Whether any thread has handed over a change the main thread has not taken.
bool AnyChangeHandedOver() {
  const int records = RecordsInUse();
  for (int i = 0; i < records; ++i) {
    const ThreadRecord* record = RecordInUse(i);
    if (record != nullptr && record->changed.load(std::memory_order_seq_cst) != nullptr) return true;
  }
  return false;
}

// The next pass, while the main thread holds changes back: the
// pass-scheduled bit stays set until it has run, so that calls made with
// merging off meanwhile queue behind those changes rather than past them.
void ScheduleNextPass() {
  g_mergingWord.fetch_or(kPassScheduled, std::memory_order_seq_cst);
  if (ScheduleOnMainThread(RunMergedPass, nullptr) != ScheduleResult::kScheduled) {
    g_mergingWord.fetch_and(~kPassScheduled, std::memory_order_seq_cst);
  }
}

extern "C" void RunMergedPass(void* /*unused*/) {
  FinishChangesInHand();
  // The pass-scheduled bit stays set while the changes are taken, so that a
  // call made meanwhile with merging off comes here, behind them, rather
  // than queueing a job of its own that could overtake a change its thread
  // made before.
  //
  // The threads' lists are read one after another, so a thread may hand a
  // change over after its list was read, and another thread that saw that
  // call hand over a later one before its own list is read. A change called
  // after this stamp waits for the next pass, behind any such earlier one:
  // a call that saw another thread's call cannot have been stamped before
  // the walk began, since that call was handed over after.
  const uint64_t cutoff = OrderStamp();
  MergedChange* taken = TakeChanges();
  // Requests with jobs of their own, queued before the bit was set, go
  // first: a task after theirs does the changes. Counted before they were
  // published, such a request made before a change taken here is seen now,
  // as its thread handed that change over after.
  if (UnmergedRequestsWaiting() > 0) {
    g_heldBack = taken;
    ScheduleNextPass();
    return;
  }
  g_inHand = taken;
  g_heldBack = SplitAfter(g_inHand, cutoff);
  if (g_heldBack != nullptr) {
    ScheduleNextPass();
  } else {
    // Cleared before the changes are performed, so that one handed over
    // while they are (from inside a host call that runs the event loop, say)
    // registers a task of its own; a change handed over while the bit was
    // still set counted on this pass, so it is looked for after.
    g_mergingWord.fetch_and(~kPassScheduled, std::memory_order_seq_cst);
    if (AnyChangeHandedOver()) EnsurePass();
  }
  FinishChangesInHand();
  ReclaimIdleThreads();
}

}  // namespace

void FinishChangesInHand() {
  while (g_inHand != nullptr) {
    MergedChange* change = g_inHand;
    g_inHand = change->nextInHand;
    DeliverRequest(&change->request, true);
  }
}

void SetMerging(bool on) {
  if (on) {
    g_mergingWord.fetch_or(kMergingOn, std::memory_order_seq_cst);
  } else {
    g_mergingWord.fetch_and(~kMergingOn, std::memory_order_seq_cst);
  }
}

bool MergingIsOn() { return (g_mergingWord.load(std::memory_order_relaxed) & kMergingOn) != 0; }

void SubmitWhileMerging(ThreadRecord& record, const ThreadSafeRequest& filled) {
  ThreadSafeRequest call = filled;
  if (!HostHasBackgroundTasks()) {
    // Refused as a call with a job of its own is: its references taken and
    // given back, on this thread.
    if (call.stringValue != nullptr) TakeStringReference(call);
    TakeObjectReferences(call);
    ReleaseReferences(call);
    RaiseNoBackgroundTasks(record);
    return;
  }
  // A text is referenced first, so that joining needs no host call but the
  // one giving back the text it replaces. The field says whether the call
  // carries one, as for a request of its own: whatever kind carries it.
  if (call.stringValue != nullptr) TakeStringReference(call);
  const bool joins = (g_mergingWord.load(std::memory_order_relaxed) & kMergingOn) != 0 &&
                     JoinRuleOf(call.kind) != JoinRule::kNeverJoined;
  uint8_t idle = kIdle;
  if (IsSharedRecord(record) ||
      !record.mergingState.compare_exchange_strong(idle, kInCall, std::memory_order_acquire)) {
    // The record's index is not this call's to touch: the shared record, or
    // the main thread giving back its idle entries, or a thread that took
    // the record over meanwhile. The call joins nothing (its stamp still
    // after this thread's last, which it sees in the record), and if
    // nothing is to join what came before it, the next call with the index
    // takes the entries out of it first.
    if (!joins) record.detachPending.store(1, std::memory_order_relaxed);
    HandOverUnjoined(record, call, NextStamp(record));
    return;
  }
  const uint64_t stamp = NextStamp(record);
  if (record.detachPending.load(std::memory_order_relaxed) != 0) {
    DetachEntries(record);
    record.detachPending.store(0, std::memory_order_relaxed);
  }
  if (joins) {
    JoinOrStart(record, call, stamp);
  } else {
    if (record.indexCount > 0) DetachEntries(record);
    HandOverUnjoined(record, call, stamp);
  }
  record.mergingState.store(kIdle, std::memory_order_release);
}

// ---- the pure rules

MergeKey KeyOf(const ThreadSafeRequest& call) {
  return {call.kind, call.target, call.name, call.row, call.column, call.secondObject};
}

bool SameKey(const MergeKey& a, const MergeKey& b) {
  return a.kind == b.kind && a.target == b.target && a.name == b.name && a.row == b.row && a.column == b.column &&
         a.secondObject == b.secondObject;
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
  const int64_t left = waiting.x < newer.x ? waiting.x : newer.x;
  const int64_t top = waiting.y < newer.y ? waiting.y : newer.y;
  const int64_t waitingRight = FarEdge(waiting.x, waiting.width);
  const int64_t newerRight = FarEdge(newer.x, newer.width);
  const int64_t waitingBottom = FarEdge(waiting.y, waiting.height);
  const int64_t newerBottom = FarEdge(newer.y, newer.height);
  waiting.x = left;
  waiting.y = top;
  waiting.width = Span(left, waitingRight > newerRight ? waitingRight : newerRight);
  waiting.height = Span(top, waitingBottom > newerBottom ? waitingBottom : newerBottom);
}

// The newer call's value, by what the kind carries.
HostString TakeNewerValue(ThreadSafeRequest& waiting, ThreadSafeRequest& newer) {
  switch (PayloadOf(waiting.kind)) {
    case Payload::kInteger:
      waiting.integerValue = newer.integerValue;
      return nullptr;
    case Payload::kBoolean:
      waiting.booleanValue = newer.booleanValue;
      return nullptr;
    case Payload::kText: {
      HostString replaced = (waiting.heldReferences & kHeldString) != 0 ? waiting.stringValue : nullptr;
      waiting.stringValue = newer.stringValue;
      waiting.heldReferences =
          static_cast<uint8_t>((waiting.heldReferences & ~kHeldString) | (newer.heldReferences & kHeldString));
      newer.stringValue = nullptr;
      newer.heldReferences = static_cast<uint8_t>(newer.heldReferences & ~kHeldString);
      return replaced;
    }
    case Payload::kRectangleAndBoolean:
      waiting.x = newer.x;
      waiting.y = newer.y;
      waiting.width = newer.width;
      waiting.height = newer.height;
      waiting.booleanValue = newer.booleanValue;
      return nullptr;
    case Payload::kSecondObject:  // never joined: its references are its own
    case Payload::kNothing:
    case Payload::kRowAndColumn:  // part of the key
      return nullptr;
  }
  return nullptr;
}

}  // namespace

HostString JoinValues(ThreadSafeRequest& waiting, ThreadSafeRequest& newer) {
  switch (JoinRuleOf(waiting.kind)) {
    case JoinRule::kNewerValue:
      return TakeNewerValue(waiting, newer);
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

MergedChange* SortedByStamp(MergedChange* list) {
  // A merge sort of the linked list, halves split and joined again: no
  // allocation, and stable.
  if (list == nullptr || list->nextInHand == nullptr) return list;
  MergedChange* slow = list;
  MergedChange* fast = list->nextInHand;
  while (fast != nullptr && fast->nextInHand != nullptr) {
    slow = slow->nextInHand;
    fast = fast->nextInHand->nextInHand;
  }
  MergedChange* second = slow->nextInHand;
  slow->nextInHand = nullptr;
  MergedChange* a = SortedByStamp(list);
  MergedChange* b = SortedByStamp(second);
  MergedChange* head = nullptr;
  MergedChange** tail = &head;
  while (a != nullptr && b != nullptr) {
    MergedChange*& earlier = b->stamp < a->stamp ? b : a;
    *tail = earlier;
    tail = &earlier->nextInHand;
    earlier = earlier->nextInHand;
  }
  *tail = a != nullptr ? a : b;
  return head;
}
