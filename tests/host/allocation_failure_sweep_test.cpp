// Every heap allocation of the plug-in failing in turn, through one scenario
// on the fault sweep (support/fault_sweep.h): registration, then one deferred
// call of every request kind from a worker, then the pump; on a module host
// and on a class-extension host, with merging off and on. With merging on
// the scenario also sets the value of more progress bars, so that a batch
// holds some thirty requests and meets whatever growth its list has as it
// fills, and sets the text a second time, so that a call joins a waiting
// request and replaces its text. The test build's ledger makes the failure,
// through the same zero-filled allocation (GlobalAlloc on Windows) and
// ordinary allocation the shipped plug-in uses.
//
// Besides what the sweep checks after every run (no crash, no block left
// over, no reference lost, nothing off the main thread, OutOfMemoryException
// only on the call that met the failure), what each failure leads to is read
// from the scenario's own clean run, never from a model of the plug-in's
// blocks: the ledger there says which call made each allocation and of what
// size. A module whose block cannot be had is skipped (with its warning
// where the block is its record or its method array) and the others are
// registered. A run-time block that cannot be had: the call that met it
// raises OutOfMemoryException with that block's size and is not done, and
// every other call is done, as SQLite's allocation tests judge a statement.
// The same scenario also meets every host entry point missing in turn.
#include <cstddef>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "support/fault_sweep.h"
#include "support/registration_paths.h"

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

// Progress bars set with merging on beside the one of the rows.
constexpr int kMoreBars = 24;

std::vector<fault_sweep::ExtraControl> MoreBars() {
  std::vector<fault_sweep::ExtraControl> bars;
  for (int bar = 1; bar <= kMoreBars; ++bar)
    bars.push_back({"Progressbar", Scene::kWindow, "bar " + std::to_string(bar)});
  return bars;
}

// With merging on, more progress bars and then the text again, with the
// second text, before the dialogs: that call joins the waiting one.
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

// ---- what a call did, as the host recorded it

// The effect call i asks for: its target's label, the member and the value
// the host records, with the call's own text.
std::string EffectOfCall(const Run& run, size_t i) {
  const SweepCall call = CallsOf(run.settings.merging).at(i);
  std::string value = call.row.value;
  const std::string mark = kParentMark;
  if (size_t at = value.find(mark); at != std::string::npos) {
    value.replace(at, mark.size(), "#" + std::to_string(run.windowId));
  }
  const std::string rowText = std::string("\"") + kRowText + "\"";
  if (size_t at = value.find(rowText); call.secondText && at != std::string::npos) {
    value.replace(at, rowText.size(), std::string("\"") + Scene::kSecondText + "\"");
  }
  return call.Target() + "|" + call.row.effect + "|" + value;
}

std::string EffectText(const simhost::Effect& effect) {
  return effect.targetLabel + "|" + effect.what + "|" + effect.value;
}

// Times the host recorded call i's effect in the run.
int TimesShown(const Run& run, size_t i) {
  const std::string wanted = EffectOfCall(run, i);
  int shown = 0;
  for (const simhost::Effect& effect : run.effects) shown += EffectText(effect) == wanted ? 1 : 0;
  return shown;
}

// Whether calls i and j set or call the same member of the same target, so
// that a later one may stand for the earlier once joined.
bool SameMemberOfSameTarget(const std::vector<SweepCall>& calls, size_t i, size_t j) {
  return calls[i].Target() == calls[j].Target() && std::string(calls[i].row.effect) == calls[j].row.effect;
}

// Whether every call but those of `notDone` was done in the run, and those
// not: a call is done when its effect was shown once, or, for a call whose
// effect the clean run did not show either (a later call of the same member
// of the same target joined it), when such a later call was done instead.
// Nothing else is shown. Each problem found is a sentence.
std::vector<std::string> DoneProblems(const Run& clean, const Run& run, const std::set<size_t>& notDone) {
  const std::vector<SweepCall> calls = CallsOf(run.settings.merging);
  std::vector<int> shown(calls.size());
  for (size_t i = 0; i < calls.size(); ++i) shown[i] = TimesShown(run, i);
  std::vector<std::string> problems;
  for (size_t i = calls.size(); i-- > 0;) {
    const std::string name = "call " + std::to_string(i + 1) + ", " + run.calls.at(i).Name();
    if (notDone.count(i) != 0) {
      if (shown[i] != 0) problems.push_back(name + " was done, and should not have been");
      continue;
    }
    if (shown[i] == 1) continue;
    bool joined = false;
    if (shown[i] == 0 && TimesShown(clean, i) == 0) {
      for (size_t later = i + 1; later < calls.size(); ++later) {
        joined = joined || (SameMemberOfSameTarget(calls, i, later) && shown[later] == 1);
      }
    }
    if (!joined) {
      problems.push_back(name + " was not done: its effect " + EffectOfCall(run, i) + " was shown " +
                         std::to_string(shown[i]) + " times");
    }
  }
  std::multiset<std::string> asked;
  for (size_t i = 0; i < calls.size(); ++i) asked.insert(EffectOfCall(run, i));
  for (const simhost::Effect& effect : run.effects) {
    if (asked.count(EffectText(effect)) == 0) problems.push_back("an effect no call asked for: " + EffectText(effect));
  }
  return problems;
}

