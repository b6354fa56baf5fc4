// The runs of a fault sweep (fault_sweep.h): the faults, the settings a run
// is made with, the scene the sweep sets up for every run and hands to the
// scenario's body, and what a run records of what the host saw.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "simhost/host.h"
#include "simhost/trace_capture.h"
#include "src/host/host_versions.h"
#include "support/module_blocks.h"
#include "support/operation_rows.h"
#include "support/registration_paths.h"

namespace fault_sweep {

// ---- faults

struct Fault {
  enum class Kind { kNone, kFailingAllocation, kMissingEntryPoint } kind = Kind::kNone;
  int64_t allocation = 0;  // counted from load, 1 the first
  std::string entryPoint;

  static Fault None() { return {}; }
  static Fault FailingAllocation(int64_t n) { return {Kind::kFailingAllocation, n, {}}; }
  static Fault MissingEntryPoint(std::string name) { return {Kind::kMissingEntryPoint, 0, std::move(name)}; }

  std::string Name() const {
    switch (kind) {
      case Kind::kNone:
        return "no fault (the clean run)";
      case Kind::kFailingAllocation:
        return "allocation " + std::to_string(allocation) + " failing";
      case Kind::kMissingEntryPoint:
        return "entry point " + entryPoint + " missing";
    }
    return {};
  }
};

// How a run is made, besides its fault: the host, the merging switch, and
// the variants the missing-entry-point table asks for.
struct Settings {
  double version = 2019.0;
  bool merging = false;
  // Only the calls of these registration groups are made; all when unset.
  std::optional<std::set<std::string>> groups;
  // Windows the body closes stay open until the body has ended: what the
  // host sees when every object counts as valid.
  bool windowsCloseAtEnd = false;
};

// The hosts a sweep runs on: a module host that registers every row a
// module host can, and a class-extension host old enough to build its
// strings in two steps (whatever rows it registers).
inline std::vector<double> SweepHosts() { return {ModuleHostRegisteringEveryRow(), 2011.5}; }

inline Settings SettingsOf(double version, bool merging) {
  Settings settings;
  settings.version = version;
  settings.merging = merging;
  return settings;
}

// A sweep's host as part of a test's name.
inline std::string HostName(double version, bool merging) {
  return std::string(ModuleHost(version) ? "ModuleHost" : "ClassExtensionHost") + (merging ? "_Merging" : "");
}

inline std::string SettingsName(const Settings& settings) {
  return std::string(ModuleHost(settings.version) ? "module host " : "class-extension host ") +
         VersionName(settings.version) + (settings.merging ? ", merging on" : ", merging off");
}

// ---- what a run records

// One call the body made through the scene, in the order made.
struct CallRecord {
  std::string row;     // the operation row's name
  std::string method;  // as the program called it
  std::string target;  // the object's label; "nil" for a nil target
  std::string group;
  bool onMainThread = false;
  std::thread::id thread;
  bool found = false;
  std::optional<simhost::RaisedException> raised;
  // The ledger's and the host's figures just before and just after the call.
  int64_t allocationsBefore = 0, allocationsAfter = 0;
  int64_t liveRunTimeBefore = 0, liveRunTimeAfter = 0;
  size_t tasksBefore = 0, tasksAfter = 0;
  // The plug-in's own counts, where its global methods are registered.
  std::optional<int64_t> deferredBefore, deferredAfter, refusedBefore, refusedAfter;
  // The run-time blocks the call took that are still live when it returns.
  std::vector<simhost::LibraryBlocks::RunTimeBlock> keptAfter;

  std::string Name() const {
    return method + " on " + target + (onMainThread ? " on the main thread" : " on a worker") + " (row " + row + ")";
  }
};

// What the host saw, in forms that compare as wholes.
struct Outcome {
  std::set<std::string> registeredGroups;
  std::optional<int32_t> pluginVersion;
  std::multiset<std::string> direct;         // effects outside the pumps: "label|what|value"
  std::multiset<std::string> deferred;       // effects while the main thread pumped
  std::multiset<std::string> exceptions;     // "class|message|ErrorNumber", message "nil" when null
  std::multiset<std::string> deferredCalls;  // groups of the worker calls made on a registered method
  std::multiset<std::string> builtStrings;   // "bytes|encoding" of the strings the plug-in built
  int64_t programObjectReleases = 0;         // releases of the scene's objects
  int64_t textReleases = 0;                  // releases of the scene's texts
  int64_t programReferencesKept = 0;         // on the scene's objects, taken and never given back
  int64_t textReferencesKept = 0;            // on the scene's texts, taken and never given back
  int64_t exceptionObjects = 0;              // exception objects the host created for the plug-in
  int64_t buttons = 0;                       // pressed-button objects the dialogs returned
  int64_t leftHostGivenReferences = 0;       // of exceptions, buttons and built strings, never released
  size_t tasksLeft = 0;
  int64_t liveRunTimeBlocks = 0;
  // Not compared as such: tasks the plug-in registered (one per deferred
  // call unmerged, fewer merged or reused) and the calls that merged.
  int64_t tasksRegistered = 0;
  int64_t callsMerged = 0;
};

inline std::string ExceptionText(const simhost::RaisedException& raised) {
  return raised.className + "|" + raised.message.value_or("nil") + "|" + std::to_string(raised.errorNumber);
}

struct Run {
  Settings settings;
  Fault fault;
  bool bodyEnded = false;
  std::string bodyError;  // what the body threw, if it did

