// Platform layer for 64-bit Windows, the library's real target.
#include "platform/platform.h"

#include <windows.h>

#include <cstdlib>

uint32_t CurrentThreadId() { return static_cast<uint32_t>(GetCurrentThreadId()); }

void* NewZeroed(int64_t size) {
  if (size <= 0) return nullptr;
  return GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, static_cast<SIZE_T>(size));
}

void FreeZeroed(void* block) {
  if (block != nullptr) GlobalFree(block);
}

void WriteDebuggerOutput(const char* line) { OutputDebugStringA(line); }

const char* EnvironmentValue(const char* name) { return std::getenv(name); }
