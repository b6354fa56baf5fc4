// The platform's services as on POSIX, but the debugger output goes to a
// list in memory; the heap blocks are the platform's own. The fuzz targets
// run on one thread, so the list needs no lock.
#include "capturing_platform.h"

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

std::vector<std::string>& Captured() {
  static std::vector<std::string> lines;
  return lines;
}

}  // namespace

std::vector<std::string> TakeCapturedLines() {
  std::vector<std::string> lines;
  lines.swap(Captured());
  return lines;
}

uint32_t CurrentThreadId() { return static_cast<uint32_t>(gettid()); }

// The fuzz targets never fork.
void SetForkedThreadHandler(ForkedThreadHandler) {}

int64_t MonotonicMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

void YieldToOtherThreads() { sched_yield(); }

// strlen reads up to the terminator, so an unterminated line is a read past
// its buffer, which AddressSanitizer reports.
void WriteDebuggerOutput(const char* line) { Captured().emplace_back(line, std::strlen(line)); }

const char* EnvironmentValue(const char* name) { return std::getenv(name); }
