// Zero-filled blocks of the ledger on POSIX systems, as the platform's own.
#include <cstdlib>

#include "allocation_ledger.h"

void* SystemZeroedBlock(size_t size) { return std::calloc(1, size); }

void SystemFreeZeroedBlock(void* block) { std::free(block); }
