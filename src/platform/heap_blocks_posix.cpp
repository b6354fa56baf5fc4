// Heap blocks on POSIX systems. They live in a file of their own, so that
// test programs and the test build of the plug-in can put allocators that
// count blocks or fail on demand in their place.
#include <cstdlib>

#include "platform/platform.h"

void* NewZeroed(int64_t size) {
  if (size <= 0) return nullptr;
  return std::calloc(1, static_cast<size_t>(size));
}

void FreeZeroed(void* block) { std::free(block); }

void* NewBlock(size_t size) { return size == 0 ? nullptr : std::malloc(size); }

void FreeBlock(void* block) { std::free(block); }
