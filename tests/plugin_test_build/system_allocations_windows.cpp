// The C runtime's allocation functions as the Windows test build calls them.
// The DLL is linked with --wrap for malloc, calloc and realloc, so every call
// of its own code and of the runtime linked into it (libstdc++, libgcc's
// emulated thread-local storage, winpthreads) comes here first, and a test
// can make all of them fail at once, as when the process has run out of
// memory.
#include <cstddef>

#include "allocation_ledger.h"

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* block, size_t size);

void* __wrap_malloc(size_t size) { return SystemAllocationsFail() ? nullptr : __real_malloc(size); }

void* __wrap_calloc(size_t count, size_t size) {
  return SystemAllocationsFail() ? nullptr : __real_calloc(count, size);
}

void* __wrap_realloc(void* block, size_t size) {
  return SystemAllocationsFail() ? nullptr : __real_realloc(block, size);
}
}
