// Controls of the failing platform layer and allocator that the fault tests
// link in place of the real ones.
#pragma once

// The next `successes` zero-filled allocations succeed, every later one
// fails, until AllowAllAllocations.
void FailZeroedAllocationsAfter(int successes);
void AllowAllAllocations();
int ZeroedAllocationCount();

// The next ordinary allocation (operator new) made on the calling thread
// throws std::bad_alloc; later ones succeed again.
void FailNextOrdinaryAllocationOnThisThread();
