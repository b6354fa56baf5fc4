// Every heap allocation of the plug-in failing in turn, through one scenario
// on the fault sweep (support/fault_sweep.h): registration, then one deferred
// call of every request kind from a worker, then the pump; on a module host
// and on a class-extension host, with merging off and on. With merging on
// the scenario also sets the value of more progress bars, so that the batch
// outgrows its first list, and sets the text a second time, so that a call
// merges into a waiting request and the replaced text needs a place on the
// batch. The test build's ledger makes the failure, through the same
// zero-filled allocation (GlobalAlloc on Windows) and ordinary allocation
// the shipped plug-in uses.
//
// Besides what the sweep checks after every run (no crash, no block left
// over, no reference lost, nothing off the main thread, OutOfMemoryException
// only on the call that met the failure), this scenario's table says which
// call each allocation belongs to: a module whose block cannot be had is
// skipped (with its warning where the block is a record) and the others are
// registered; a request, job, batch, list or chunk that cannot be had
// refuses its call, of the size the table states, and only that call; every
// other call is performed. The same scenario also meets every host entry
// point missing in turn.
#include <cstddef>
#include <iostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "support/fault_sweep.h"

namespace {

using fault_sweep::Run;
using fault_sweep::Scene;

// One call of each request kind, in the order the worker makes them: a row
// of the operation table on an object of its first class.
const std::vector<OperationRow>& Calls() {
  static const std::vector<OperationRow> calls = OneRowPerRequestKind();
  return calls;
}

// A call of the scenario: a row, on the object labelled by its first class
// (or another label), with the scene's text or its second one.
struct SweepCall {
  OperationRow row;
  bool secondText = false;
  std::string target;

