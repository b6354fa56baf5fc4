// Formatting of trace lines. Each line is built in a zero-filled buffer of
// its own on the stack, cut to fit rather than refused, and handed to the
// debugger output in one call; nothing is shared between calls or threads.
#include "diagnostics/trace.h"

#include <cstdarg>
#include <cstdio>

#include "platform/build_version.h"
#include "platform/platform.h"

namespace {

constexpr const char* kPrefix = "KZR Debug: ";

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void WriteLine(const char* format, ...) {
  char line[kMaxTraceLineLength + 1] = {};
  va_list arguments;
  va_start(arguments, format);
  // Bounded: at most kMaxTraceLineLength characters and always a terminator;
  // the length the whole text would have needed is of no interest.
  std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  WriteDebuggerOutput(line);
}

}  // namespace

void DebugLog(const char* message) { WriteLine("%s%s", kPrefix, message); }

void DebugLog(const char* label, const char* text) { WriteLine("%s%s %s", kPrefix, label, text); }

void DebugLog(const char* label, int32_t value) { WriteLine("%s%s %d", kPrefix, label, value); }

void DebugLog(const char* label, const void* address) { WriteLine("%s%s %p", kPrefix, label, address); }

void DebugLog(const char* label, int64_t value) {
  WriteLine("%s%s %lld", kPrefix, label, static_cast<long long>(value));
}

extern "C" uint8_t DebuggingGetter() { return TraceEnabled() ? 1 : 0; }

extern "C" void DebuggingSetter(uint8_t value) {
  bool wasOn = DebugEnabled.exchange(value != 0, std::memory_order_relaxed);
  // A trace switched on here starts, as one switched on at load, with the
  // build's version.
  if (value != 0 && !wasOn) DebugLog("Pellimore", kBuildVersion);
}
