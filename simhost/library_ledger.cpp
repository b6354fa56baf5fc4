// Reading and driving the allocation ledger of the plug-in's test build
// through the functions it exports next to REALPluginMain.
#include <stdexcept>

#include "simhost/state.h"

namespace simhost {
namespace {

using FailAllocation = void (*)(int64_t);
using FailEveryAllocation = void (*)(bool);
using EndStartUp = void (*)();
using Figures = void (*)(int64_t*, int64_t*, int64_t*, int64_t*, int64_t*);
using RegistrationBlock = bool (*)(int64_t, const void**, int64_t*, bool*);
using RunTimeBlock = bool (*)(int64_t, int64_t*, bool*);
using WatchSystemBlocks = void (*)(bool);
using WatchedSystemBlocks = int64_t (*)(int64_t*);
using WatchedSystemBlock = bool (*)(int64_t, int64_t*, const void**, const void**);
// As the test build's ledger records them.
constexpr int kWatchedBlockCallers = 6;

// Answers null unless the ledger build is chosen and loaded, so callers can tell "no ledger here"
// from a ledger build that lacks the export, which throws. The cast is unchecked: Function has to
// match the exported function's real signature.
template <typename Function>
Function LedgerFunction(const Host::State& state, const char* name) {
  if (state.build != PluginBuild::kLedger || state.plugin.handle == nullptr) return nullptr;
  auto function = reinterpret_cast<Function>(PluginSymbol(state.plugin, name));
  if (function == nullptr) throw std::runtime_error(std::string("the ledger build has no ") + name);
  return function;
}

}  // namespace

// Zero means no failure was asked for, and returns before any look-up, so other builds pass. With
// a number set, the plug-in's handle must already be in the state, or the look-up gives null and
// this throws.
void PrepareLedger(Host::State& state) {
  if (state.failLibraryAllocation == 0) return;
  auto fail = LedgerFunction<FailAllocation>(state, "PellimoreLedgerFailAllocation");
  if (fail == nullptr) throw std::logic_error("allocation failures need the ledger build");
  fail(state.failLibraryAllocation);
}

void EndLedgerStartUp(Host::State& state) {
  if (auto end = LedgerFunction<EndStartUp>(state, "PellimoreLedgerEndStartUp")) end();
}

// Refused once loaded, because LedgerFunction relies on the build named here to describe the
// module behind the handle.
void Host::UsePluginBuild(PluginBuild build) {
  if (state_->plugin.handle != nullptr) throw std::logic_error("the plug-in is already loaded");
  state_->build = build;
}

// Only stores the number; PrepareLedger passes it to the library once that is loaded. Zero takes
// the request back.
void Host::FailLibraryAllocation(int64_t n) {
  if (state_->plugin.handle != nullptr) throw std::logic_error("the plug-in is already loaded");
  state_->failLibraryAllocation = n;
}

// Acts on the loaded library at once, so it needs the handle that FailLibraryAllocation refuses.
void Host::FailEveryLibraryAllocation(bool fail) {
  auto failEvery = LedgerFunction<FailEveryAllocation>(*state_, "PellimoreLedgerFailEveryAllocation");
  if (failEvery == nullptr) throw std::logic_error("allocation failures need the ledger build, loaded");
  failEvery(fail);
}

void Host::WatchLibrarySystemBlocks(bool watch) {
  auto watchBlocks = LedgerFunction<WatchSystemBlocks>(*state_, "PellimoreLedgerWatchSystemBlocks");
  if (watchBlocks == nullptr) throw std::logic_error("watching system blocks needs the ledger build, loaded");
  watchBlocks(watch);
}

std::optional<LibraryBlocks> Host::LibraryBlockFigures() const {
  auto figures = LedgerFunction<Figures>(*state_, "PellimoreLedgerFigures");
  if (figures == nullptr) return std::nullopt;
  auto registrationBlock = LedgerFunction<RegistrationBlock>(*state_, "PellimoreLedgerRegistrationBlock");
  LibraryBlocks blocks;
  int64_t listed = 0;
  // The last figure, listed, is not returned: it is the highest allocation number the two run-time
  // loops below ask about.
  figures(&blocks.allocations, &blocks.failures, &blocks.liveRunTime, &blocks.liveRegistration, &listed);
  auto watchedCount = LedgerFunction<WatchedSystemBlocks>(*state_, "PellimoreLedgerWatchedSystemBlocks");
  auto watchedBlock = LedgerFunction<WatchedSystemBlock>(*state_, "PellimoreLedgerWatchedSystemBlock");
  int64_t watched = watchedCount(&blocks.unlistedWatched);
  for (int64_t i = 0; i < watched; ++i) {
    LibraryBlocks::SystemBlock system;
    // Cleared afresh for each block, since the first null ends its callers: with three filled in,
    // callers[3] is still null and three are kept.
    const void* callers[kWatchedBlockCallers] = {};
    if (!watchedBlock(i, &system.size, callers, &system.moduleBase)) break;
    for (const void* caller : callers) {
      if (caller == nullptr) break;
      system.callers.push_back(caller);
    }
    blocks.watched.push_back(system);
  }
  LibraryBlock block;
  // No count is known here; the first index the ledger refuses ends the list.
  for (int64_t i = 0; registrationBlock(i, &block.address, &block.size, &block.zeroed); ++i) {
    blocks.registration.push_back(block);
  }
  auto runTimeAllocation = LedgerFunction<RunTimeBlock>(*state_, "PellimoreLedgerRunTimeAllocation");
  LibraryBlocks::RunTimeBlock taken;
  // Allocation numbers start at 1 and include listed itself. A refused number is skipped, not the
  // end: with listed at 3 and number 2 refused, entries 1 and 3 are kept.
  for (taken.allocation = 1; taken.allocation <= listed; ++taken.allocation) {
    if (runTimeAllocation(taken.allocation, &taken.size, &taken.zeroed)) blocks.taken.push_back(taken);
  }
  // With nothing live the second pass could add nothing, so runTime stays empty.
  if (blocks.liveRunTime == 0) return blocks;
  auto runTimeBlock = LedgerFunction<RunTimeBlock>(*state_, "PellimoreLedgerRunTimeBlock");
  LibraryBlocks::RunTimeBlock live;
  for (live.allocation = 1; live.allocation <= listed; ++live.allocation) {
    if (runTimeBlock(live.allocation, &live.size, &live.zeroed)) blocks.runTime.push_back(live);
  }
  return blocks;
}

}  // namespace simhost
