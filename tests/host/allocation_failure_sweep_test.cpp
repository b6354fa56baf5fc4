// Every heap allocation of the plug-in failing in turn. One scenario
// (registration, then one deferred call of every request kind from a worker,
// then the pump) is run once to count its allocations, then once more for
// every N with the N-th allocation failing, on a module host and on a
// class-extension host. The test build's ledger makes the failure, through
// the same zero-filled allocation (GlobalAlloc on Windows) and ordinary
// allocation the shipped plug-in uses.
//
// Every run ends as the plug-in promises: a module whose block cannot be had
// is skipped (with its warning where the block is a record) and the others
// are registered; a request or job that cannot be had raises
// OutOfMemoryException on the calling thread and schedules nothing; never a
// crash, a block left over or a reference lost.
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "simhost/method_declarations.h"
#include "simhost/trace_capture.h"
#include "support/host_fixture.h"
#include "support/module_blocks.h"
#include "support/operation_rows.h"

namespace {

// One call of each request kind, in the order the worker makes them: a row
// of the operation table on an object of its first class.
const std::vector<OperationRow>& Calls() {
  static const std::vector<OperationRow> calls = OneRowPerRequestKind();
  return calls;
}

struct CallResult {
  bool found = false;
  std::optional<simhost::RaisedException> raised;
  int performed = 0;  // times its effect was recorded
};

struct ScenarioRun {
  std::vector<std::string> registered;  // names in order
  std::vector<std::string> lines;       // written during start-up
  simhost::LibraryBlocks afterStartUp;
  simhost::LibraryBlocks atEnd;
  std::set<const void*> receivedBlocks;  // blocks the host received in module records
  // Per module, in registration order: its name, its record, name and method
  // array (heap blocks of the plug-in's own), and every block it hands over.
  struct Module {
    std::string name;
    std::set<const void*> ownBlocks;
    std::set<const void*> blocks;
  };
  std::vector<Module> modules;
  std::vector<CallResult> calls;
  size_t tasksLeft = 0;
  std::vector<std::string> referenceProblems;
  std::vector<std::string> offMainThread;
};

// The whole scenario in a host of its own, failing the n-th allocation
// (none for 0).
ScenarioRun RunScenario(double version, int64_t failAt) {
  simhost::Host host(version);
  host.UsePluginBuild(simhost::PluginBuild::kLedger);
  if (failAt != 0) host.FailLibraryAllocation(failAt);
  ScenarioRun run;
  {
    simhost::TraceCapture capture;
    host.Load();
    run.lines = capture.Lines();
  }
  run.afterStartUp = host.LibraryBlockFigures().value();
  for (const simhost::Registration& registration : host.Registered().all) {
    run.registered.push_back(registration.name);
    if (registration.kind != simhost::RegistrationKind::kModule) continue;
    run.modules.push_back({registration.name,
                           {registration.record, ModuleName(registration), ModuleMethods(registration)},
                           AddressesOfModule(registration)});
  }
  run.receivedBlocks = AddressesOfModules(host.Registered());

  // One object of each class called on, labelled by its class, in one
  // window (itself the target of a window's row).
  simhost::Object* window = host.NewWindow("Window");
  host.NewControl("Label", window, "keeps the window alive");
  std::vector<simhost::Object*> objects = {window};
  for (const OperationRow& row : Calls()) {
    const char* className = row.classes.front();
    if (IsWindow(row)) continue;
    objects.push_back(IsDialog(row) ? host.NewDialog(className) : host.NewControl(className, window, className));
  }
  simhost::String* text = host.NewString("text");
  auto object = [&](const std::string& label) {
    for (simhost::Object* o : objects) {
      if (o->label == label) return o;
    }
    return static_cast<simhost::Object*>(nullptr);
  };

  run.calls.resize(Calls().size());
  std::thread worker([&] {
    for (size_t i = 0; i < Calls().size(); ++i) {
      const OperationRow& call = Calls()[i];
      run.calls[i].found = host.Call(object(call.classes.front()), call.method, HostArguments(call, text, window));
      run.calls[i].raised = host.TakePendingException();
    }
  });
  worker.join();
  host.PumpUntilIdle(50);

  for (const simhost::Effect& effect : host.Effects()) {
    for (size_t i = 0; i < Calls().size(); ++i) {
      if (effect.target->label == Calls()[i].classes.front() && effect.what == Calls()[i].effect) {
        ++run.calls[i].performed;
      }
    }
  }
  run.atEnd = host.LibraryBlockFigures().value();
  run.tasksLeft = host.TaskCount();
  run.referenceProblems = host.ReferenceProblems();
  run.offMainThread = host.OffMainThreadTouches();
  return run;
}

// What must hold at the end of every run, failure or not.
void ExpectSoundEnd(const ScenarioRun& run) {
  EXPECT_EQ(run.tasksLeft, 0u);
  EXPECT_EQ(run.atEnd.liveRunTime, 0) << "run-time blocks left allocated";
  EXPECT_EQ(run.atEnd.liveRegistration, run.afterStartUp.liveRegistration);
  // Every registration block kept is one the host holds: a stopped module
  // gave back all it had taken.
  for (const simhost::LibraryBlock& block : run.atEnd.registration) {
    EXPECT_EQ(run.receivedBlocks.count(block.address), 1u) << "a registration block the host never received";
  }
  std::set<const void*> live;
  for (const simhost::LibraryBlock& block : run.atEnd.registration) live.insert(block.address);
  for (const auto& module : run.modules) {
    for (const void* block : module.ownBlocks) EXPECT_EQ(live.count(block), 1u) << module.name;
  }
  EXPECT_TRUE(run.referenceProblems.empty()) << run.referenceProblems.front();
  EXPECT_TRUE(run.offMainThread.empty()) << run.offMainThread.front();
}

std::string NoMemoryMessage(int size) { return "Failed to allocate " + std::to_string(size) + " bytes of memory."; }

constexpr int kRequestSize = 104;
constexpr int kJobSize = 32;

// A registration allocation fails: the module it belongs to is skipped and
// the rest of the scenario goes on without its methods.
void ExpectModuleSkipped(const ScenarioRun& baseline, const ScenarioRun& run, int64_t n) {
  const simhost::LibraryBlock& failed = baseline.afterStartUp.registration[static_cast<size_t>(n - 1)];
  std::string skipped;
  size_t skippedBlocks = 0;
  bool isRecord = false;
  bool isMethods = false;
  for (size_t m = 0; m < baseline.modules.size(); ++m) {
    if (baseline.modules[m].blocks.count(failed.address) == 0) continue;
    skipped = baseline.modules[m].name;
    skippedBlocks = 0;
    for (const simhost::LibraryBlock& block : baseline.afterStartUp.registration) {
      skippedBlocks += baseline.modules[m].blocks.count(block.address);
    }
  }
  ASSERT_FALSE(skipped.empty()) << "the failed block belongs to a module";
  isRecord = failed.zeroed && failed.size == 216;
  isMethods = failed.zeroed && !isRecord;

  std::vector<std::string> expectedNames;
  for (const std::string& name : baseline.registered) {
    if (name != skipped) expectedNames.push_back(name);
  }
  EXPECT_EQ(run.registered, expectedNames);
  std::vector<std::string> expectedLines;
  if (isRecord) expectedLines.push_back("KZR Debug: Warning: Failed to allocate memory for module definition.");
  if (isMethods) expectedLines.push_back("KZR Debug: Warning: Failed to allocate memory for method definitions.");
  EXPECT_EQ(run.lines, expectedLines) << "skipping " << skipped;
  EXPECT_EQ(run.afterStartUp.liveRegistration,
            baseline.afterStartUp.liveRegistration - static_cast<int64_t>(skippedBlocks));

  std::string group = GroupOfRegistration(skipped);
  for (size_t i = 0; i < Calls().size(); ++i) {
    bool reachable = GroupOf(Calls()[i]) != group;
    EXPECT_EQ(run.calls[i].found, reachable) << Calls()[i].method;
    EXPECT_FALSE(run.calls[i].raised.has_value()) << Calls()[i].method;
    EXPECT_EQ(run.calls[i].performed, reachable ? 1 : 0) << Calls()[i].method;
  }
}

// A run-time allocation fails: the call whose request or job it was raises
// OutOfMemoryException and is never performed; the others are.
void ExpectCallRefused(const ScenarioRun& baseline, const ScenarioRun& run, int64_t runTimeAllocation) {
  EXPECT_EQ(run.registered, baseline.registered);
  EXPECT_TRUE(run.lines.empty());
  // Each call takes its request, then its job.
  size_t refused = static_cast<size_t>((runTimeAllocation - 1) / 2);
  bool requestFailed = runTimeAllocation % 2 == 1;
  for (size_t i = 0; i < Calls().size(); ++i) {
    EXPECT_TRUE(run.calls[i].found);
    if (i == refused) {
      ASSERT_TRUE(run.calls[i].raised.has_value()) << Calls()[i].method;
      EXPECT_EQ(run.calls[i].raised->className, "OutOfMemoryException");
      EXPECT_EQ(run.calls[i].raised->message, NoMemoryMessage(requestFailed ? kRequestSize : kJobSize));
      EXPECT_EQ(run.calls[i].raised->errorNumber, 0);
      EXPECT_EQ(run.calls[i].performed, 0);
    } else {
      EXPECT_FALSE(run.calls[i].raised.has_value()) << Calls()[i].method;
      EXPECT_EQ(run.calls[i].performed, 1) << Calls()[i].method;
    }
  }
}

struct HostCase {
  const char* name;
  double version;
  bool modules;  // else class extensions, from static tables
};

void PrintTo(const HostCase& host, std::ostream* out) { *out << host.name; }

class AllocationFailureSweep : public ::testing::TestWithParam<HostCase> {};

TEST_P(AllocationFailureSweep, EveryAllocationFailingInTurnEndsAsPromised) {
  const double version = GetParam().version;
  ScenarioRun baseline = RunScenario(version, 0);
  ExpectSoundEnd(baseline);
  const int64_t registration = baseline.afterStartUp.allocations;
  const int64_t total = baseline.atEnd.allocations;
  // Then a request and a job per call.
  EXPECT_EQ(registration, GetParam().modules ? ModuleHostRegistrationBlocks() : 0);
  EXPECT_EQ(total - registration, 2 * static_cast<int64_t>(Calls().size()));
  for (size_t i = 0; i < Calls().size(); ++i) EXPECT_EQ(baseline.calls[i].performed, 1) << Calls()[i].method;

  int64_t injected = 0;
  for (int64_t n = 1; n <= total; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total) + " fails");
    ScenarioRun run = RunScenario(version, n);
    injected += run.atEnd.failures;
    EXPECT_EQ(run.atEnd.failures, 1);
    ExpectSoundEnd(run);
    if (n <= registration) {
      ExpectModuleSkipped(baseline, run, n);
    } else {
      ExpectCallRefused(baseline, run, n - registration);
    }
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(injected, total);
  std::cout << GetParam().name << ": " << total << " allocations in the scenario (" << registration
            << " at registration), " << injected << " failures injected\n";
}

INSTANTIATE_TEST_SUITE_P(Hosts, AllocationFailureSweep,
                         ::testing::Values(HostCase{"ModuleHost", 2019.0, true},
                                           HostCase{"ClassExtensionHost", 2012.5, false}),
                         [](const ::testing::TestParamInfo<HostCase>& test) { return std::string(test.param.name); });

}  // namespace
