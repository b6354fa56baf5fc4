// The library's only door to the operating system.
//
// Everything the library needs from the system (who is running, heap
// memory, a monotonic clock, giving way to other threads, the debugger
// output and the environment) goes through these few
// calls, so the rest of the code is the same on Windows and elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>

// Operating-system identifier of the calling thread.
uint32_t CurrentThreadId();

// A child forked from this process (POSIX systems only) runs on one thread,
// the one that forked, under a new identifier. The handler runs in the
// child, on that thread, with the identifier CurrentThreadId gave that
// thread before the fork (0 if it never asked) and its identifier now.
// Never called on Windows, which has no fork.
using ForkedThreadHandler = void (*)(uint32_t idInParent, uint32_t idInChild);
void SetForkedThreadHandler(ForkedThreadHandler handler);

// A fixed, zero-filled heap block of `size` bytes, or null. A size of 0 or
// less gives null without asking the system. Release with FreeZeroed.
void* NewZeroed(int64_t size);
void FreeZeroed(void* block);

// An ordinary heap block of `size` bytes, contents undefined, or null; a size
// of 0 gives null. Release with FreeBlock. Main-thread jobs and text copies
// live in these.
void* NewBlock(size_t size);
void FreeBlock(void* block);

// Microseconds on a clock that only moves forward, from an arbitrary start.
int64_t MonotonicMicroseconds();

// Gives the rest of the calling thread's time slice to another thread, for a
// short lock found taken after a few tries.
void YieldToOtherThreads();

// Hands one complete line to the debugger output in a single call, so lines
// written by different threads never mix.
void WriteDebuggerOutput(const char* line);

// The value of an environment variable, or null when it is not set.
const char* EnvironmentValue(const char* name);
