// Platform layer for 64-bit Windows, the library's real target. Heap blocks
// live in a file of their own.
#include "platform/platform.h"

#include <windows.h>

#include <cstdlib>

uint32_t CurrentThreadId() { return static_cast<uint32_t>(GetCurrentThreadId()); }

void SetForkedThreadHandler(ForkedThreadHandler) {}

int64_t MonotonicMicroseconds() {
  // The counter's frequency is fixed at boot, but it is asked on every call:
  // keeping it in a function-local static would take the C++ runtime's guard
  // on the first call, a lock that on this toolchain the thread library
  // allocates and keeps. Asking costs about a nanosecond next to the
  // counter's 70 (measured under Wine).
  LARGE_INTEGER ticksPerSecond{};
  QueryPerformanceFrequency(&ticksPerSecond);
  const auto frequency = static_cast<int64_t>(ticksPerSecond.QuadPart);
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  const auto ticks = static_cast<int64_t>(now.QuadPart);
  // Split so that ticks * 1000000 cannot overflow.
  return ticks / frequency * 1000000 + ticks % frequency * 1000000 / frequency;
}

void YieldToOtherThreads() { SwitchToThread(); }

void WriteDebuggerOutput(const char* line) { OutputDebugStringA(line); }

const char* EnvironmentValue(const char* name) { return std::getenv(name); }
