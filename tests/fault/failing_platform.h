// Controls of the failing heap blocks that the fault tests link in place of
// the real ones.
#pragma once

// The next `successes` zero-filled allocations succeed, every later one
// fails, until AllowAllAllocations.
void FailZeroedAllocationsAfter(int successes);
void AllowAllAllocations();
int ZeroedAllocationCount();

// The next ordinary heap block asked for on the calling thread is refused;
// later ones succeed again.
void FailNextOrdinaryAllocationOnThisThread();
