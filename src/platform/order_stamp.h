// A stamp that orders calls made on different threads: the processor's
// time-stamp counter, which every 64-bit x86 processor of the last decade
// keeps invariant and in step across cores (both Windows' and Linux's
// monotonic clocks are built on it). The fence keeps the read from being
// taken before the loads that came ahead of it, so a call that saw another
// thread's call (through any synchronisation) gets a later stamp than that
// call did. Reading it costs a few nanoseconds, a tenth of a system clock's
// read, and it needs no shared write.
#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(_M_X64)
#include <x86intrin.h>
inline uint64_t OrderStamp() {
  _mm_lfence();
  return __rdtsc();
}
#else
#include <chrono>
inline uint64_t OrderStamp() {
  return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}
#endif
