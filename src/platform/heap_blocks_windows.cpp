// Heap blocks on Windows: zero-filled ones from the global heap, ordinary
// ones from the C runtime. They live in a file of their own, so that the test
// build of the plug-in can put allocators that count blocks or fail on demand
// in their place.
#include <windows.h>

#include <cstdlib>

#include "platform/platform.h"

void* NewZeroed(int64_t size) {
  if (size <= 0) return nullptr;
  return GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, static_cast<SIZE_T>(size));
}

void FreeZeroed(void* block) {
  if (block != nullptr) GlobalFree(block);
}

void* NewBlock(size_t size) { return size == 0 ? nullptr : std::malloc(size); }

void FreeBlock(void* block) { std::free(block); }
