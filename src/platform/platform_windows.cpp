// Platform layer for 64-bit Windows, the library's real target. Heap blocks
// live in a file of their own.
#include "platform/platform.h"

#include <windows.h>

#include <cstdlib>

uint32_t CurrentThreadId() { return static_cast<uint32_t>(GetCurrentThreadId()); }

void SetForkedThreadHandler(ForkedThreadHandler) {}

void WriteDebuggerOutput(const char* line) { OutputDebugStringA(line); }

const char* EnvironmentValue(const char* name) { return std::getenv(name); }