  std::vector<std::string> startUpLines;
  std::vector<std::string> registered;  // names in order
  simhost::LibraryBlocks afterStartUp;
  simhost::LibraryBlocks atEnd;
  std::set<const void*> receivedBlocks;  // blocks the host received in module records
  struct Module {
    std::string name;
    const void* record = nullptr;
    const void* methods = nullptr;    // its method array
    std::set<const void*> ownBlocks;  // its record, name and method array
    std::set<const void*> blocks;     // every block it hands over
  };
  std::vector<Module> modules;

  std::vector<CallRecord> calls;
  std::vector<simhost::Effect> effects;
  Outcome outcome;
  std::vector<std::string> referenceProblems;
  std::vector<std::string> offMainThread;
  // Strings the body made itself (not the scene's texts, not the plug-in's),
  // as "#id \"bytes\"" and whether the host has freed them.
  std::vector<std::pair<std::string, bool>> ownStrings;
  // The scene's controls and dialogs by label, as the table needs them.
  std::set<std::string> controls;
  std::set<std::string> dialogs;
  // The host's id of the scene's window, the parent a dialog is shown within.
  uint64_t windowId = 0;
};

// ---- the scene

// A control the scenario needs besides the scene's own.
struct ExtraControl {
  const char* className;
  const char* window;  // the label of one of the scene's windows
  std::string label;
};

class Scene {
 public:
  // The scene's windows: one with a control of every class the rows call
  // on, labelled by its class (and so kept alive by its Label), and one
  // that a body may close, with a progress bar of its own.
  static constexpr const char kWindow[] = "Window";
  static constexpr const char kClosingWindow[] = "closing window";
  static constexpr const char kClosingBar[] = "closing bar";
  static constexpr const char kSecondText[] = "second text";

  Scene(simhost::Host& sceneHost, const Settings& settings, Run& run, const std::vector<ExtraControl>& extras)
      : host(sceneHost), settings_(settings), run_(run) {
    simhost::Object* window = Add(host.NewWindow(kWindow));
    run.windowId = window->id;
    for (const OperationRow& row : OperationRows()) {
      const char* className = row.classes.front();
      if (Find(className) != nullptr || IsWindow(row)) continue;
      Add(IsDialog(row) ? host.NewDialog(className) : host.NewControl(className, window, className));
    }
    simhost::Object* closing = Add(host.NewWindow(kClosingWindow));
    Add(host.NewControl("Progressbar", closing, kClosingBar));
    for (const ExtraControl& extra : extras) Add(host.NewControl(extra.className, Object(extra.window), extra.label));
    // The program keeps a variable on every object and on both its texts for
    // the whole run: a control may be called after its window closed, and a
    // text is passed to more than one call.
    for (simhost::Object* object : objects_) {
      if (object->window != nullptr) {
        host.Hold(object);
        run.controls.insert(object->label);
      }
      if (object->Is("MessageDialog")) run.dialogs.insert(object->label);
    }
    for (const char* bytes : {kRowText, kSecondText}) {
      texts_.push_back(host.NewString(bytes));
      host.Hold(texts_.back());
    }
  }

  simhost::Host& host;

  const Settings& settings() const { return settings_; }

  // An object of the scene by its label; null, and a failure, if none.
  simhost::Object* Object(const std::string& label) const {
    simhost::Object* object = Find(label);
    if (object == nullptr) ADD_FAILURE() << "the scene has no object " << label;
    return object;
  }
  // The row's text (0) or the second one (1), both held for the whole run.
  simhost::String* Text(size_t which = 0) const { return texts_.at(which); }

