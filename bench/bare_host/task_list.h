// The bare host's background-task list: what a host's event loop keeps of
// the tasks registered with it.
//
// Tasks sit in registration order in an intrusive list threaded through a
// slot array; a task id is its slot index plus one, so adding and removing a
// task costs the same whatever the number pending, and the list adds no growth
// of its own to a backlog. One mutex guards it; a task's body runs outside it,
// since a body unregisters its own task (and may register others). The
// mutex is tried a few times before the thread blocks on it: holders keep
// it for a few dozen instructions, and a blocked thread costs two system
// calls, which would dwarf what is measured.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace barehost {

using TaskCallback = void (*)(void*);

class TaskList {
 public:
  // Room for `capacity` tasks is made up front, so that registering tasks
  // allocates nothing until that many are pending at once.
  explicit TaskList(size_t capacity);

  // Any thread. Returns the new task's id (never 0).
  uint32_t Add(TaskCallback callback, void* userData);
  // Any thread; an id that names no registered task is ignored.
  void Remove(uint32_t id);

  // One turn of the event loop, on the main thread: every task registered
  // when the turn starts runs once, in registration order, unless it is
  // removed before its turn comes. Returns how many ran.
  size_t RunTurn();

  // Tasks registered and not yet removed; exact once the threads that
  // register and remove tasks have stopped.
  size_t Pending() const { return pending_.load(std::memory_order_relaxed); }
  // Tasks removed so far. A task body may return without removing its task
  // (a job whose scheduling thread has not published it yet) and run again
  // on a later turn, so this, not the number of bodies run, counts the
  // deliveries.
  uint64_t Removed() const { return removed_.load(std::memory_order_relaxed); }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  struct Slot {
    TaskCallback callback;  // null while the slot is free
    void* userData;
    uint64_t serial;  // registration order
    uint32_t previous;
    uint32_t next;  // in the list, or the next free slot
  };

  // A std::mutex that spins briefly before blocking.
  class Lock {
   public:
    explicit Lock(std::mutex& mutex);
    ~Lock() { mutex_.unlock(); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    std::mutex& mutex_;
  };

  std::mutex mutex_;
  std::vector<Slot> slots_;
  uint32_t head_ = kNone;
  uint32_t tail_ = kNone;
  uint32_t free_ = kNone;
  uint32_t cursor_ = kNone;  // the next task of the running turn
  uint64_t nextSerial_ = 1;
  std::atomic<size_t> pending_{0};
  std::atomic<uint64_t> removed_{0};
};

}  // namespace barehost
