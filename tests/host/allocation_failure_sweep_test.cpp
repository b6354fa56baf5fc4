// Every heap allocation of the plug-in failing in turn. One scenario
// (registration, then one deferred call of every request kind from a worker,
// then the pump) is run once to count its allocations, then once more for
// every N with the N-th allocation failing, on a module host and on a
// class-extension host, with merging off and on. With merging on the
// scenario also sets the value of more progress bars, so that the batch
// outgrows its first list, and sets the text a second time, so that a call
// merges into a waiting request and the replaced text needs a place on the
// batch. The test build's ledger makes the failure, through
// the same zero-filled allocation (GlobalAlloc on Windows) and ordinary
// allocation the shipped plug-in uses.
//
// Every run ends as the plug-in promises: a module whose block cannot be had
// is skipped (with its warning where the block is a record) and the others
// are registered; a request or job that cannot be had raises
// OutOfMemoryException on the calling thread and schedules nothing; never a
// crash, a block left over or a reference lost.
#include <cstddef>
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

// A call of the scenario: a row, on the object labelled by its first class
// (or another label), with the scene's text or a second one.
struct SweepCall {
  OperationRow row;
  bool secondText = false;
  std::string target;

  std::string Target() const { return target.empty() ? row.classes.front() : target; }
};

// Progress bars set with merging on beside the one of the rows, enough for
// the batch to outgrow its first list of sixteen.
constexpr int kMoreBars = 11;

// With merging on, more progress bars and then the text again, with another
// string, before the dialogs: that call merges into the waiting one.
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
  std::vector<int64_t> allocationsAfterCall;  // the ledger's count once each call returned
  size_t tasksLeft = 0;
  std::vector<std::string> referenceProblems;
  std::vector<std::string> offMainThread;
};