// ---- what each failing allocation leads to

// A registration allocation fails: the module it belongs to is skipped and
// the rest of the scenario goes on without its methods.
void ExpectModuleSkipped(const Run& baseline, const Run& run, int64_t n) {
  const std::vector<SweepCall> calls = CallsOf(run.settings.merging);
  const simhost::LibraryBlock& failed = baseline.afterStartUp.registration[static_cast<size_t>(n - 1)];
  const Run::Module* skipped = nullptr;
  for (const Run::Module& module : baseline.modules) {
    if (module.blocks.count(failed.address) != 0) skipped = &module;
  }
  ASSERT_NE(skipped, nullptr) << "the failed block belongs to a module";
  size_t skippedBlocks = 0;
  for (const simhost::LibraryBlock& block : baseline.afterStartUp.registration) {
    skippedBlocks += skipped->blocks.count(block.address);
  }

  std::vector<std::string> expectedNames;
  for (const std::string& name : baseline.registered) {
    if (name != skipped->name) expectedNames.push_back(name);
  }
  EXPECT_EQ(run.registered, expectedNames);
  std::vector<std::string> expectedLines;
  if (failed.address == skipped->record) {
    expectedLines.push_back("KZR Debug: Warning: Failed to allocate memory for module definition.");
  }
  if (failed.address == skipped->methods) {
    expectedLines.push_back("KZR Debug: Warning: Failed to allocate memory for method definitions.");
  }
  EXPECT_EQ(run.startUpLines, expectedLines) << "skipping " << skipped->name;
  EXPECT_EQ(run.afterStartUp.liveRegistration,
            baseline.afterStartUp.liveRegistration - static_cast<int64_t>(skippedBlocks));

  // The calls of the skipped module's group are not found, and the others
  // are done (without the globals, the switch among them, unmerged).
  const std::string group = GroupOfRegistration(skipped->name);
  std::set<size_t> unreachable;
  for (size_t i = 0; i < calls.size(); ++i) {
    const OperationRow& call = calls[i].row;
    EXPECT_EQ(run.calls[i].found, GroupOf(call) != group) << call.method;
    EXPECT_FALSE(run.calls[i].raised.has_value()) << call.method;
    if (GroupOf(call) == group) unreachable.insert(i);
  }
  for (const std::string& problem : DoneProblems(baseline, run, unreachable)) ADD_FAILURE() << problem;
}

// The run-time block allocation number `n` took in the clean run.
std::optional<simhost::LibraryBlocks::RunTimeBlock> CleanBlock(const Run& clean, int64_t n) {
  for (const simhost::LibraryBlocks::RunTimeBlock& block : clean.atEnd.taken) {
    if (block.allocation == n) return block;
  }
  return std::nullopt;
}

std::string NoMemoryMessage(int64_t size) { return "Failed to allocate " + std::to_string(size) + " bytes of memory."; }

// A run-time allocation fails: the call that made that block in the clean
// run raises OutOfMemoryException with the block's size and is not done;
// every other call raises nothing and is done.
void ExpectCallRefused(const Run& clean, const Run& run) {
  const int64_t n = run.fault.allocation;
  EXPECT_EQ(run.registered, clean.registered);
  EXPECT_TRUE(run.startUpLines.empty());
  std::optional<simhost::LibraryBlocks::RunTimeBlock> block = CleanBlock(clean, n);
  ASSERT_TRUE(block.has_value()) << "the clean run's ledger does not list allocation " << n;
  std::optional<size_t> refused = fault_sweep::CallMaking(clean, n);
  ASSERT_TRUE(refused.has_value()) << "allocation " << n << " (" << block->size
                                   << " bytes) was made while no call of the scenario ran";
  ASSERT_EQ(run.calls.size(), clean.calls.size());
  for (size_t i = 0; i < run.calls.size(); ++i) {
    const fault_sweep::CallRecord& call = run.calls[i];
    EXPECT_TRUE(call.found) << call.Name();
    if (i != *refused) {
      EXPECT_FALSE(call.raised.has_value()) << call.Name() << " raised " << call.raised->message.value_or("nil");
      continue;
    }
    ASSERT_TRUE(call.raised.has_value()) << call.Name() << " met the failing allocation and raised nothing";
    EXPECT_EQ(call.raised->className, "OutOfMemoryException") << call.Name();
    EXPECT_EQ(call.raised->message, NoMemoryMessage(block->size))
        << call.Name() << ", refused by allocation " << n << ", which took " << block->size
        << " bytes in the clean run";
    EXPECT_EQ(call.raised->errorNumber, 0);
  }
  for (const std::string& problem : DoneProblems(clean, run, {*refused})) ADD_FAILURE() << problem;
}

