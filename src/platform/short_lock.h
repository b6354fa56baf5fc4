// A short lock: a spin lock for sections of a few dozen instructions that
// never call the host and never allocate. Taking it free costs one atomic
// exchange and giving it back one store; a thread that finds it taken
// spins on reads (with the processor's pause hint), then gives way to
// other threads, so a holder that was descheduled gets to finish.
#pragma once

#include <atomic>

#include "platform/platform.h"

struct ShortLock {
  std::atomic<bool> taken;
};

inline void PauseWhileSpinning() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  __builtin_ia32_pause();
#endif
}

inline void AcquireShortLock(ShortLock& lock) {
  int tries = 0;
  while (lock.taken.exchange(true, std::memory_order_acquire)) {
    while (lock.taken.load(std::memory_order_relaxed)) {
      if (++tries < 64) {
        PauseWhileSpinning();
      } else {
        YieldToOtherThreads();
      }
    }
  }
}

inline void ReleaseShortLock(ShortLock& lock) { lock.taken.store(false, std::memory_order_release); }
