// A fault sweep: one scenario body, run in a scene the sweep sets up itself,
// once clean to count the faults it can meet and then once with each fault
// injected in turn (every heap allocation of the plug-in failing, every host
// entry point missing), with every run checked in one place.
//
// A scenario states only its body (the calls it makes on the scene) and,
// where it has a table of its own, what each fault leads to. Everything a
// scenario could get wrong by itself is the sweep's: the host and its
// version, the plug-in's test build and its ledger, the merging switch, the
// objects held as a host program holds them, the texts held across calls,
// the call log, the pumps. A clean run that is not sound is reported as the
// scenario's own fault, naming it, and no fault is then injected: a fault
// run's failure is always the plug-in's.
//
// After every run the sweep checks: the body ran to its end; no background
// task and no run-time block of the plug-in is left; every registration
// block kept is one the host received; every reference the plug-in took was
// given back; nothing touched a user-interface object off the main thread;
// and exceptions were raised only where allowed: for a failing run-time
// allocation, OutOfMemoryException on the thread of the call that met it,
// with nothing queued by that call; for a failing registration allocation,
// nothing new; for a missing entry point, what its default makes of the
// clean run, as the table in missing_entry_point_table.h states it (which
// also allows the references, tasks and blocks some defaults keep).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "simhost/host.h"
#include "support/fault_sweep_run.h"
#include "support/missing_entry_point_table.h"

