// Zero-filled blocks of the ledger on Windows: the global heap, as the
// platform's own, so that the test build fails and counts GlobalAlloc itself.
#include <windows.h>

#include "allocation_ledger.h"

void* SystemZeroedBlock(size_t size) { return GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, size); }

void SystemFreeZeroedBlock(void* block) { GlobalFree(block); }
