// What the soak knows of the process's memory.
//
// The live block count (operator new minus operator delete, over the whole
// process) does not depend on timing or on what the allocator keeps, so the
// soak compares it between rounds; the resident set figures come from the
// system and are printed for the record only.
#pragma once

#include <cstdint>

// Blocks from operator new not yet given back, process-wide.
int64_t LiveBlocks();

struct ResidentMemory {
  int64_t currentKiB = 0;  // VmRSS
  int64_t peakKiB = 0;     // VmHWM, since the process started
};
ResidentMemory ReadResidentMemory();
