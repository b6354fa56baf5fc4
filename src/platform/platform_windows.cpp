// Platform layer for 64-bit Windows, the library's real target. Heap blocks
// live in a file of their own.
#include "platform/platform.h"

#include <windows.h>

#include <cstdlib>

uint32_t CurrentThreadId() { return static_cast<uint32_t>(GetCurrentThreadId()); }

void SetForkedThreadHandler(ForkedThreadHandler) {}

int64_t MonotonicMicroseconds() {
  // The counter's frequency is fixed at boot; asked once.
  static const int64_t frequency = [] {
    LARGE_INTEGER ticksPerSecond{};
    QueryPerformanceFrequency(&ticksPerSecond);
    return static_cast<int64_t>(ticksPerSecond.QuadPart);
  }();
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  int64_t ticks = static_cast<int64_t>(now.QuadPart);
  // Split so that ticks * 1000000 cannot overflow.
  return ticks / frequency * 1000000 + ticks % frequency * 1000000 / frequency;
}

void YieldToOtherThreads() { SwitchToThread(); }

void WriteDebuggerOutput(const char* line) { OutputDebugStringA(line); }

const char* EnvironmentValue(const char* name) { return std::getenv(name); }