  // Calls the row on the object `label` (nil when null), with the scene's
  // text `text` and its window as parent, on the calling thread, and records
  // the call; a call of a group this run does not make is skipped (false).
  bool Call(const OperationRow& row, const char* label, size_t text = 0) {
    if (settings_.groups && settings_.groups->count(GroupOf(row)) == 0) return false;
    CallRecord record;
    record.row = row.name;
    record.method = row.method;
    record.target = label != nullptr ? label : "nil";
    record.group = GroupOf(row);
    record.thread = std::this_thread::get_id();
    record.onMainThread = record.thread == mainThread_;
    std::vector<simhost::Argument> arguments = HostArguments(row, Text(text), Object(kWindow));
    Figures(record, true);
    record.found = label == nullptr ? host.CallAs(row.classes.front(), nullptr, row.method, arguments)
                                    : host.Call(Object(label), row.method, arguments);
    record.raised = host.TakePendingException();
    Figures(record, false);
    std::lock_guard<std::mutex> lock(logMutex_);
    run_.calls.push_back(std::move(record));
    return run_.calls.back().found;
  }
  bool Call(const OperationRow& row, const std::string& label, size_t text = 0) {
    return Call(row, label.c_str(), text);
  }

  // Runs `calls` on a worker thread of the program and waits for it to end.
  void OnWorker(const std::function<void()>& calls) {
    std::thread worker(calls);
    worker.join();
  }

  // The main thread's event loop: one turn, or turns until no task is left
  // (bounded: a host that cannot remove its tasks keeps calling them).
  void PumpOnce() {
    Pumping([&] { host.Pump(); });
  }
  void Drain() {
    Pumping([&] { host.PumpUntilIdle(50); });
  }

  // Closes one of the scene's windows (at the end, in the variant where
  // every window stays open for the body).
  void CloseWindow(const std::string& label) {
    if (settings_.windowsCloseAtEnd) {
      closeAtEnd_.push_back(label);
    } else {
      host.CloseWindow(Object(label));
    }
  }

  // ---- for the sweep
  void EndOfBody() {
    for (const std::string& label : closeAtEnd_) host.CloseWindow(Object(label));
    closeAtEnd_.clear();
  }
  const std::vector<simhost::Object*>& Objects() const { return objects_; }
  const std::vector<simhost::String*>& Texts() const { return texts_; }
  bool IsDeferredEffect(size_t index) const {
    for (const auto& [first, end] : pumps_) {
      if (index >= first && index < end) return true;
    }
    return false;
  }

 private:
  simhost::Object* Add(simhost::Object* object) {
    objects_.push_back(object);
    return object;
  }
  simhost::Object* Find(const std::string& label) const {
    for (simhost::Object* object : objects_) {
      if (object->label == label) return object;
    }
    return nullptr;
  }
  void Figures(CallRecord& record, bool before) {
    simhost::LibraryBlocks blocks = host.LibraryBlockFigures().value_or(simhost::LibraryBlocks{});
    (before ? record.allocationsBefore : record.allocationsAfter) = blocks.allocations;
    (before ? record.liveRunTimeBefore : record.liveRunTimeAfter) = blocks.liveRunTime;
    (before ? record.tasksBefore : record.tasksAfter) = host.TaskCount();
    (before ? record.deferredBefore : record.deferredAfter) = host.CallGlobal("CallsDeferredThreadSafeKZR");
    (before ? record.refusedBefore : record.refusedAfter) = host.CallGlobal("CallsRefusedThreadSafeKZR");
    if (before) return;
    for (const simhost::LibraryBlocks::RunTimeBlock& block : blocks.runTime) {
      if (block.allocation > record.allocationsBefore) record.keptAfter.push_back(block);
    }
  }
  void Pumping(const std::function<void()>& pump) {
    size_t first = host.Effects().size();
    pump();
    pumps_.emplace_back(first, host.Effects().size());
  }