namespace fault_sweep {

namespace detail {

// Compares two outcomes field by field, into `problems`.
inline void CompareOutcomes(const Outcome& got, const Outcome& expected, bool tasksKept,
                            std::vector<std::string>& problems) {
  auto text = [](const auto& values) {
    std::string joined;
    for (const auto& value : values) joined += (joined.empty() ? "" : ", ") + std::string(value);
    return "{" + joined + "}";
  };
  auto same = [&](const char* what, const auto& a, const auto& b) {
    if (a != b) problems.push_back(std::string(what) + ": got " + text(a) + ", expected " + text(b));
  };
  auto sameNumber = [&](const char* what, auto a, auto b) {
    if (a != b)
      problems.push_back(std::string(what) + ": got " + std::to_string(a) + ", expected " + std::to_string(b));
  };
  same("registered groups", got.registeredGroups, expected.registeredGroups);
  if (got.pluginVersion != expected.pluginVersion) problems.push_back("registered interface version differs");
  same("effects of the calls outside the pumps", got.direct, expected.direct);
  same("effects of the deferred calls", got.deferred, expected.deferred);
  same("exceptions", got.exceptions, expected.exceptions);
  same("deferred calls by group", got.deferredCalls, expected.deferredCalls);
  same("strings the plug-in built", got.builtStrings, expected.builtStrings);
  sameNumber("releases of the program's objects", got.programObjectReleases, expected.programObjectReleases);
  sameNumber("releases of the program's texts", got.textReleases, expected.textReleases);
  sameNumber("references kept on the program's objects", got.programReferencesKept, expected.programReferencesKept);
  sameNumber("references kept on the program's texts", got.textReferencesKept, expected.textReferencesKept);
  sameNumber("exception objects", got.exceptionObjects, expected.exceptionObjects);
  sameNumber("pressed buttons", got.buttons, expected.buttons);
  sameNumber("references kept on what the host handed out", got.leftHostGivenReferences,
             expected.leftHostGivenReferences);
  if (tasksKept) {
    // Each task stays registered with its job; a finished job is armed
    // again for a later request, so there may be fewer than clean.
    sameNumber("tasks left (each one registered)", got.tasksLeft, static_cast<size_t>(got.tasksRegistered));
    sameNumber("run-time blocks left (a job per task)", got.liveRunTimeBlocks, static_cast<int64_t>(got.tasksLeft));
    if (got.tasksRegistered > expected.tasksRegistered) {
      problems.push_back("more tasks registered than clean: " + std::to_string(got.tasksRegistered) + " against " +
                         std::to_string(expected.tasksRegistered));
    }
  } else {
    sameNumber("tasks left", got.tasksLeft, expected.tasksLeft);
    sameNumber("run-time blocks left", got.liveRunTimeBlocks, expected.liveRunTimeBlocks);
  }
}

// The run-time blocks left, each by the allocation that took it, its size,
// and the call that made that allocation.
inline std::string BlocksLeft(const Run& run) {
  std::string left;
  for (const simhost::LibraryBlocks::RunTimeBlock& block : run.atEnd.runTime) {
    left += std::string(left.empty() ? ": " : "; ") + "allocation " + std::to_string(block.allocation) + ", " +
            std::to_string(block.size) + " bytes" + (block.zeroed ? " zero-filled" : "");
    for (size_t i = 0; i < run.calls.size(); ++i) {
      const CallRecord& call = run.calls[i];
      if (call.allocationsBefore < block.allocation && block.allocation <= call.allocationsAfter) {
        left += ", taken by call " + std::to_string(i + 1) + ", " + call.Name();
      }
    }
  }
  return left;
}

}  // namespace detail

// Everything the sweep checks after a run, against the clean run (itself,
// for the clean run); the problems found, each a sentence.
inline std::vector<std::string> Check(const Run& clean, const Run& run, const std::optional<Outcome>& expected,
                                      bool tasksKept) {
  std::vector<std::string> problems;
  const Fault& fault = run.fault;
  if (!run.bodyEnded) problems.push_back("the body did not end: " + run.bodyError);

  // Background tasks and run-time blocks.
  if (!tasksKept && run.outcome.tasksLeft != 0) {
    problems.push_back(std::to_string(run.outcome.tasksLeft) + " background task(s) left registered");
  }
  const int64_t blocksAllowed = tasksKept ? static_cast<int64_t>(run.outcome.tasksLeft) : 0;
  if (run.atEnd.liveRunTime != blocksAllowed) {
    problems.push_back(std::to_string(run.atEnd.liveRunTime - blocksAllowed) +
                       " run-time block(s) of the plug-in left allocated once every task ran" +
                       detail::BlocksLeft(run));
  }
  // Registration blocks live for the process, in the host's hands; a module
  // the host received keeps all its own.
  if (run.atEnd.liveRegistration != run.afterStartUp.liveRegistration) {
    problems.push_back(
        "registration blocks changed after start-up: " + std::to_string(run.afterStartUp.liveRegistration) + " then " +
        std::to_string(run.atEnd.liveRegistration));
  }
  std::set<const void*> live;
  for (const simhost::LibraryBlock& block : run.atEnd.registration) {
    live.insert(block.address);
    if (run.receivedBlocks.count(block.address) == 0) {
      problems.push_back("a registration block the host never received (" + std::to_string(block.size) + " bytes)");
    }
  }
  for (const Run::Module& module : run.modules) {
    for (const void* block : module.ownBlocks) {
      if (live.count(block) == 0) problems.push_back("module " + module.name + " lost a block of its own");
    }
  }

  // References and the thread audit. References the plug-in keeps are what
  // some missing entry points lead to; the table counts them exactly.
  const bool referencesKept = expected && (expected->programReferencesKept + expected->textReferencesKept +
                                           expected->leftHostGivenReferences) != 0;
  for (const std::string& problem : run.referenceProblems) {
    if (referencesKept && problem.find("references held by the plug-in") != std::string::npos) continue;
    problems.push_back("reference audit: " + problem);
  }
  for (const std::string& touch : run.offMainThread) problems.push_back("off the main thread: " + touch);

  // Exceptions, call by call: the same as clean, but where the fault allows.
  if (fault.kind == Fault::Kind::kFailingAllocation) {
    std::optional<size_t> refused = CallMaking(clean, fault.allocation);
    if (run.calls.size() != clean.calls.size()) {
      problems.push_back("the body made " + std::to_string(run.calls.size()) + " calls, clean " +
                         std::to_string(clean.calls.size()));
    }
    const bool atRegistration = fault.allocation <= clean.afterStartUp.allocations;
    for (size_t i = 0; i < run.calls.size() && i < clean.calls.size(); ++i) {
      const CallRecord& call = run.calls[i];
      const std::string name = "call " + std::to_string(i + 1) + ", " + call.Name();
      std::optional<std::string> raised;
      if (call.raised) raised = ExceptionText(*call.raised);
      std::optional<std::string> cleanRaised;
      if (clean.calls[i].raised) cleanRaised = ExceptionText(*clean.calls[i].raised);
      if (!atRegistration && refused && *refused == i) {
        const std::string prefix = "OutOfMemoryException|Failed to allocate ";
        if (!raised || raised->rfind(prefix, 0) != 0 || raised->find(" bytes of memory.|0") == std::string::npos) {
          problems.push_back(name + " met the failing allocation and raised " + raised.value_or("nothing") +
                             ", not OutOfMemoryException (Failed to allocate N bytes of memory., ErrorNumber 0)");
        } else if (call.raised->thread != call.thread) {
          problems.push_back(name + ": its OutOfMemoryException was raised on another thread");
        }
        // Nothing queued: no task, no block kept, not counted as deferred.
        if (call.tasksAfter != call.tasksBefore) problems.push_back(name + ": refused, yet a task was registered");
        if (call.liveRunTimeAfter != call.liveRunTimeBefore || !call.keptAfter.empty()) {
          std::string kept;
          for (const simhost::LibraryBlocks::RunTimeBlock& block : call.keptAfter) {
            kept += std::string(kept.empty() ? ": " : "; ") + "allocation " + std::to_string(block.allocation) + ", " +
                    std::to_string(block.size) + " bytes" + (block.zeroed ? " zero-filled" : "");
          }
          problems.push_back(name + ": refused by failing allocation " + std::to_string(fault.allocation) +
                             ", yet it kept " + std::to_string(call.liveRunTimeAfter - call.liveRunTimeBefore) +
                             " run-time block(s)" + kept);
        }
        if (call.deferredBefore && call.deferredAfter && *call.deferredAfter != *call.deferredBefore) {
          problems.push_back(name + ": refused, yet counted as deferred");
        }
        if (call.refusedBefore && call.refusedAfter && *call.refusedAfter != *call.refusedBefore + 1) {
          problems.push_back(name + ": refused, yet not counted as refused");
        }
        continue;
      }
      // A call the failed registration left unreachable raises nothing.
      if (raised != cleanRaised && !(atRegistration && !call.found && !raised)) {
        problems.push_back(name + " raised " + raised.value_or("nothing") + ", clean " +
                           cleanRaised.value_or("nothing"));
      }
    }
    if (run.atEnd.failures != 1) {
      problems.push_back(std::to_string(run.atEnd.failures) + " failures injected, not 1");
    }
  }
  if (expected) detail::CompareOutcomes(run.outcome, *expected, tasksKept, problems);
  return problems;
}

// ---- sweeping

// Reports the problems of a run, each naming the scenario, the settings and
// the fault.
inline void Report(const Scenario& scenario, const Run& run, const std::vector<std::string>& problems) {
  for (const std::string& problem : problems) {
    ADD_FAILURE() << scenario.name << ", " << SettingsName(run.settings) << ", " << run.fault.Name() << ": " << problem;
  }
}

// The clean run, checked: its problems are the scenario's own, since no
// fault was injected. Strings the body made itself and passed on are named.
inline std::vector<std::string> CleanRunProblems(const Scenario& scenario, const Run& clean) {
  std::vector<std::string> own;
  for (const std::string& problem : Check(clean, clean, std::nullopt, false)) {
    own.push_back("the scenario's own fault, before any fault is injected (its clean run is not sound): " + problem);
  }
  // A string the body made itself and let go of is a temporary of the first
  // call it was passed to. The clean run may never show it: the plug-in's
  // reference keeps it alive while a request waits. A fault that refuses
  // that request frees it, and a later call passing it then passes a freed
  // string, which would read as the plug-in's fault.
  for (const auto& [string, freed] : clean.ownStrings) {
    if (!freed) continue;
    own.push_back("the scenario's own fault: string " + string +
                  " is of the body's own making and was not held for the run (the host freed it once the plug-in "
                  "let go); a call after the first that passes it passes a freed string as soon as a fault refuses "
                  "the first call; pass a scene text, held across calls");
  }
  if (!own.empty()) own.push_back("no fault injected into scenario " + scenario.name + " until its clean run is sound");
  return own;
}

// The clean run of `scenario`, reported if it is not sound; nothing then.
inline std::optional<Run> SoundCleanRun(const Scenario& scenario, const Settings& settings) {
  Run clean = RunOnce(scenario, settings, Fault::None());
  std::vector<std::string> problems = CleanRunProblems(scenario, clean);
  Report(scenario, clean, problems);
  if (!problems.empty()) return std::nullopt;
  return clean;
}

// Every heap allocation of the plug-in the clean run makes, failing in
// turn; the number of runs made.
inline int64_t SweepAllocations(const Scenario& scenario, const Settings& settings) {
  std::optional<Run> clean = SoundCleanRun(scenario, settings);
  if (!clean) return 0;
  const int64_t total = clean->atEnd.allocations;
  for (int64_t n = 1; n <= total; ++n) {
    Run run = RunOnce(scenario, settings, Fault::FailingAllocation(n));
    Report(scenario, run, Check(*clean, run, std::nullopt, false));
    if (scenario.expect) {
      SCOPED_TRACE(scenario.name + ", " + SettingsName(settings) + ", " + run.fault.Name() + " of " +
                   std::to_string(total));
      scenario.expect(*clean, run);
    }
  }
  return total;
}

namespace detail {

inline void MissingEntryPointRun(const Scenario& scenario, const Run& clean, const std::string& name) {
  const MissingEntryPoint* row = MissingEntryPointRow(name);
  if (row == nullptr) {
    ADD_FAILURE() << "the host offers " << name << ", which the missing-entry-point table does not name";
    return;
  }
  Expectation expectation{clean, clean.settings, scenario};
  Outcome expected = row->expected(expectation);
  Run run = RunOnce(scenario, clean.settings, Fault::MissingEntryPoint(name));
  Report(scenario, run, Check(clean, run, expected, row->keepsTasks));
  if (scenario.expect) {
    SCOPED_TRACE(scenario.name + ", " + SettingsName(clean.settings) + ", " + run.fault.Name());
    scenario.expect(clean, run);
  }
}

}  // namespace detail

// One host entry point missing: the run against what the table says its
// default makes of the clean run.
inline void SweepEntryPoint(const Scenario& scenario, const Settings& settings, const std::string& name) {
  if (std::optional<Run> clean = SoundCleanRun(scenario, settings))
    detail::MissingEntryPointRun(scenario, *clean, name);
}

// Every entry point the host offers, missing in turn.
inline void SweepEntryPoints(const Scenario& scenario, const Settings& settings) {
  std::optional<Run> clean = SoundCleanRun(scenario, settings);
  if (!clean) return;
  for (const std::string& name : simhost::Host::EntryPointNames()) detail::MissingEntryPointRun(scenario, *clean, name);
}

}  // namespace fault_sweep