// What a failing allocation leads to; a missing entry point is the sweep's
// table's alone.
void ExpectAsTheCleanRunSays(const Run& clean, const Run& run) {
  if (run.fault.kind != fault_sweep::Fault::Kind::kFailingAllocation) return;
  if (run.fault.allocation <= clean.afterStartUp.allocations) {
    ExpectModuleSkipped(clean, run, run.fault.allocation);
  } else {
    ExpectCallRefused(clean, run);
  }
}

const fault_sweep::Scenario& OneCallOfEachKindScenario() {
  static const fault_sweep::Scenario scenario{"one deferred call of each request kind", OneCallOfEachKind, MoreBars(),
                                              ExpectAsTheCleanRunSays};
  return scenario;
}

struct HostCase {
  const char* name;
  double version;
  bool merging;
};

void PrintTo(const HostCase& host, std::ostream* out) { *out << host.name; }

fault_sweep::Settings SettingsOf(const HostCase& host) {
  fault_sweep::Settings settings;
  settings.version = host.version;
  settings.merging = host.merging;
  return settings;
}

// A host of each way, each registering every row it can.
const std::vector<HostCase>& HostCases() {
  static const std::vector<HostCase> cases = {
      {"ModuleHost", ModuleHostRegisteringEveryRow(), false},
      {"ClassExtensionHost", ClassExtensionHostRegisteringEveryRow(), false},
      {"ModuleHostMerging", ModuleHostRegisteringEveryRow(), true},
      {"ClassExtensionHostMerging", ClassExtensionHostRegisteringEveryRow(), true}};
  return cases;
}

class AllocationFailureSweep : public ::testing::TestWithParam<HostCase> {};

TEST_P(AllocationFailureSweep, EveryAllocationFailingInTurnEndsAsPromised) {
  const fault_sweep::Settings settings = SettingsOf(GetParam());
  const std::vector<SweepCall> calls = CallsOf(GetParam().merging);
  // The clean run, which every failing run is judged by: sound, every call
  // done, and every run-time block taken by one of the calls.
  fault_sweep::Run clean = fault_sweep::RunOnce(OneCallOfEachKindScenario(), settings, fault_sweep::Fault::None());
  for (const std::string& problem : fault_sweep::CleanRunProblems(OneCallOfEachKindScenario(), clean)) {
    ADD_FAILURE() << problem;
  }
  const int64_t registration = clean.afterStartUp.allocations;
  const int64_t total = clean.atEnd.allocations;
  EXPECT_EQ(registration, ModuleHost(settings.version) ? ModuleHostRegistrationBlocks(settings.version) : 0);
  for (const std::string& problem : DoneProblems(clean, clean, {})) ADD_FAILURE() << "clean run: " << problem;
  EXPECT_EQ(static_cast<int64_t>(clean.atEnd.taken.size()), total - registration);
  std::cout << GetParam().name << ", the clean run's run-time blocks:\n";
  for (const simhost::LibraryBlocks::RunTimeBlock& block : clean.atEnd.taken) {
    std::optional<size_t> call = fault_sweep::CallMaking(clean, block.allocation);
    std::cout << "  allocation " << block.allocation << ", " << block.size << " bytes"
              << (block.zeroed ? " zero-filled" : "") << ", "
              << (call ? "call " + std::to_string(*call + 1) + ", " + clean.calls[*call].Name() : "no call") << "\n";
    EXPECT_TRUE(call.has_value()) << "allocation " << block.allocation << " was made while no call ran";
  }
  if (HasFailure()) return;

  const int64_t injected = fault_sweep::SweepAllocations(OneCallOfEachKindScenario(), settings);
  EXPECT_EQ(injected, total);
  std::cout << GetParam().name << ": " << total << " allocations in the scenario (" << registration
            << " at registration), " << injected << " failures injected\n";
}

INSTANTIATE_TEST_SUITE_P(Hosts, AllocationFailureSweep, ::testing::ValuesIn(HostCases()),
                         [](const ::testing::TestParamInfo<HostCase>& test) { return std::string(test.param.name); });

class AllocationScenarioMissingEntryPoints : public ::testing::TestWithParam<HostCase> {};

TEST_P(AllocationScenarioMissingEntryPoints, EachRunsAsTheDefaultSays) {
  fault_sweep::SweepEntryPoints(OneCallOfEachKindScenario(), SettingsOf(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Hosts, AllocationScenarioMissingEntryPoints, ::testing::ValuesIn(HostCases()),
                         [](const ::testing::TestParamInfo<HostCase>& test) { return std::string(test.param.name); });

}  // namespace
