// The process's memory: a counting operator new for the live block count,
// /proc/self/status for the resident set.
#include "process_memory.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Replaced global new and delete all go through Allocate and Release, which keep this one
// process-wide count in step with malloc and free. Updates are relaxed because the count orders no
// other data.
std::atomic<int64_t> g_liveBlocks{0};

void* Allocate(std::size_t size) {
  // malloc(0) may return null, which would pass for exhaustion here, so an empty request takes one
  // byte.
  if (void* block = std::malloc(size == 0 ? 1 : size)) {
    g_liveBlocks.fetch_add(1, std::memory_order_relaxed);
    return block;
  }
  throw std::bad_alloc();
}

void Release(void* block) noexcept {
  // Deleting null is legal and was never counted, so it must not lower the count.
  if (block == nullptr) return;
  g_liveBlocks.fetch_sub(1, std::memory_order_relaxed);
  std::free(block);
}

int64_t StatusField(const char* text, const char* name) {
  const char* at = std::strstr(text, name);
  // strtoll skips the blanks and stops at the unit: "VmRSS:   2048 kB" gives 2048. An absent field
  // gives -1.
  return at == nullptr ? -1 : std::strtoll(at + std::strlen(name), nullptr, 10);
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, std::size_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t) noexcept { Release(block); }

int64_t LiveBlocks() { return g_liveBlocks.load(); }

ResidentMemory ReadResidentMemory() {
  ResidentMemory memory;
  std::FILE* status = std::fopen("/proc/self/status", "r");
  // Both figures stay 0 when the file cannot be opened.
  if (status == nullptr) return memory;
  char text[8192];
  // One byte is kept back for the terminator that strstr needs.
  size_t length = std::fread(text, 1, sizeof text - 1, status);
  std::fclose(status);
  text[length] = '\0';
  memory.currentKiB = StatusField(text, "VmRSS:");
  memory.peakKiB = StatusField(text, "VmHWM:");
  return memory;
}
