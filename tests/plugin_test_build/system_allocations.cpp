// The C runtime's allocation functions as the test build calls them. The
// library is linked with --wrap for malloc, calloc, realloc and free, so every
// call of its own code comes here first; in the Windows build that includes
// the runtime linked into the DLL (libstdc++, libgcc's emulated thread-local
// storage, the mingw-w64 runtime). Natively the C++ runtime is a shared
// library of its own, whose calls are not seen.
//
// Here a test can make every such allocation fail at once (Windows build), as
// when the process has run out of memory, and can have every block taken
// while watching is on listed until it is freed, with the return addresses
// of the calls that took it.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "allocation_ledger.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <execinfo.h>
#endif

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* block, size_t size);
void __real_free(void* block);
}

namespace {

// Far more than a first call may leave; more are counted as unlisted.
constexpr int kMaxWatchedBlocks = 256;
struct WatchedBlock {
  const void* address;
  int64_t size;
  const void* callers[kWatchedBlockCallers];
};
std::atomic<bool> g_watching{false};
// The list's lock: a spin lock, as a watched call may come from any thread
// and must not allocate.
std::atomic_flag g_watchLock = ATOMIC_FLAG_INIT;
WatchedBlock g_watched[kMaxWatchedBlocks];
int g_watchedCount = 0;
int64_t g_unlisted = 0;

struct WatchGuard {
  WatchGuard() {
    while (g_watchLock.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~WatchGuard() { g_watchLock.clear(std::memory_order_release); }
  WatchGuard(const WatchGuard&) = delete;
  WatchGuard& operator=(const WatchGuard&) = delete;
};

// The return addresses of the allocating call, innermost first: `caller`,
// the wrapper's return address, then its callers as the stack shows them.
// The frames of this file's own functions, however many the compiler kept,
// are left out by starting from `caller`.
void Callers(const void* caller, const void** callers) {
  constexpr int kMaxFrames = kWatchedBlockCallers + 8;
  void* frames[kMaxFrames] = {};
#if defined(_WIN32)
  int count = RtlCaptureStackBackTrace(0, kMaxFrames, frames, nullptr);
#else
  int count = backtrace(frames, kMaxFrames);
#endif
  int first = 0;
  while (first < count && frames[first] != caller) ++first;
  if (first == count) {
    callers[0] = caller;
    return;
  }
  for (int i = 0; i < kWatchedBlockCallers && first + i < count; ++i) callers[i] = frames[first + i];
}

void Watch(const void* block, size_t size, const void* caller) {
  if (block == nullptr || !g_watching.load()) return;
  WatchedBlock entry = {block, static_cast<int64_t>(size), {}};
  Callers(caller, entry.callers);
  WatchGuard guard;
  if (g_watchedCount < kMaxWatchedBlocks) {
    g_watched[g_watchedCount++] = entry;
  } else {
    ++g_unlisted;
  }
}

void Unwatch(const void* block) {
  if (block == nullptr || !g_watching.load()) return;
  WatchGuard guard;
  for (int i = 0; i < g_watchedCount; ++i) {
    if (g_watched[i].address == block) {
      g_watched[i] = g_watched[--g_watchedCount];
      return;
    }
  }
}

bool Fail() {
#if defined(_WIN32)
  return SystemAllocationsFail();
#else
  return false;
#endif
}

}  // namespace

extern "C" {
void* __wrap_malloc(size_t size) {
  if (Fail()) return nullptr;
  void* block = __real_malloc(size);
  Watch(block, size, __builtin_return_address(0));
  return block;
}

void* __wrap_calloc(size_t count, size_t size) {
  if (Fail()) return nullptr;
  void* block = __real_calloc(count, size);
  Watch(block, count * size, __builtin_return_address(0));
  return block;
}

void* __wrap_realloc(void* block, size_t size) {
  if (Fail()) return nullptr;
  void* moved = __real_realloc(block, size);
  if (moved != nullptr || size == 0) Unwatch(block);
  Watch(moved, size, __builtin_return_address(0));
  return moved;
}

void __wrap_free(void* block) {
  Unwatch(block);
  __real_free(block);
}
}

void PellimoreLedgerWatchSystemBlocks(bool watch) {
  WatchGuard guard;
  g_watchedCount = 0;
  g_unlisted = 0;
  g_watching = watch;
}

int64_t PellimoreLedgerWatchedSystemBlocks(int64_t* unlisted) {
  WatchGuard guard;
  *unlisted = g_unlisted;
  return g_watchedCount;
}

bool PellimoreLedgerWatchedSystemBlock(int64_t index, int64_t* size, const void** callers, const void** moduleBase) {
  WatchGuard guard;
  if (index < 0 || index >= g_watchedCount) return false;
  *size = g_watched[index].size;
  for (int i = 0; i < kWatchedBlockCallers; ++i) callers[i] = g_watched[index].callers[i];
#if defined(_WIN32)
  HMODULE module = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&PellimoreLedgerWatchedSystemBlock), &module);
  *moduleBase = module;
#else
  Dl_info info{};
  dladdr(reinterpret_cast<void*>(&PellimoreLedgerWatchedSystemBlock), &info);
  *moduleBase = info.dli_fbase;
#endif
  return true;
}
