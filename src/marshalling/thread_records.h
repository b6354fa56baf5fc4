// One record per thread that defers calls: its counts, and its share of
// merging. Each record is written by its own thread, and by the main thread
// only where it takes the changes handed over and gives back the entries of
// a thread with nothing waiting, so a worker deferring a call writes no cache
// line another worker writes (but on the shared record, below).
//
// A thread finds its record by its identifier, hashed into a fixed table;
// the first call of a thread claims a free one. A thread identifier the
// system gives again to a new thread finds the record of the thread that had
// it, which is finished: the new one carries on its counts and its merging
// state, as the old one can no longer touch them. A thread that finds no
// free record within a short probe takes over one with no merging state
// left (its thread may have ended: the main thread gives back the entries
// of a thread that stopped calling); should its thread still call, it finds
// the record no longer its own and claims another, and whatever it does
// meanwhile goes through the record's merging state like any other call.
// Counts stay exact throughout: every count is an atomic addition, and the
// sums do not care whose record holds a call. Only when every record probed
// is another thread's, in a call or holding entries, do threads share one
// more record, whose merged calls are never joined.
#pragma once

#include <atomic>
#include <cstdint>

struct MergeEntry;

// A record's mergingState: who may touch its index.
constexpr uint8_t kIdle = 0;
constexpr uint8_t kInCall = 1;      // a thread calling with this record
constexpr uint8_t kReclaiming = 2;  // the main thread giving its entries back
struct alignas(64) ThreadRecord {
  std::atomic<uint32_t> owner;  // the thread's identifier; 0 while free
  // Counts, each only ever growing.
  std::atomic<int64_t> requestsQueued;  // requests handed to the main thread
  std::atomic<int64_t> changesQueued;   // of those, changes handed over by merging
  std::atomic<int64_t> callsMerged;     // calls joined into a change still waiting
  std::atomic<int64_t> callsRefused;    // calls refused with a host exception
  // Merging: the changes the owner last handed over, by key. The owner's
  // alone while it is in a call (mergingState kInCall); the main thread's
  // while it gives back the entries of a thread that stopped calling
  // (kReclaiming); neither touches them otherwise.
  std::atomic<uint8_t> mergingState;
  // A call that nothing may join past (a dialog, a call with merging off)
  // was made without the index: the next call with it detaches the entries.
  std::atomic<uint8_t> detachPending;
  // The thread's last change handed over was a dialog: its next gets a task
  // of its own.
  std::atomic<uint8_t> passAfterDialog;
  // Whether the index is there to give back: set by the index's holder when
  // it makes one, cleared by the main thread when it gives it back; read by
  // the main thread, before it asks for the index, to skip a record without.
  std::atomic<bool> hasIndex;
  MergeEntry** index;
  int64_t indexCapacity;  // a power of two, or 0
  int64_t indexCount;
  std::atomic<uint64_t> lastStamp;  // written by whichever thread calls with the record
  // Entries whose change waits for the main thread: pushed by the owner (or,
  // on the shared record, by any of its threads), taken whole by the main
  // thread. On a line of its own: the one the main thread writes on every
  // pass.
  alignas(64) std::atomic<MergeEntry*> changed;
};

constexpr int kThreadRecords = 1024;  // a power of two

// The record of the threads that found no other.
extern ThreadRecord g_sharedRecord;
inline bool IsSharedRecord(const ThreadRecord& record) { return &record == &g_sharedRecord; }

// The calling thread's record (the shared one when no other was free).
ThreadRecord& RecordOfThread(uint32_t threadId);

// Every record ever claimed, in the order claimed, for the main thread's
// walk of the changes and the counts' sums. A place is taken before it is
// filled, so a walk may meet one still null (a record being claimed, all
// its counts 0), and a record claimed meanwhile may be missed by a walk that
// began before.
extern std::atomic<ThreadRecord*> g_recordsInUse[kThreadRecords + 1];
extern std::atomic<int> g_recordsInUseCount;

inline int RecordsInUse() { return g_recordsInUseCount.load(std::memory_order_acquire); }
inline ThreadRecord* RecordInUse(int index) { return g_recordsInUse[index].load(std::memory_order_acquire); }

// Adds one to a count of the calling thread's record.
inline void CountOne(std::atomic<int64_t>& count) { count.fetch_add(1, std::memory_order_relaxed); }
