// The few operating-system services the benchmark host needs, kept apart so
// that everything else is portable C++.
#pragma once

#include <cstddef>
#include <cstdint>

namespace barehost {

// The calling thread's operating-system identifier, as cheaply as the system
// allows: GetCurrentThreadId on Windows; elsewhere asked once per thread and
// kept in a thread-local variable of the program.
uint32_t ThreadId();

// Points standard error at the null device (and back), so trace lines cost
// their formatting and one write, without a terminal or file behind them.
void DiscardStandardError();
void RestoreStandardError();

// Bytes the allocator has handed out and not taken back, counted in whole
// blocks with its own rounding and bookkeeping; false where the allocator
// cannot tell.
bool AllocatedBytes(size_t* bytes);
// The bytes a block returned by malloc can hold; 0 where unknown.
size_t UsableSize(void* block);

// Zero-filled blocks from the allocator the plug-in takes its requests from
// on this system (GlobalAlloc on Windows, calloc elsewhere), so a floor
// allocates as the plug-in does.
void* NewZeroedBlock(size_t size);
void FreeZeroedBlock(void* block);

// What goes before a benchmark's name on this platform: "" for a native
// run, "Wine/" or "Windows/" for the Windows build.
const char* PlatformPrefix();

}  // namespace barehost
