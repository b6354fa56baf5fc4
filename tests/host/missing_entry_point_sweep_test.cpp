// Every host entry point missing in turn, through one whole scenario on the
// fault sweep (support/fault_sweep.h): start-up and registration, every
// method of the catalogue called from the main thread and again from a
// worker, a nil call on each, a window closed while requests for it are
// pending, and the main thread pumping until no task is left; all of it with
// merging off and again with merging on. Whatever is missing, the plug-in
// neither crashes nor hangs, leaves no reference it took and no run-time
// block behind, and touches no user-interface object off the main thread;
// and what the host does see is what the missing entry point's default
// makes of the clean run, as each row of the table
// (support/missing_entry_point_table.h) says. The same scenario also meets
// every allocation of the plug-in failing in turn.
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "support/fault_sweep.h"

namespace {

using fault_sweep::Scene;

// ---- the scenario

// A call of the scenario: a row of the operation table on an object of the
// scene (by its label), or on a nil target of the row's first class.
struct ScenarioCall {
  const OperationRow* row;
  const char* target;  // object label; null for a nil target
};

const OperationRow& RowNamed(const std::string& name) {
  for (const OperationRow& row : OperationRows()) {
    if (name == row.name) return row;
  }
  throw std::invalid_argument("no operation row " + name);
}

// Every row of the operation table once, on the object of its first class,
// and a nil call.
std::vector<ScenarioCall> Calls() {
  std::vector<ScenarioCall> calls;
  for (const OperationRow& row : OperationRows()) calls.push_back({&row, row.classes.front()});
  calls.push_back({&RowNamed("ProgressbarSetValue"), nullptr});
  return calls;
}

// Made from the worker just before their window closes.
std::vector<ScenarioCall> CallsForTheClosingWindow() {
  return {{&RowNamed("ProgressbarSetValue"), Scene::kClosingBar},
          {&RowNamed("WindowRefreshByDefault"), Scene::kClosingWindow}};
}

// What they would do if they were performed.
std::vector<std::string> ClosingWindowEffects() {
  std::vector<std::string> effects;
  for (const ScenarioCall& call : CallsForTheClosingWindow()) {
    effects.push_back(std::string(call.target) + "|" + call.row->effect + "|" + call.row->value);
  }
  return effects;
}

void EveryCall(Scene& scene) {
  for (const ScenarioCall& call : Calls()) scene.Call(*call.row, call.target);
  scene.OnWorker([&] {
    for (const ScenarioCall& call : Calls()) scene.Call(*call.row, call.target);
    for (const ScenarioCall& call : CallsForTheClosingWindow()) scene.Call(*call.row, call.target);
  });
  scene.CloseWindow(Scene::kClosingWindow);
  scene.Drain();
}

const fault_sweep::Scenario& EveryCallScenario() {
  static const fault_sweep::Scenario scenario{"every call on both threads, a window closing", EveryCall, {}, {}};
  return scenario;
}

using fault_sweep::HostName;
using fault_sweep::SettingsOf;

// ---- the sweeps

class MissingEntryPointSweep
    : public ::testing::TestWithParam<std::tuple<fault_sweep::MissingEntryPoint, double, bool>> {};

TEST_P(MissingEntryPointSweep, TheWholeScenarioRunsAsTheDefaultSays) {
  const fault_sweep::MissingEntryPoint& row = std::get<0>(GetParam());
  fault_sweep::SweepEntryPoint(EveryCallScenario(), SettingsOf(std::get<1>(GetParam()), std::get<2>(GetParam())),
                               row.name);
}

INSTANTIATE_TEST_SUITE_P(EveryEntryPoint, MissingEntryPointSweep,
                         ::testing::Combine(::testing::ValuesIn(fault_sweep::MissingEntryPointRows()),
                                            ::testing::ValuesIn(fault_sweep::SweepHosts()), ::testing::Bool()),
                         [](const auto& test) {
                           return std::string(std::get<0>(test.param).name) + "_" +
                                  HostName(std::get<1>(test.param), std::get<2>(test.param));
                         });

class MissingEntryPointScenarioAllocations : public ::testing::TestWithParam<std::tuple<double, bool>> {};

TEST_P(MissingEntryPointScenarioAllocations, EveryAllocationFailingInTurnEndsAsPromised) {
  int64_t runs =
      fault_sweep::SweepAllocations(EveryCallScenario(), SettingsOf(std::get<0>(GetParam()), std::get<1>(GetParam())));
  EXPECT_GT(runs, 0);
}

INSTANTIATE_TEST_SUITE_P(Hosts, MissingEntryPointScenarioAllocations,
                         ::testing::Combine(::testing::ValuesIn(fault_sweep::SweepHosts()), ::testing::Bool()),
                         [](const auto& test) { return HostName(std::get<0>(test.param), std::get<1>(test.param)); });

// The table covers every entry point the plug-in may ask the host for.
TEST(MissingEntryPointSweepTable, NamesEveryEntryPointTheHostOffers) {
  std::set<std::string> rows;
  for (const fault_sweep::MissingEntryPoint& row : fault_sweep::MissingEntryPointRows()) rows.insert(row.name);
  const std::vector<std::string>& offered = simhost::Host::EntryPointNames();
  EXPECT_EQ(rows, std::set<std::string>(offered.begin(), offered.end()));
}

// ---- the clean run itself: the scenario does what the table's
// consequences start from.

fault_sweep::Outcome CleanOutcome(double version, bool merging) {
  fault_sweep::Run clean =
      fault_sweep::RunOnce(EveryCallScenario(), SettingsOf(version, merging), fault_sweep::Fault::None());
  for (const std::string& problem : fault_sweep::CleanRunProblems(EveryCallScenario(), clean)) ADD_FAILURE() << problem;
  return clean.outcome;
}

// What the clean run starts from on each sweep host, from the rows that host
// registers: their groups, each row's call acting once directly and once
// deferred, the closing window's requests dropped, and the nil calls raising.
TEST(MissingEntryPointSweepBaseline, EveryCallActsOnceAndTheClosedWindowsRequestsAreDropped) {
  for (double version : fault_sweep::SweepHosts()) {
    SCOPED_TRACE("host " + VersionName(version));
    fault_sweep::Outcome baseline = CleanOutcome(version, false);
    const std::vector<std::string> groups = RegistrationGroups(version);
    EXPECT_EQ(baseline.registeredGroups, std::set<std::string>(groups.begin(), groups.end()));
    auto registered = [version](const std::vector<ScenarioCall>& calls, bool nil) {
      size_t count = 0;
      for (const ScenarioCall& call : calls) {
        if (RegisteredOn(*call.row, version) && (call.target == nullptr) == nil) ++count;
      }
      return count;
    };
    const size_t rows = registered(Calls(), false);
    const size_t nilCalls = registered(Calls(), true);
    EXPECT_EQ(baseline.direct.size(), rows);
    EXPECT_EQ(baseline.deferred.size(), rows);
    for (const std::string& effect : ClosingWindowEffects()) EXPECT_EQ(baseline.deferred.count(effect), 0u);
    EXPECT_EQ(baseline.deferredCalls.size(), rows + registered(CallsForTheClosingWindow(), false));
    std::multiset<std::string> nilExceptions;
    for (const ScenarioCall& call : Calls()) {
      if (call.target != nullptr || !RegisteredOn(*call.row, version)) continue;
      // Once on the main thread, once on the worker.
      for (int thread = 0; thread < 2; ++thread) {
        nilExceptions.insert(std::string("NilObjectException|") + call.row->nilMessage + "|0");
      }
    }
    EXPECT_EQ(baseline.exceptions, nilExceptions);
    // Each dialog row shows its dialog once directly and once deferred.
    EXPECT_EQ(baseline.buttons, 2 * static_cast<int64_t>(baseline.deferredCalls.count(kGlobals)));
    EXPECT_EQ(baseline.exceptionObjects, 2 * static_cast<int64_t>(nilCalls));
    EXPECT_EQ(baseline.leftHostGivenReferences, 0);
    EXPECT_EQ(baseline.tasksLeft, 0u);
    EXPECT_EQ(baseline.liveRunTimeBlocks, 0);
    EXPECT_EQ(baseline.tasksRegistered, static_cast<int64_t>(baseline.deferredCalls.size()));
  }
}

// With the closing window left open, its requests are performed: what the
// rows that make every object valid start from.
TEST(MissingEntryPointSweepBaseline, WithTheWindowLeftOpenItsRequestsArePerformed) {
  for (double version : fault_sweep::SweepHosts()) {
    fault_sweep::Settings settings = SettingsOf(version, false);
    settings.windowsCloseAtEnd = true;
    fault_sweep::Outcome open = fault_sweep::RunOnce(EveryCallScenario(), settings, fault_sweep::Fault::None()).outcome;
    std::multiset<std::string> expected = CleanOutcome(version, false).deferred;
    for (const std::string& effect : ClosingWindowEffects()) expected.insert(effect);
    EXPECT_EQ(open.deferred, expected);
  }
}

// With merging on the state changes that wait together share one task, and
// calls of the same operation on the same target join: fewer effects.
TEST(MissingEntryPointSweepBaseline, WithMergingTheStateChangesShareTasks) {
  for (double version : fault_sweep::SweepHosts()) {
    fault_sweep::Outcome unmerged = CleanOutcome(version, false);
    fault_sweep::Outcome merged = CleanOutcome(version, true);
    EXPECT_EQ(merged.direct, unmerged.direct);
    EXPECT_LT(merged.deferred.size(), unmerged.deferred.size());
    EXPECT_LT(merged.tasksRegistered, unmerged.tasksRegistered);
    EXPECT_EQ(merged.deferredCalls, unmerged.deferredCalls);
    EXPECT_EQ(merged.tasksLeft, 0u);
    EXPECT_EQ(merged.liveRunTimeBlocks, 0);
  }
}

}  // namespace
