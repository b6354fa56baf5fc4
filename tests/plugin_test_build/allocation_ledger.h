// The allocation ledger of the plug-in's test build: the plug-in's own code
// with heap blocks that are counted, listed and can be made to fail, in place
// of the platform's. The shipped plug-in carries none of it.
//
// Every block gets a small header recording when it was taken: during
// start-up (registration blocks, which live for the process by design) or
// after it (run-time blocks: requests and jobs). The host ends start-up when
// the plug-in's entry point has returned.
//
// The functions below are exported by the test build, next to
// REALPluginMain, for the simulated host to read and drive.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define PELLIMORE_LEDGER_EXPORT extern "C" __declspec(dllexport)
#else
#define PELLIMORE_LEDGER_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// The n-th allocation counted from load (1 is the first) fails; 0 fails none.
PELLIMORE_LEDGER_EXPORT void PellimoreLedgerFailAllocation(int64_t n);

// While `fail` is set, every allocation fails: the plug-in's heap blocks
// and, in the Windows build, every malloc, calloc and realloc of the DLL's
// own code and of the runtime linked into it (C++ exception handling,
// emulated thread-local storage, the thread library). Counted as failures.
PELLIMORE_LEDGER_EXPORT void PellimoreLedgerFailEveryAllocation(bool fail);

// Blocks taken from now on are run-time blocks.
PELLIMORE_LEDGER_EXPORT void PellimoreLedgerEndStartUp();

// Allocations asked for since load (the failed ones included), failures
// injected, blocks live now, run-time and registration apart, and how many
// of the first allocations PellimoreLedgerRunTimeBlock tells of.
PELLIMORE_LEDGER_EXPORT void PellimoreLedgerFigures(int64_t* allocations, int64_t* failures, int64_t* liveRunTime,
                                                    int64_t* liveRegistration, int64_t* listedRunTime);

// The index-th live registration block (from 0): its address, its size and
// whether it is zero-filled. False past the last one.
PELLIMORE_LEDGER_EXPORT bool PellimoreLedgerRegistrationBlock(int64_t index, const void** address, int64_t* size,
                                                              bool* zeroed);

// Whether the run-time block that allocation number `allocation` took is
// live, and if so its size and whether it is zero-filled; listed for the
// first allocations only (PellimoreLedgerFigures says how many).
PELLIMORE_LEDGER_EXPORT bool PellimoreLedgerRunTimeBlock(int64_t allocation, int64_t* size, bool* zeroed);

// Whether allocation number `allocation` took a run-time block, live or
// given back since, and if so its size and whether it is zero-filled;
// listed for the same first allocations.
PELLIMORE_LEDGER_EXPORT bool PellimoreLedgerRunTimeAllocation(int64_t allocation, int64_t* size, bool* zeroed);

// How many return addresses a watched block records.
constexpr int kWatchedBlockCallers = 6;

// Watching on: from now on every block the library takes from the C runtime
// (malloc, calloc, realloc; on Windows those of the runtime linked into the
// DLL too) is listed until it is freed. The list starts empty each time.
PELLIMORE_LEDGER_EXPORT void PellimoreLedgerWatchSystemBlocks(bool watch);

// How many watched blocks are live, and in `unlisted` how many more the list
// had no room for.
PELLIMORE_LEDGER_EXPORT int64_t PellimoreLedgerWatchedSystemBlocks(int64_t* unlisted);

// The index-th live watched block (from 0): its size, the return addresses
// of the calls that took it (kWatchedBlockCallers, innermost first, null past
// the outermost known) and where the test build is loaded, to tell which of
// them lie in it. False past the last one.
PELLIMORE_LEDGER_EXPORT bool PellimoreLedgerWatchedSystemBlock(int64_t index, int64_t* size, const void** callers,
                                                               const void** moduleBase);

// Whether PellimoreLedgerFailEveryAllocation is on, for the C runtime's
// allocation functions of the Windows build.
bool SystemAllocationsFail();

// For the platform-specific zero-filled allocation: asks the system for
// `size` bytes, zero-filled, or releases such a block.
void* SystemZeroedBlock(size_t size);
void SystemFreeZeroedBlock(void* block);
