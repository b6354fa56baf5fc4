// What each missing host entry point leads to, one row each: its
// consequence in words, and how it turns the clean run's outcome into what
// the host sees without it. The fault sweep (fault_sweep.h) compares every
// run with an entry point missing against its row. The rows speak of the
// outcome of any body on the sweep's scene (its controls, dialogs, texts,
// deferred calls), never of one scenario's calls, so a new scenario is swept
// against the table as it is.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "simhost/host.h"
#include "support/fault_sweep_run.h"
#include "support/operation_rows.h"

namespace fault_sweep {

// What a row starts from: the clean run, and further clean runs of the same
// body in the variants some rows need.
struct Expectation {
  const Run& clean;
  const Settings& settings;
  const Scenario& scenario;

  const Outcome& Baseline() const { return clean.outcome; }
  double Version() const { return settings.version; }
  // The clean run with only the calls of these groups made, on a host of
  // `version`.
  Outcome Variant(const std::set<std::string>& groups, double version) const {
    Settings variant = settings;
    variant.groups = groups;
    variant.version = version;
    return RunOnce(scenario, variant, Fault::None()).outcome;
  }
  // The clean run with every window the body closes left open until the
  // body has ended.
  Outcome WindowsOpen() const {
    Settings variant = settings;
    variant.windowsCloseAtEnd = true;
    return RunOnce(scenario, variant, Fault::None()).outcome;
  }
  bool IsControl(const std::string& label) const { return clean.controls.count(label) != 0; }
  bool IsDialog(const std::string& label) const { return clean.dialogs.count(label) != 0; }
};

struct MissingEntryPoint {
  const char* name;
  const char* consequence;
  // Turns the clean run into what the host sees without the entry point.
  std::function<Outcome(const Expectation&)> expected;
  // Tasks stay registered, each with its job.
  bool keepsTasks = false;
};

inline void PrintTo(const MissingEntryPoint& row, std::ostream* out) { *out << row.name; }

namespace table {

inline const std::set<std::string>& EveryGroup() {
  static const std::set<std::string> groups = [] {
    std::vector<std::string> all = RegistrationGroups();
    return std::set<std::string>(all.begin(), all.end());
  }();
  return groups;
}

// Whether an effect is a property set of this type ("set integer"), as a row
// of the operation table makes it; everything else is a method call.
inline bool IsSetOf(const std::string& what, const std::string& kind) {
  for (const OperationRow& row : OperationRows()) {
    if (what == row.effect && RequestKindOf(row) == kind) return true;
  }
  return false;
}
inline bool IsIntegerSet(const std::string& what) { return IsSetOf(what, "set integer"); }
inline bool IsBooleanSet(const std::string& what) { return IsSetOf(what, "set boolean"); }
inline bool IsTextSet(const std::string& what) { return IsSetOf(what, "set text"); }

constexpr const char* kNoBackgroundTasks =
    "Cannot defer the call to the main thread: the host does not run background tasks.";

// The encoding part of a built string's record, as the host of the clean
// run gives it: every host swept builds with the UTF-8 code.
inline std::string BuiltEncoding(const Outcome& outcome) {
  if (!outcome.builtStrings.empty()) {
    const std::string& any = *outcome.builtStrings.begin();
    return any.substr(any.rfind('|'));
  }
  return "|" + std::to_string(0x08000100u);
}

// Only the effects that `keep` accepts, from either phase.
inline void KeepEffects(Outcome& outcome,
                        const std::function<bool(const std::string& label, const std::string& what)>& keep) {
  for (std::multiset<std::string>* effects : {&outcome.direct, &outcome.deferred}) {
    std::multiset<std::string> kept;
    for (const std::string& effect : *effects) {
      size_t bar = effect.find('|');
      std::string label = effect.substr(0, bar);
      std::string what = effect.substr(bar + 1, effect.find('|', bar + 1) - bar - 1);
      if (keep(label, what)) kept.insert(effect);
    }
    *effects = kept;
  }
}

// Every raised exception rewritten by `change`.
inline void ChangeExceptions(Outcome& outcome, const std::function<void(simhost::RaisedException&)>& change) {
  std::multiset<std::string> changed;
  for (const std::string& text : outcome.exceptions) {
    size_t first = text.find('|');
    size_t second = text.rfind('|');
    simhost::RaisedException raised;
    raised.className = text.substr(0, first);
    std::string message = text.substr(first + 1, second - first - 1);
    if (message != "nil") raised.message = message;
    raised.errorNumber = std::stoll(text.substr(second + 1));
    change(raised);
    changed.insert(ExceptionText(raised));
  }
  outcome.exceptions = changed;
}

// Every message goes without its string.
inline void NoStringIsBuilt(Outcome& outcome) {
  outcome.builtStrings.clear();
  ChangeExceptions(outcome, [](simhost::RaisedException& raised) { raised.message.reset(); });
}

// The baseline with `change` made to it, for a row whose consequence is a
// change of what the clean run gives.
inline std::function<Outcome(const Expectation&)> Changed(void (*change)(Outcome&, const Expectation&)) {
  return [change](const Expectation& e) {
    Outcome o = e.Baseline();
    change(o, e);
    return o;
  };
}

// Every object counts as valid: the effects are those of the clean run with
// no window closed under the calls.
inline void EveryObjectValid(Outcome& o, const Expectation& e) {
  Outcome open = e.WindowsOpen();
  o.direct = open.direct;
  o.deferred = open.deferred;
}

}  // namespace table

inline const std::vector<MissingEntryPoint>& MissingEntryPointRows() {
  using namespace table;
  static const std::vector<MissingEntryPoint> rows = {
      {"REALGetRBVersion",
       "the host counts as version 0.0: interface version 9, class extensions, no Label, "
       "TextArea or TextField methods; the rest as on any old host",
       [](const Expectation& e) { return e.Variant(EveryGroup(), 0.0); }},
      {"RegisterPluginVersion", "no interface version is registered; everything else happens",
       Changed([](Outcome& o, const Expectation&) { o.pluginVersion.reset(); })},
      {"REALBuildString", "before 2012.0 no string is built: exceptions carry no message; newer hosts do not use it",
       Changed([](Outcome& o, const Expectation& e) {
         if (e.Version() < 2012.0) NoStringIsBuilt(o);
       })},
      {"REALBuildStringWithEncoding",
       "from 2012.0 no string is built: exceptions carry no message; older hosts do "
       "not use it",
       Changed([](Outcome& o, const Expectation& e) {
         if (e.Version() >= 2012.0) NoStringIsBuilt(o);
       })},
      {"REALSetStringEncoding", "before 2012.0 the built strings carry no encoding; newer hosts do not use it",
       Changed([](Outcome& o, const Expectation& e) {
         if (e.Version() < 2012.0) {
           std::multiset<std::string> plain;
           for (const std::string& s : o.builtStrings) plain.insert(s.substr(0, s.rfind('|')) + "|none");
           o.builtStrings = plain;
         }
       })},
      {"REALLockString", "deferred texts are held without a reference, so none is given back; the texts are set",
       Changed([](Outcome& o, const Expectation&) { o.textReleases = 0; })},
      {"REALUnlockString",
       "deferred texts are referenced and never given back, so they stay alive; the message "
       "strings the host built for exceptions stay referenced",
       Changed([](Outcome& o, const Expectation&) {
         o.textReferencesKept = o.textReleases;
         o.textReleases = 0;
         o.leftHostGivenReferences += static_cast<int64_t>(o.builtStrings.size());
       })},
      {"REALLockObject", "requests hold their objects without references and give none back; all work is done",
       Changed([](Outcome& o, const Expectation&) { o.programObjectReleases = 0; })},
      {"REALUnlockObject",
       "the program's objects are referenced and never given back, so they stay alive; the "
       "exceptions and pressed buttons the host created stay referenced",
       Changed([](Outcome& o, const Expectation&) {
         o.programReferencesKept = o.programObjectReleases;
         o.programObjectReleases = 0;
         o.leftHostGivenReferences += o.exceptionObjects + o.buttons;
       })},
      {"PluginNewInstance", "no exception object, so nothing is raised; the messages are still built and released",
       Changed([](Outcome& o, const Expectation&) {
         o.exceptions.clear();
         o.exceptionObjects = 0;
       })},
      {"RuntimeRaiseException", "exceptions are made and released but never raised",
       Changed([](Outcome& o, const Expectation&) { o.exceptions.clear(); })},
      {"pluginObjectType",
       "no class test passes, so every object counts as valid: the requests for a closed "
       "window are performed too",
       Changed(EveryObjectValid)},
      {"RuntimeObjectIsa", "as without pluginObjectType: every object counts as valid", Changed(EveryObjectValid)},
      {"getControlWindow", "no control has a window, so no control is valid: only windows and dialogs are acted on",
       Changed([](Outcome& o, const Expectation& e) {
         KeepEffects(o, [&e](const std::string& label, const std::string&) { return !e.IsControl(label); });
       })},
      {"REALGetPropValueInteger",
       "no ControlCount can be read, so no window or control is valid: only dialogs are "
       "shown",
       Changed([](Outcome& o, const Expectation& e) {
         KeepEffects(o, [&e](const std::string& label, const std::string&) { return e.IsDialog(label); });
       })},
      {"REALSetPropValueInteger",
       "no bar's value, maximum or minimum is ever set, and exceptions get no "
       "ErrorNumber; the rest happens",
       Changed([](Outcome& o, const Expectation&) {
         KeepEffects(o, [](const std::string&, const std::string& what) { return !IsIntegerSet(what); });
         ChangeExceptions(o, [](simhost::RaisedException& r) { r.errorNumber = -1; });
       })},
      {"REALSetPropValueBoolean", "no control is ever enabled, disabled, shown or hidden; the rest happens",
       Changed([](Outcome& o, const Expectation&) {
         KeepEffects(o, [](const std::string&, const std::string& what) { return !IsBooleanSet(what); });
       })},
      {"REALSetPropValueString", "no text is ever set, and exceptions get no message; the rest happens",
       Changed([](Outcome& o, const Expectation&) {
         KeepEffects(o, [](const std::string&, const std::string& what) { return !IsTextSet(what); });
         ChangeExceptions(o, [](simhost::RaisedException& r) { r.message.reset(); });
       })},
      {"REALLoadObjectMethod",
       "no method is found: nothing is refreshed or invalidated and no dialog is shown; "
       "the properties are set",
       Changed([](Outcome& o, const Expectation&) {
         KeepEffects(o, [](const std::string&, const std::string& what) {
           return IsIntegerSet(what) || IsBooleanSet(what) || IsTextSet(what);
         });
         o.buttons = 0;
       })},
      {"PluginRegisterBackgroundTask",
       "nothing can be deferred: every worker call raises RuntimeException and "
       "gives back what it took; the main-thread calls act",
       Changed([](Outcome& o, const Expectation&) {
         o.deferred.clear();
         const std::string encoding = BuiltEncoding(o);
         for (size_t i = 0; i < o.deferredCalls.size(); ++i) {
           o.exceptions.insert(std::string("RuntimeException|") + kNoBackgroundTasks + "|0");
           o.builtStrings.insert(kNoBackgroundTasks + encoding);
           ++o.exceptionObjects;
         }
         o.buttons -= static_cast<int64_t>(o.deferredCalls.count(kGlobals));  // the deferred dialogs
         // A call that merged took no reference; refused, it takes one on its
         // target and gives it back.
         o.programObjectReleases += o.callsMerged;
       })},
      {"PluginUnregisterBackgroundTask",
       "every deferred call is performed once, but each task stays registered and "
       "keeps its job (a finished job is armed again for a later request)",
       [](const Expectation& e) { return e.Baseline(); }, true},
      {"PluginRegisterClassExtension",
       "on a class-extension host only the global methods (the dialogs, the merging "
       "switch and the counts) are registered; module hosts do not use it",
       [](const Expectation& e) {
         if (ModuleHost(e.Version())) return e.Baseline();
         Outcome o = e.Variant({kGlobals}, e.Version());
         o.registeredGroups = {kGlobals};
         return o;
       }},
      {"PluginRegisterModule",
       "on a module host no module is built, nothing is registered and the program reaches "
       "no method; other hosts do not use it",
       [](const Expectation& e) {
         if (!ModuleHost(e.Version())) return e.Baseline();
         Outcome o = e.Variant({}, e.Version());
         o.registeredGroups.clear();
         return o;
       }},
      {"PluginRegisterMethod",
       "on a class-extension host the global methods (the dialogs, the merging switch and "
       "the counts) are not registered, so nothing merges; module hosts do not use it",
       [](const Expectation& e) {
         if (ModuleHost(e.Version())) return e.Baseline();
         std::set<std::string> groups = EveryGroup();
         groups.erase(kGlobals);
         Outcome o = e.Variant(groups, e.Version());
         o.registeredGroups.erase(kGlobals);
         return o;
       }},
  };
  return rows;
}

inline const MissingEntryPoint* MissingEntryPointRow(const std::string& name) {
  for (const MissingEntryPoint& row : MissingEntryPointRows()) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

}  // namespace fault_sweep
