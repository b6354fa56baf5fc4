// The trace: one "KZR Debug: " line per step, to the debugger output.
//
// The DebugLog forms always write; callers write trace lines with
// PELLIMORE_TRACE, which costs a single relaxed flag test when the trace is
// off and evaluates none of its arguments.
#pragma once

#include <atomic>
#include <cstdint>

#include "host/startup_state.h"

inline bool TraceEnabled() { return DebugEnabled.load(std::memory_order_relaxed); }

#define PELLIMORE_TRACE(...)                   \
  do {                                         \
    if (TraceEnabled()) DebugLog(__VA_ARGS__); \
  } while (0)

// Longest line handed to the debugger output, prefix included.
constexpr int kMaxTraceLineLength = 4095;

void DebugLog(const char* message);                     // "%s%s"
void DebugLog(const char* label, const char* text);     // "%s%s %s"
void DebugLog(const char* label, int32_t value);        // "%s%s %d"
void DebugLog(const char* label, const void* address);  // "%s%s %p"
void DebugLog(const char* label, int64_t value);        // "%s%s %lld"

// Accessors of the hidden Debugging property; the host calls them.
extern "C" uint8_t DebuggingGetter();
extern "C" void DebuggingSetter(uint8_t value);
