// POSIX and Windows versions of the benchmark host's system services.
#include "bench/bare_host/system.h"

#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#include <io.h>
#include <malloc.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#endif

namespace barehost {

#if defined(_WIN32)

uint32_t ThreadId() { return GetCurrentThreadId(); }

// The Windows build writes its trace with OutputDebugStringA, which nothing
// reads while no debugger is attached.
void DiscardStandardError() {}
void RestoreStandardError() {}

bool AllocatedBytes(size_t* bytes) {
  (void)bytes;
  return false;
}

size_t UsableSize(void* block) { return _msize(block); }

void* NewZeroedBlock(size_t size) { return GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, size); }
void FreeZeroedBlock(void* block) { GlobalFree(block); }

const char* PlatformPrefix() {
  // Wine's ntdll exports its version; Windows' has no such export.
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr ? "Wine/" : "Windows/";
}

#else

namespace {
thread_local uint32_t cachedThreadId = 0;
int savedStandardError = -1;
}  // namespace

uint32_t ThreadId() {
  if (cachedThreadId == 0) cachedThreadId = static_cast<uint32_t>(gettid());
  return cachedThreadId;
}

void DiscardStandardError() {
  std::fflush(stderr);
  int null = open("/dev/null", O_WRONLY);
  if (null < 0) return;
  savedStandardError = dup(STDERR_FILENO);
  dup2(null, STDERR_FILENO);
  close(null);
}

void RestoreStandardError() {
  if (savedStandardError < 0) return;
  dup2(savedStandardError, STDERR_FILENO);
  close(savedStandardError);
  savedStandardError = -1;
}

#if defined(__GLIBC__)
bool AllocatedBytes(size_t* bytes) {
  // Summed over every arena, so blocks allocated on worker threads count.
  *bytes = mallinfo2().uordblks;
  return true;
}

size_t UsableSize(void* block) { return malloc_usable_size(block); }
#else
bool AllocatedBytes(size_t* bytes) {
  (void)bytes;
  return false;
}

size_t UsableSize(void* block) {
  (void)block;
  return 0;
}
#endif

void* NewZeroedBlock(size_t size) { return std::calloc(1, size); }
void FreeZeroedBlock(void* block) { std::free(block); }

const char* PlatformPrefix() { return ""; }

#endif

}  // namespace barehost
