// Thread identifiers, zero-filled memory and the environment as on POSIX;
// the debugger output goes to a list in memory. The fuzz targets run on one
// thread, so the list needs no lock.
#include "capturing_platform.h"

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

void* NewZeroed(int64_t size) {
  if (size <= 0) return nullptr;
  return std::calloc(1, static_cast<size_t>(size));
}

void FreeZeroed(void* block) { std::free(block); }

// strlen reads up to the terminator, so an unterminated line is a read past
// its buffer, which AddressSanitizer reports.
void WriteDebuggerOutput(const char* line) { Captured().emplace_back(line, std::strlen(line)); }

const char* EnvironmentValue(const char* name) { return std::getenv(name); }
