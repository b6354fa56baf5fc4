// Zero-filled heap blocks on POSIX systems.
#include <cstdlib>

#include "platform/platform.h"

void* NewZeroed(int64_t size) {
  if (size <= 0) return nullptr;
  return std::calloc(1, static_cast<size_t>(size));
}

void FreeZeroed(void* block) { std::free(block); }
