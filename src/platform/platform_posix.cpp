// Platform layer for POSIX systems, where the library is developed and tested
// against the simulated host. Debugger output becomes standard error.
// Heap blocks live in a file of their own, so that test programs and the
// plug-in's test build can put allocators that count blocks or fail on
// demand in their place.
#include "platform/platform.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// gettid() is a system call; Windows' GetCurrentThreadId is a read of
// thread-local memory. Each thread asks the system once and keeps the answer,
// so the thread test costs the same on both. 0 means "not asked yet": no
// thread has the id 0.
thread_local uint32_t cachedThreadId = 0;

std::atomic<ForkedThreadHandler> forkedThreadHandler{nullptr};

// A forked child's only thread has a new id, but inherits the parent's copy
// of the cache.
void ForgetThreadIdInChild() {
  uint32_t idInParent = cachedThreadId;
  cachedThreadId = 0;
  ForkedThreadHandler handler = forkedThreadHandler.load(std::memory_order_relaxed);
  if (handler != nullptr) handler(idInParent, CurrentThreadId());
}
[[maybe_unused]] const int forkHandlerRegistered = pthread_atfork(nullptr, nullptr, ForgetThreadIdInChild);

}  // namespace

uint32_t CurrentThreadId() {
  if (cachedThreadId == 0) cachedThreadId = static_cast<uint32_t>(gettid());
  return cachedThreadId;
}

void SetForkedThreadHandler(ForkedThreadHandler handler) {
  forkedThreadHandler.store(handler, std::memory_order_relaxed);
}

int64_t MonotonicMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

void YieldToOtherThreads() { sched_yield(); }

void WriteDebuggerOutput(const char* line) {
  // One write of the line and its line end, so that lines from several
  // threads do not mix. To a pipe, a write of at most PIPE_BUF bytes (4096 on
  // Linux) is never interleaved with another's; to a file or a terminal no
  // such promise is made, though Linux keeps one write whole there too in
  // practice. Trace lines are at most 4095 characters, so with the line end
  // they fit this buffer and a pipe's limit.
  char buffer[4097];
  size_t length = std::strlen(line);
  if (length > sizeof buffer - 1) length = sizeof buffer - 1;
  std::memcpy(buffer, line, length);
  buffer[length] = '\n';
  ssize_t ignored = write(STDERR_FILENO, buffer, length + 1);
  (void)ignored;
}

const char* EnvironmentValue(const char* name) { return std::getenv(name); }