// The whole scenario in a host of its own, failing the n-th allocation
// (none for 0).
ScenarioRun RunScenario(double version, int64_t failAt, bool merging) {
  const std::vector<SweepCall> calls = CallsOf(merging);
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
  // Not found when the globals module was skipped: the run is then unmerged.
  if (merging) host.CallGlobal("SetMergingThreadSafeKZR", {simhost::Argument::Boolean(1)});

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
  for (const SweepCall& call : calls) {
    if (!call.target.empty()) objects.push_back(host.NewControl(call.row.classes.front(), window, call.target));
  }
  simhost::String* text = host.NewString("text");
  simhost::String* secondText = host.NewString("second text");
  auto object = [&](const std::string& label) {
    for (simhost::Object* o : objects) {
      if (o->label == label) return o;
    }
    return static_cast<simhost::Object*>(nullptr);
  };

  run.calls.resize(calls.size());
  std::thread worker([&] {
    for (size_t i = 0; i < calls.size(); ++i) {
      const OperationRow& call = calls[i].row;
      run.calls[i].found = host.Call(object(calls[i].Target()), call.method,
                                     HostArguments(call, calls[i].secondText ? secondText : text, window));
      run.calls[i].raised = host.TakePendingException();
      run.allocationsAfterCall.push_back(host.LibraryBlockFigures().value().allocations);
    }
  });
  worker.join();
  host.PumpUntilIdle(50);

  // A text call is told by its string, since two calls set the same text.
  for (const simhost::Effect& effect : host.Effects()) {
    for (size_t i = 0; i < calls.size(); ++i) {
      const OperationRow& call = calls[i].row;
      if (effect.target->label != calls[i].Target() || effect.what != call.effect) continue;
      if (TakesText(call) && effect.value != (calls[i].secondText ? "\"second text\"" : "\"text\"")) continue;
      ++run.calls[i].performed;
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
// A batch of merged requests with room for its first sixteen, its next list
// (room for 32, of 16 bytes each), and a chunk of fifteen references given
// back once the batch is delivered.
constexpr int kBatchSize = 288;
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
void ExpectModuleSkipped(const ScenarioRun& baseline, const ScenarioRun& run, int64_t n, bool merging) {
  const std::vector<SweepCall> calls = CallsOf(merging);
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
  if (merging && group == kGlobals) {
    // The switch is a global method: without it the scenario runs unmerged.
    merging = false;
  }
  for (size_t i = 0; i < calls.size(); ++i) {
    const OperationRow& call = calls[i].row;
    bool reachable = GroupOf(call) != group;
    EXPECT_EQ(run.calls[i].found, reachable) << call.method;
    EXPECT_FALSE(run.calls[i].raised.has_value()) << call.method;
    EXPECT_EQ(run.calls[i].performed, reachable && !MergedAway(calls, i, merging, reachable) ? 1 : 0) << call.method;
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
void ExpectCallRefused(const ScenarioRun& baseline, const ScenarioRun& run, int64_t runTimeAllocation, bool merging) {
  const std::vector<SweepCall> calls = CallsOf(merging);
  EXPECT_EQ(run.registered, baseline.registered);
  EXPECT_TRUE(run.lines.empty());
  const int64_t failed = baseline.afterStartUp.allocations + runTimeAllocation;
  size_t refused = 0;
  while (refused < calls.size() && baseline.allocationsAfterCall[refused] < failed) ++refused;
  ASSERT_LT(refused, calls.size()) << "no call made the failing allocation";
  const int size = RunTimeAllocationSizes(merging).at(static_cast<size_t>(runTimeAllocation - 1));
  for (size_t i = 0; i < calls.size(); ++i) {
    const OperationRow& call = calls[i].row;
    EXPECT_TRUE(run.calls[i].found);
    if (i == refused) {
      ASSERT_TRUE(run.calls[i].raised.has_value()) << call.method;
      EXPECT_EQ(run.calls[i].raised->className, "OutOfMemoryException");
      EXPECT_EQ(run.calls[i].raised->message, NoMemoryMessage(size));
      EXPECT_EQ(run.calls[i].raised->errorNumber, 0);
      EXPECT_EQ(run.calls[i].performed, 0);
    } else {
      bool laterDone = true;
      for (size_t later = i + 1; later < calls.size(); ++later) {
        if (calls[later].secondText) laterDone = later != refused;
      }
      EXPECT_FALSE(run.calls[i].raised.has_value()) << call.method;
      EXPECT_EQ(run.calls[i].performed, MergedAway(calls, i, merging, laterDone) ? 0 : 1) << call.method;
    }
  }
}

struct HostCase {
  const char* name;
  double version;
  bool modules;  // else class extensions, from static tables
  bool merging;
};

void PrintTo(const HostCase& host, std::ostream* out) { *out << host.name; }

class AllocationFailureSweep : public ::testing::TestWithParam<HostCase> {};

TEST_P(AllocationFailureSweep, EveryAllocationFailingInTurnEndsAsPromised) {
  const double version = GetParam().version;
  const bool merging = GetParam().merging;
  const std::vector<SweepCall> calls = CallsOf(merging);
  ScenarioRun baseline = RunScenario(version, 0, merging);
  ExpectSoundEnd(baseline);
  const int64_t registration = baseline.afterStartUp.allocations;
  const int64_t total = baseline.atEnd.allocations;
  EXPECT_EQ(registration, GetParam().modules ? ModuleHostRegistrationBlocks() : 0);
  EXPECT_EQ(total - registration, static_cast<int64_t>(RunTimeAllocationSizes(merging).size()));
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(baseline.calls[i].performed, MergedAway(calls, i, merging, true) ? 0 : 1) << calls[i].row.method;
  }

  int64_t injected = 0;
  for (int64_t n = 1; n <= total; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total) + " fails");
    ScenarioRun run = RunScenario(version, n, merging);
    injected += run.atEnd.failures;
    EXPECT_EQ(run.atEnd.failures, 1);
    ExpectSoundEnd(run);
    if (n <= registration) {
      ExpectModuleSkipped(baseline, run, n, merging);
    } else {
      ExpectCallRefused(baseline, run, n - registration, merging);
    }
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(injected, total);
  std::cout << GetParam().name << ": " << total << " allocations in the scenario (" << registration
            << " at registration), " << injected << " failures injected\n";
}

INSTANTIATE_TEST_SUITE_P(Hosts, AllocationFailureSweep,
                         ::testing::Values(HostCase{"ModuleHost", 2019.0, true, false},
                                           HostCase{"ClassExtensionHost", 2012.5, false, false},
                                           HostCase{"ModuleHostMerging", 2019.0, true, true},
                                           HostCase{"ClassExtensionHostMerging", 2012.5, false, true}),
                         [](const ::testing::TestParamInfo<HostCase>& test) { return std::string(test.param.name); });

}  // namespace