  std::string Target() const { return target.empty() ? row.classes.front() : target; }
};

// Progress bars set with merging on beside the one of the rows, enough for
// the batch to outgrow its first list of sixteen.
constexpr int kMoreBars = 11;

std::vector<fault_sweep::ExtraControl> MoreBars() {
  std::vector<fault_sweep::ExtraControl> bars;
  for (int bar = 1; bar <= kMoreBars; ++bar)
    bars.push_back({"Progressbar", Scene::kWindow, "bar " + std::to_string(bar)});
  return bars;
}

// With merging on, more progress bars and then the text again, with the
// second text, before the dialogs: that call merges into the waiting one.
std::vector<SweepCall> CallsOf(bool merging) {
  std::vector<SweepCall> calls;
  for (const OperationRow& row : Calls()) calls.push_back({row, false, {}});
  if (!merging) return calls;
  std::vector<SweepCall> more;
  for (const OperationRow& row : Calls()) {
    if (row.effect == std::string("Value")) {
      for (int bar = 1; bar <= kMoreBars; ++bar) more.push_back({row, false, "bar " + std::to_string(bar)});
    }
  }
  for (const OperationRow& row : Calls()) {
    if (TakesText(row)) more.push_back({row, true, {}});
  }
  for (size_t i = 0; i < calls.size(); ++i) {
    if (IsDialog(calls[i].row)) {
      calls.insert(calls.begin() + static_cast<std::ptrdiff_t>(i), more.begin(), more.end());
      break;
    }
  }
  return calls;
}

void OneCallOfEachKind(Scene& scene) {
  scene.OnWorker([&] {
    for (const SweepCall& call : CallsOf(scene.settings().merging)) {
      scene.Call(call.row, call.Target(), call.secondText ? 1 : 0);
    }
  });
  scene.Drain();
}

// Times call i's effect was recorded; a text call is told by its string,
// since two calls set the same text.
int TimesPerformed(const Run& run, size_t i) {
  const SweepCall call = CallsOf(run.settings.merging).at(i);
  const std::string text = std::string("\"") + (call.secondText ? Scene::kSecondText : kRowText) + "\"";
  int performed = 0;
  for (const simhost::Effect& effect : run.effects) {
    if (effect.targetLabel != call.Target() || effect.what != call.row.effect) continue;
    if (TakesText(call.row) && effect.value != text) continue;
    ++performed;
  }
  return performed;
}

std::string NoMemoryMessage(int size) { return "Failed to allocate " + std::to_string(size) + " bytes of memory."; }

constexpr int kRequestSize = 104;
constexpr int kJobSize = 32;
// A batch of merged requests with room for its first sixteen, its next list
// (room for 32, of 16 bytes each), and a chunk of fifteen references given
// back once the batch is delivered.
constexpr int kBatchSize = 304;
constexpr int kFirstList = 16;
constexpr int kSecondListSize = 512;
constexpr int kRetiredChunkSize = 256;

// Whether call i's value is replaced by a later call that merged into it: a
// text set again while merging, the later call itself done.
bool MergedAway(const std::vector<SweepCall>& calls, size_t i, bool merging, bool laterDone) {
  if (!merging || !TakesText(calls[i].row) || calls[i].secondText) return false;
  for (size_t later = i + 1; later < calls.size(); ++later) {
    if (calls[later].secondText) return laterDone;
  }
  return false;
}

// A registration allocation fails: the module it belongs to is skipped and
// the rest of the scenario goes on without its methods.
void ExpectModuleSkipped(const Run& baseline, const Run& run, int64_t n) {
  bool merging = run.settings.merging;
  const std::vector<SweepCall> calls = CallsOf(merging);
  const simhost::LibraryBlock& failed = baseline.afterStartUp.registration[static_cast<size_t>(n - 1)];
  std::string skipped;
  size_t skippedBlocks = 0;
  for (const Run::Module& module : baseline.modules) {
    if (module.blocks.count(failed.address) == 0) continue;
    skipped = module.name;
    skippedBlocks = 0;
    for (const simhost::LibraryBlock& block : baseline.afterStartUp.registration) {
      skippedBlocks += module.blocks.count(block.address);
    }
  }
  ASSERT_FALSE(skipped.empty()) << "the failed block belongs to a module";
  const bool isRecord = failed.zeroed && failed.size == 216;
  const bool isMethods = failed.zeroed && !isRecord;

  std::vector<std::string> expectedNames;
  for (const std::string& name : baseline.registered) {
    if (name != skipped) expectedNames.push_back(name);
  }
  EXPECT_EQ(run.registered, expectedNames);
  std::vector<std::string> expectedLines;
  if (isRecord) expectedLines.push_back("KZR Debug: Warning: Failed to allocate memory for module definition.");
  if (isMethods) expectedLines.push_back("KZR Debug: Warning: Failed to allocate memory for method definitions.");
  EXPECT_EQ(run.startUpLines, expectedLines) << "skipping " << skipped;
  EXPECT_EQ(run.afterStartUp.liveRegistration,
            baseline.afterStartUp.liveRegistration - static_cast<int64_t>(skippedBlocks));

  std::string group = GroupOfRegistration(skipped);
  // The switch is a global method: without it the scenario runs unmerged.
  if (merging && group == kGlobals) merging = false;
  for (size_t i = 0; i < calls.size(); ++i) {
    const OperationRow& call = calls[i].row;
    bool reachable = GroupOf(call) != group;
    EXPECT_EQ(run.calls[i].found, reachable) << call.method;
    EXPECT_FALSE(run.calls[i].raised.has_value()) << call.method;
    EXPECT_EQ(TimesPerformed(run, i), reachable && !MergedAway(calls, i, merging, reachable) ? 1 : 0) << call.method;
  }
}

// The size of each run-time allocation of the scenario in turn, as the
// calls make them: with merging off, a request and a job each; with merging
// on, the first state change also takes the batch and its job, later ones
// only their request (freed again when it merges) and, the first past
// sixteen, a larger list; a merging text a chunk for the text it replaces,
// and each dialog its request and job.
std::vector<int> RunTimeAllocationSizes(bool merging) {
  std::vector<int> sizes;
  int inBatch = 0;  // requests in the open batch; 0 when none is open
  for (const SweepCall& call : CallsOf(merging)) {
    sizes.push_back(kRequestSize);
    if (!merging || IsDialog(call.row)) {
      sizes.push_back(kJobSize);
      inBatch = 0;
    } else if (call.secondText) {
      sizes.push_back(kRetiredChunkSize);
    } else if (inBatch == 0) {
      sizes.push_back(kBatchSize);
      sizes.push_back(kJobSize);
      inBatch = 1;
    } else if (++inBatch == kFirstList + 1) {
      sizes.push_back(kSecondListSize);
    }
  }
  return sizes;
}

// A run-time allocation fails: the call whose request, job, batch or chunk
// it was raises OutOfMemoryException and is never performed; the others
// are (a text that a later call replaced shows only the later one).
void ExpectCallRefused(const Run& baseline, const Run& run, int64_t runTimeAllocation) {
  const bool merging = run.settings.merging;
  const std::vector<SweepCall> calls = CallsOf(merging);
  EXPECT_EQ(run.registered, baseline.registered);
  EXPECT_TRUE(run.startUpLines.empty());
  std::optional<size_t> made = fault_sweep::CallMaking(baseline, run.fault.allocation);
  ASSERT_TRUE(made.has_value()) << "no call made the failing allocation";
  const size_t refused = *made;
  const int size = RunTimeAllocationSizes(merging).at(static_cast<size_t>(runTimeAllocation - 1));
  for (size_t i = 0; i < calls.size(); ++i) {
    const OperationRow& call = calls[i].row;
    EXPECT_TRUE(run.calls[i].found);
    if (i == refused) {
      ASSERT_TRUE(run.calls[i].raised.has_value()) << call.method;
      EXPECT_EQ(run.calls[i].raised->className, "OutOfMemoryException");
      EXPECT_EQ(run.calls[i].raised->message, NoMemoryMessage(size));
      EXPECT_EQ(run.calls[i].raised->errorNumber, 0);
      EXPECT_EQ(TimesPerformed(run, i), 0);
    } else {
      bool laterDone = true;
      for (size_t later = i + 1; later < calls.size(); ++later) {
        if (calls[later].secondText) laterDone = later != refused;
      }
      EXPECT_FALSE(run.calls[i].raised.has_value()) << call.method;
      EXPECT_EQ(TimesPerformed(run, i), MergedAway(calls, i, merging, laterDone) ? 0 : 1) << call.method;
    }
  }
}

// What the scenario's table says of a failing allocation; a missing entry
// point is the sweep's table's alone.
void ExpectAsTheTableSays(const Run& clean, const Run& run) {
  if (run.fault.kind != fault_sweep::Fault::Kind::kFailingAllocation) return;
  const int64_t registration = clean.afterStartUp.allocations;
  if (run.fault.allocation <= registration) {
    ExpectModuleSkipped(clean, run, run.fault.allocation);
  } else {
    ExpectCallRefused(clean, run, run.fault.allocation - registration);
  }
}

const fault_sweep::Scenario& OneCallOfEachKindScenario() {
  static const fault_sweep::Scenario scenario{"one deferred call of each request kind", OneCallOfEachKind, MoreBars(),
                                              ExpectAsTheTableSays};
  return scenario;
}

struct HostCase {
  const char* name;
  double version;
  bool modules;  // else class extensions, from static tables
  bool merging;
};

void PrintTo(const HostCase& host, std::ostream* out) { *out << host.name; }

fault_sweep::Settings SettingsOf(const HostCase& host) {
  fault_sweep::Settings settings;
  settings.version = host.version;
  settings.merging = host.merging;
  return settings;
}

const HostCase kHostCases[] = {{"ModuleHost", 2019.0, true, false},
                               {"ClassExtensionHost", 2012.5, false, false},
                               {"ModuleHostMerging", 2019.0, true, true},
                               {"ClassExtensionHostMerging", 2012.5, false, true}};

class AllocationFailureSweep : public ::testing::TestWithParam<HostCase> {};

TEST_P(AllocationFailureSweep, EveryAllocationFailingInTurnEndsAsPromised) {
  const fault_sweep::Settings settings = SettingsOf(GetParam());
  const bool merging = GetParam().merging;
  const std::vector<SweepCall> calls = CallsOf(merging);
  // The clean run: what the table counts on.
  fault_sweep::Run baseline = fault_sweep::RunOnce(OneCallOfEachKindScenario(), settings, fault_sweep::Fault::None());
  for (const std::string& problem : fault_sweep::CleanRunProblems(OneCallOfEachKindScenario(), baseline)) {
    ADD_FAILURE() << problem;
  }
  const int64_t registration = baseline.afterStartUp.allocations;
  const int64_t total = baseline.atEnd.allocations;
  EXPECT_EQ(registration, GetParam().modules ? ModuleHostRegistrationBlocks() : 0);
  EXPECT_EQ(total - registration, static_cast<int64_t>(RunTimeAllocationSizes(merging).size()));
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(TimesPerformed(baseline, i), MergedAway(calls, i, merging, true) ? 0 : 1) << calls[i].row.method;
  }
  if (HasFailure()) return;

  const int64_t injected = fault_sweep::SweepAllocations(OneCallOfEachKindScenario(), settings);
  EXPECT_EQ(injected, total);
  std::cout << GetParam().name << ": " << total << " allocations in the scenario (" << registration
            << " at registration), " << injected << " failures injected\n";
}

INSTANTIATE_TEST_SUITE_P(Hosts, AllocationFailureSweep, ::testing::ValuesIn(kHostCases),
                         [](const ::testing::TestParamInfo<HostCase>& test) { return std::string(test.param.name); });

class AllocationScenarioMissingEntryPoints : public ::testing::TestWithParam<HostCase> {};

TEST_P(AllocationScenarioMissingEntryPoints, EachRunsAsTheDefaultSays) {
  fault_sweep::SweepEntryPoints(OneCallOfEachKindScenario(), SettingsOf(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Hosts, AllocationScenarioMissingEntryPoints, ::testing::ValuesIn(kHostCases),
                         [](const ::testing::TestParamInfo<HostCase>& test) { return std::string(test.param.name); });

}  // namespace