  const Settings& settings_;
  Run& run_;
  std::thread::id mainThread_ = std::this_thread::get_id();
  std::mutex logMutex_;
  std::vector<simhost::Object*> objects_;
  std::vector<simhost::String*> texts_;
  std::vector<std::string> closeAtEnd_;
  std::vector<std::pair<size_t, size_t>> pumps_;  // effect index ranges
};

// ---- a scenario

struct Scenario {
  std::string name;
  std::function<void(Scene&)> body;
  std::vector<ExtraControl> extraControls;
  // What the scenario's own table says a fault run leads to, beyond the
  // sweep's checks; its failures are reported. Optional.
  std::function<void(const Run& clean, const Run& run)> expect;
};

// ---- running one

namespace detail {

inline void Tally(const simhost::Host& host, const Scene& scene, Run& run) {
  Outcome& outcome = run.outcome;
  outcome.pluginVersion = host.RegisteredPluginVersion();
  for (const std::string& name : run.registered) outcome.registeredGroups.insert(GroupOfRegistration(name));
  for (size_t i = 0; i < run.effects.size(); ++i) {
    const simhost::Effect& effect = run.effects[i];
    (scene.IsDeferredEffect(i) ? outcome.deferred : outcome.direct)
        .insert(effect.targetLabel + "|" + effect.what + "|" + effect.value);
  }
  for (const CallRecord& call : run.calls) {
    if (call.raised) outcome.exceptions.insert(ExceptionText(*call.raised));
    if (call.found && !call.onMainThread && call.target != "nil") outcome.deferredCalls.insert(call.group);
  }
  for (const simhost::Object* object : scene.Objects()) {
    outcome.programObjectReleases += object->releases;
    outcome.programReferencesKept += object->libraryReferences;
  }
  std::set<uint64_t> sceneTexts;
  for (const simhost::String* text : scene.Texts()) {
    outcome.textReleases += text->releases;
    outcome.textReferencesKept += text->libraryReferences;
    sceneTexts.insert(text->id);
  }
  auto countHandedOut = [&](const std::string& className) {
    if (className == "MessageDialogButton") {
      ++outcome.buttons;
    } else {
      ++outcome.exceptionObjects;
    }
  };
  // Those the plug-in released are freed; the host remembers them.
  for (const simhost::StringRecord& string : host.StringRecords()) {
    if (!string.builtByPlugin) {
      if (sceneTexts.count(string.id) == 0) {
        run.ownStrings.emplace_back("#" + std::to_string(string.id) + " \"" + string.bytes + "\"", string.freed);
      }
      continue;
    }
    outcome.builtStrings.insert(string.bytes + "|" +
                                (string.encoding ? std::to_string(*string.encoding) : std::string("none")));
    outcome.leftHostGivenReferences += string.libraryReferences;
  }
  for (const simhost::FreedObject& object : host.FreedObjects()) {
    if (object.createdForPlugin) countHandedOut(object.className);
  }
  for (const simhost::Object* object : host.Objects()) {
    if (!object->createdForPlugin) continue;
    countHandedOut(object->cls->name);
    outcome.leftHostGivenReferences += object->libraryReferences;
  }
  outcome.tasksLeft = host.TaskCount();
  outcome.liveRunTimeBlocks = run.atEnd.liveRunTime;
}

}  // namespace detail

// The body run once in a host of its own, with the fault injected.
inline Run RunOnce(const Scenario& scenario, const Settings& settings, const Fault& fault) {
  Run run;
  run.settings = settings;
  run.fault = fault;
  simhost::Host host(settings.version);
  host.UsePluginBuild(simhost::PluginBuild::kLedger);
  if (fault.kind == Fault::Kind::kFailingAllocation) host.FailLibraryAllocation(fault.allocation);
  if (fault.kind == Fault::Kind::kMissingEntryPoint) host.RemoveEntryPoint(fault.entryPoint);
  host.OnRegisterTask([&run](simhost::TaskCallback, void*) { ++run.outcome.tasksRegistered; });
  {
    simhost::TraceCapture capture;
    host.Load();
    run.startUpLines = capture.Lines();
  }
  run.afterStartUp = host.LibraryBlockFigures().value();
  for (const simhost::Registration& registration : host.Registered().all) {
    run.registered.push_back(registration.name);
    if (registration.kind != simhost::RegistrationKind::kModule) continue;
    run.modules.push_back({registration.name,
                           registration.record,
                           ModuleMethods(registration),
                           {registration.record, ModuleName(registration), ModuleMethods(registration)},
                           AddressesOfModule(registration)});
  }
  run.receivedBlocks = AddressesOfModules(host.Registered());
  // The switch is a global method: a run that does not make the global
  // methods' calls, or whose host did not get them, runs unmerged.
  if (settings.merging && (!settings.groups || settings.groups->count(kGlobals) != 0)) {
    host.CallGlobal("SetMergingThreadSafeKZR", {simhost::Argument::Boolean(1)});
  }

  Scene scene(host, settings, run, scenario.extraControls);
  try {
    scenario.body(scene);
    run.bodyEnded = true;
  } catch (const std::exception& error) {
    run.bodyError = error.what();
  }
  scene.EndOfBody();

  run.effects = host.Effects();
  run.atEnd = host.LibraryBlockFigures().value();
  run.outcome.callsMerged = host.CallGlobal("CallsMergedThreadSafeKZR").value_or(0);
  detail::Tally(host, scene, run);
  run.referenceProblems = host.ReferenceProblems();
  run.offMainThread = host.OffMainThreadTouches();
  return run;
}

// The call of the clean run that made the n-th allocation, if one did.
inline std::optional<size_t> CallMaking(const Run& clean, int64_t n) {
  for (size_t i = 0; i < clean.calls.size(); ++i) {
    if (clean.calls[i].allocationsBefore < n && n <= clean.calls[i].allocationsAfter) return i;
  }
  return std::nullopt;
}

}  // namespace fault_sweep
