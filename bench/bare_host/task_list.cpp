/*
 * Keeps registered tasks in a doubly linked list laid over a vector and reuses freed slots through
 * a second chain. RunTurn copies each callback out under the lock and calls it after unlocking, so
 * a body can call Add or Remove without deadlock. Remove also moves the turn's cursor, of which
 * there is one, so two turns must not overlap.
 */
#include "bench/bare_host/task_list.h"

namespace barehost {

TaskList::Lock::Lock(std::mutex& mutex) : mutex_(mutex) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (mutex_.try_lock()) return;
  }
  mutex_.lock();
}

TaskList::TaskList(size_t capacity) {
  // Touched now, so that the first large backlog does not pay for faulting
  // in the pages of the slots (and a later one not).
  slots_.resize(capacity);
  slots_.clear();
}

uint32_t TaskList::Add(TaskCallback callback, void* userData) {
  Lock lock(mutex_);
  uint32_t index = free_;
  if (index != kNone) {
    free_ = slots_[index].next;
  } else {
    index = static_cast<uint32_t>(slots_.size());
    slots_.push_back({});
  }
  Slot& slot = slots_[index];
  slot = {callback, userData, nextSerial_++, tail_, kNone};
  if (tail_ != kNone) {
    slots_[tail_].next = index;
  } else {
    head_ = index;
  }
  tail_ = index;
  pending_.store(pending_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  return index + 1;
}

void TaskList::Remove(uint32_t id) {
  Lock lock(mutex_);
  uint32_t index = id - 1;
  if (id == 0 || index >= slots_.size() || slots_[index].callback == nullptr) return;
  Slot& slot = slots_[index];
  if (slot.previous != kNone) {
    slots_[slot.previous].next = slot.next;
  } else {
    head_ = slot.next;
  }
  if (slot.next != kNone) {
    slots_[slot.next].previous = slot.previous;
  } else {
    tail_ = slot.previous;
  }
  // Without this step a running turn would go on from a freed slot, whose next now belongs to the
  // free chain.
  if (cursor_ == index) cursor_ = slot.next;
  slot.callback = nullptr;
  slot.next = free_;
  free_ = index;
  pending_.store(pending_.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
  removed_.store(removed_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

size_t TaskList::RunTurn() {
  uint64_t lastSerial;
  {
    Lock lock(mutex_);
    if (head_ == kNone) return 0;
    cursor_ = head_;
    // Tasks added during the turn get higher serials: with 1 to 3 registered, lastSerial is 3 and
    // a task numbered 4 waits for the next turn.
    lastSerial = nextSerial_ - 1;
  }
  size_t ran = 0;
  for (;;) {
    TaskCallback callback;
    void* userData;
    {
      Lock lock(mutex_);
      if (cursor_ == kNone || slots_[cursor_].serial > lastSerial) {
        cursor_ = kNone;
        break;
      }
      const Slot& slot = slots_[cursor_];
      callback = slot.callback;
      userData = slot.userData;
      cursor_ = slot.next;
    }
    callback(userData);
    ++ran;
  }
  return ran;
}

}  // namespace barehost
