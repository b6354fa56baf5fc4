// Every host entry point missing in turn, through one whole scenario:
// start-up and registration, every method of the catalogue called from the
// main thread and again from a worker, a nil call on each, a window closed
// while requests for it are pending, and the main thread pumping until no
// task is left; all of it with merging off and again with merging on.
// Whatever is missing, the plug-in neither crashes nor hangs,
// leaves no reference it took and no run-time block behind, and touches no
// user-interface object off the main thread; and what the host does see is
// what the missing entry point's default makes of the full scenario, as each
// row of the table says.
#include <cmath>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/host_fixture.h"
#include "support/module_blocks.h"
#include "support/operation_rows.h"

using simhost::Argument;

namespace {

// ---- the scenario

// Which registration makes a call reachable: a class extension or its
// generated module, or the global methods.
const std::set<std::string> kEveryGroup = [] {
  std::vector<std::string> groups = RegistrationGroups();
  return std::set<std::string>(groups.begin(), groups.end());
}();

// A call of the scenario: a row of the operation table on an object of its
// first class (a label of the scene), or on a nil target of that class.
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

// Every row of the operation table once, and a nil call.
std::vector<ScenarioCall> Calls() {
  std::vector<ScenarioCall> calls;
  for (const OperationRow& row : OperationRows()) calls.push_back({&row, row.classes.front()});
  calls.push_back({&RowNamed("ProgressbarSetValue"), nullptr});
  return calls;
}

// Made from the worker just before their window closes.
std::vector<ScenarioCall> CallsForTheClosingWindow() {
  return {{&RowNamed("ProgressbarSetValue"), "closing bar"}, {&RowNamed("WindowRefreshByDefault"), "closing window"}};
}

// What they do when they are performed all the same.
std::vector<std::string> ClosingWindowEffects() {
  std::vector<std::string> effects;
  for (const ScenarioCall& call : CallsForTheClosingWindow()) {
    effects.push_back(std::string(call.target) + "|" + call.row->effect + "|" + call.row->value);
  }
  return effects;
}

constexpr const char* kNoBackgroundTasks =
    "Cannot defer the call to the main thread: the host does not run background tasks.";

// Whether an effect is a property set of this type ("set integer"), as a row
// of the table makes it; everything else is a method call.
bool IsSetOf(const std::string& what, const std::string& kind) {
  for (const OperationRow& row : OperationRows()) {
    if (what == row.effect && RequestKindOf(row) == kind) return true;
  }
  return false;
}
bool IsIntegerSet(const std::string& what) { return IsSetOf(what, "set integer"); }
bool IsBooleanSet(const std::string& what) { return IsSetOf(what, "set boolean"); }
bool IsTextSet(const std::string& what) { return IsSetOf(what, "set text"); }

// What the host saw, in forms that compare as wholes.
struct Outcome {
  std::set<std::string> registeredGroups;
  std::optional<int32_t> pluginVersion;
  std::multiset<std::string> direct;         // effects of the main-thread calls: "label|what|value"
  std::multiset<std::string> deferred;       // effects while the main thread pumped
  std::multiset<std::string> exceptions;     // "class|message|ErrorNumber", message "nil" when null
  std::multiset<std::string> deferredCalls;  // groups of the worker calls made on a registered method
  std::multiset<std::string> builtStrings;   // "bytes|encoding" of the strings the plug-in built
  int64_t programObjectReleases = 0;         // releases of the program's own objects
  int64_t textReleases = 0;                  // releases of the program's text
  int64_t programReferencesKept = 0;         // on the program's objects, taken and never given back
  int64_t textReferencesKept = 0;            // on the program's text, taken and never given back
  int64_t exceptionObjects = 0;              // exception objects the host created for the plug-in
  int64_t buttons = 0;                       // pressed-button objects the dialogs returned
  int64_t leftHostGivenReferences = 0;       // of exceptions, buttons and built strings, never released
  size_t tasksLeft = 0;
  int64_t liveRunTimeBlocks = 0;
  // Tasks the plug-in registered (one per deferred call unmerged, fewer
  // merged) and the calls that merged: not compared, the rows derive what
  // they need from them.
  int64_t tasksRegistered = 0;
  int64_t callsMerged = 0;
};

std::string ExceptionText(const simhost::RaisedException& raised) {
  return raised.className + "|" + raised.message.value_or("nil") + "|" + std::to_string(raised.errorNumber);
}

class Scenario {
 public:
  explicit Scenario(simhost::Host& host) : host_(host) {}

  // Runs the whole scenario, making only the calls of `groups`, with
  // merging on if asked and the switch is registered.
  Outcome Run(const std::set<std::string>& groups, bool merging) {
    Outcome outcome;
    host_.OnRegisterTask([&outcome](simhost::TaskCallback, void*) { ++outcome.tasksRegistered; });
    host_.Load();
    // The switch is one of the global methods.
    if (merging && groups.count(kGlobals) != 0) host_.CallGlobal("SetMergingThreadSafeKZR", {Argument::Boolean(1)});
    outcome.pluginVersion = host_.RegisteredPluginVersion();
    for (const simhost::Registration& registration : host_.Registered().all) {
      outcome.registeredGroups.insert(GroupOfRegistration(registration.name));
    }
    MakeObjects();

    for (const ScenarioCall& call : Calls()) {
      if (groups.count(GroupOf(*call.row)) != 0) Make(call, outcome);
    }
    outcome.direct = EffectsSince(0);
    size_t directEffects = host_.Effects().size();

    std::thread worker([&] {
      for (const ScenarioCall& call : Calls()) {
        if (groups.count(GroupOf(*call.row)) != 0) Make(call, outcome, true);
      }
      for (const ScenarioCall& call : CallsForTheClosingWindow()) {
        if (groups.count(GroupOf(*call.row)) != 0) Make(call, outcome, true);
      }
    });
    worker.join();
    host_.CloseWindow(Object("closing window"));
    // A host that cannot remove tasks keeps calling them: bounded, not idle.
    host_.PumpUntilIdle(50);
    outcome.deferred = EffectsSince(directEffects);

    Tally(outcome);
    return outcome;
  }

 private:
  // One object of each class the table calls on first, in one window,
  // labelled by its class; and a window about to close, with a control of
  // its own.
  void MakeObjects() {
    simhost::Object* window = host_.NewWindow("Window");
    objects_ = {window};
    std::set<std::string> made = {"Window"};
    for (const OperationRow& row : OperationRows()) {
      const char* className = row.classes.front();
      if (!made.insert(className).second) continue;
      objects_.push_back(IsDialog(row) ? host_.NewDialog(className) : host_.NewControl(className, window, className));
    }
    simhost::Object* closing = host_.NewWindow("closing window");
    objects_.push_back(closing);
    objects_.push_back(host_.NewControl("Progressbar", closing, "closing bar"));
    // The program keeps a variable on each of them, and on its text, for
    // the whole scenario: the tally reads them at the end.
    for (simhost::Object* object : objects_) {
      if (object->window != nullptr) host_.Hold(object);
    }
    text_ = host_.NewString(kRowText);
    host_.Hold(text_);
  }

  simhost::Object* Object(const char* label) const {
    for (simhost::Object* object : objects_) {
      if (object->label == label) return object;
    }
    throw std::invalid_argument(std::string("no object ") + label);
  }

  void Make(const ScenarioCall& call, Outcome& outcome, bool onWorker = false) {
    const OperationRow& row = *call.row;
    std::vector<Argument> arguments = HostArguments(row, text_, Object("Window"));
    bool found = call.target == nullptr ? host_.CallAs(row.classes.front(), nullptr, row.method, arguments)
                                        : host_.Call(Object(call.target), row.method, arguments);
    if (found && onWorker && call.target != nullptr) outcome.deferredCalls.insert(GroupOf(row));
    // Each thread's outcome is written by that thread alone, one call at a
    // time; the worker is joined before the main thread reads.
    if (std::optional<simhost::RaisedException> raised = host_.TakePendingException()) {
      outcome.exceptions.insert(ExceptionText(*raised));
    }
  }

  std::multiset<std::string> EffectsSince(size_t first) const {
    std::multiset<std::string> effects;
    std::vector<simhost::Effect> all = host_.Effects();
    for (size_t i = first; i < all.size(); ++i) {
      effects.insert(all[i].targetLabel + "|" + all[i].what + "|" + all[i].value);
    }
    return effects;
  }

  void Tally(Outcome& outcome) const {
    for (simhost::Object* object : objects_) outcome.programObjectReleases += object->releases;
    outcome.textReleases = text_->releases;
    for (simhost::Object* object : objects_) outcome.programReferencesKept += object->libraryReferences;
    outcome.textReferencesKept = text_->libraryReferences;
    auto countBuilt = [&](const std::string& bytes, const std::optional<uint32_t>& encoding) {
      outcome.builtStrings.insert(bytes + "|" + (encoding ? std::to_string(*encoding) : std::string("none")));
    };
    auto countHandedOut = [&](const std::string& className) {
      if (className == "MessageDialogButton") {
        ++outcome.buttons;
      } else {
        ++outcome.exceptionObjects;
      }
    };
    // Those the plug-in released are freed; the host remembers them.
    for (const simhost::StringRecord& string : host_.StringRecords()) {
      if (!string.builtByPlugin) continue;
      countBuilt(string.bytes, string.encoding);
      outcome.leftHostGivenReferences += string.libraryReferences;
    }
    for (const simhost::FreedObject& object : host_.FreedObjects()) {
      if (object.createdForPlugin) countHandedOut(object.className);
    }
    for (const simhost::Object* object : host_.Objects()) {
      if (!object->createdForPlugin) continue;
      countHandedOut(object->cls->name);
      outcome.leftHostGivenReferences += object->libraryReferences;
    }
    outcome.tasksLeft = host_.TaskCount();
    outcome.callsMerged = host_.CallGlobal("CallsMergedThreadSafeKZR").value_or(0);
    std::optional<simhost::LibraryBlocks> blocks = host_.LibraryBlockFigures();
    EXPECT_TRUE(blocks.has_value());
    if (!blocks) return;
    outcome.liveRunTimeBlocks = blocks->liveRunTime;
    // Registration blocks live for the process, in the host's hands.
    std::set<const void*> received = AddressesOfModules(host_.Registered());
    for (const simhost::LibraryBlock& block : blocks->registration) {
      EXPECT_EQ(received.count(block.address), 1u) << "a registration block the host never received";
    }
  }

  simhost::Host& host_;

 private:
  std::vector<simhost::Object*> objects_;
  simhost::String* text_ = nullptr;
};

// ---- what each missing entry point leads to

// Only the effects that `keep` accepts, from either phase.
void KeepEffects(Outcome& outcome, const std::function<bool(const std::string& label, const std::string& what)>& keep) {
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
void ChangeExceptions(Outcome& outcome, const std::function<void(simhost::RaisedException&)>& change) {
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

bool IsControl(const std::string& label) {
  return label != "Window" && label != "closing window" && label != "MessageDialog";
}

struct Expectation {
  // The full scenario with nothing missing, on this host.
  const Outcome& baseline;
  double version;
  // Runs the full scenario with nothing missing, making only the calls of
  // these groups, on a host of the given version (merging as the case says).
  std::function<Outcome(const std::set<std::string>& groups, double version)> scenario;
};

bool ModuleHost(double version) { return version >= 2013.0 && version < 3000.0; }

// Every message goes without its string.
void NoStringIsBuilt(Outcome& outcome) {
  outcome.builtStrings.clear();
  ChangeExceptions(outcome, [](simhost::RaisedException& raised) { raised.message.reset(); });
}

// The baseline with `change` made to it, for a row whose consequence is a
// change of what the full scenario gives.
std::function<Outcome(const Expectation&)> Changed(void (*change)(Outcome&, double version)) {
  return [change](const Expectation& e) {
    Outcome o = e.baseline;
    change(o, e.version);
    return o;
  };
}

struct MissingEntryPoint {
  const char* name;
  const char* consequence;
  // Turns the baseline into what the host sees without the entry point.
  std::function<Outcome(const Expectation&)> expected;
};

void PrintTo(const MissingEntryPoint& row, std::ostream* out) { *out << row.name; }

const std::vector<MissingEntryPoint>& Rows() {
  static const std::vector<MissingEntryPoint> rows = {
      {"REALGetRBVersion",
       "the host counts as version 0.0: interface version 9, class extensions, no Label, "
       "TextArea or TextField methods; the rest as on any old host",
       [](const Expectation& e) { return e.scenario(kEveryGroup, 0.0); }},
      {"RegisterPluginVersion", "no interface version is registered; everything else happens",
       Changed([](Outcome& o, double) { o.pluginVersion.reset(); })},
      {"REALBuildString", "before 2012.0 no string is built: exceptions carry no message; newer hosts do not use it",
       Changed([](Outcome& o, double version) {
         if (version < 2012.0) NoStringIsBuilt(o);
       })},
      {"REALBuildStringWithEncoding",
       "from 2012.0 no string is built: exceptions carry no message; older hosts do "
       "not use it",
       Changed([](Outcome& o, double version) {
         if (version >= 2012.0) NoStringIsBuilt(o);
       })},
      {"REALSetStringEncoding", "before 2012.0 the built strings carry no encoding; newer hosts do not use it",
       Changed([](Outcome& o, double version) {
         if (version < 2012.0) {
           std::multiset<std::string> plain;
           for (const std::string& s : o.builtStrings) plain.insert(s.substr(0, s.rfind('|')) + "|none");
           o.builtStrings = plain;
         }
       })},
      {"REALLockString", "deferred texts are held without a reference, so none is given back; the texts are set",
       Changed([](Outcome& o, double) { o.textReleases = 0; })},
      {"REALUnlockString",
       "deferred texts are referenced and never given back, so they stay alive; the message "
       "strings the host built for exceptions stay referenced",
       Changed([](Outcome& o, double) {
         o.textReferencesKept = o.textReleases;
         o.textReleases = 0;
         o.leftHostGivenReferences += static_cast<int64_t>(o.builtStrings.size());
       })},
      {"REALLockObject", "requests hold their objects without references and give none back; all work is done",
       Changed([](Outcome& o, double) { o.programObjectReleases = 0; })},
      {"REALUnlockObject",
       "the program's objects are referenced and never given back, so they stay alive; the "
       "exceptions and pressed buttons the host created stay referenced",
       Changed([](Outcome& o, double) {
         o.programReferencesKept = o.programObjectReleases;
         o.programObjectReleases = 0;
         o.leftHostGivenReferences += o.exceptionObjects + o.buttons;
       })},
      {"PluginNewInstance", "no exception object, so nothing is raised; the messages are still built and released",
       Changed([](Outcome& o, double) {
         o.exceptions.clear();
         o.exceptionObjects = 0;
       })},
      {"RuntimeRaiseException", "exceptions are made and released but never raised",
       Changed([](Outcome& o, double) { o.exceptions.clear(); })},
      {"pluginObjectType",
       "no class test passes, so every object counts as valid: the requests for the closed "
       "window are performed too",
       Changed([](Outcome& o, double) {
         for (const std::string& effect : ClosingWindowEffects()) o.deferred.insert(effect);
       })},
      {"RuntimeObjectIsa", "as without pluginObjectType: every object counts as valid", Changed([](Outcome& o, double) {
         for (const std::string& effect : ClosingWindowEffects()) o.deferred.insert(effect);
       })},
      {"getControlWindow", "no control has a window, so no control is valid: only windows and dialogs are acted on",
       Changed([](Outcome& o, double) {
         KeepEffects(o, [](const std::string& label, const std::string&) { return !IsControl(label); });
       })},
      {"REALGetPropValueInteger",
       "no ControlCount can be read, so no window or control is valid: only dialogs are "
       "shown",
       Changed([](Outcome& o, double) {
         KeepEffects(o, [](const std::string& label, const std::string&) { return label == "MessageDialog"; });
       })},
      {"REALSetPropValueInteger",
       "no bar's value, maximum or minimum is ever set, and exceptions get no "
       "ErrorNumber; the rest happens",
       Changed([](Outcome& o, double) {
         KeepEffects(o, [](const std::string&, const std::string& what) { return !IsIntegerSet(what); });
         ChangeExceptions(o, [](simhost::RaisedException& r) { r.errorNumber = -1; });
       })},
      {"REALSetPropValueBoolean", "no control is ever enabled, disabled, shown or hidden; the rest happens",
       Changed([](Outcome& o, double) {
         KeepEffects(o, [](const std::string&, const std::string& what) { return !IsBooleanSet(what); });
       })},
      {"REALSetPropValueString", "no text is ever set, and exceptions get no message; the rest happens",
       [](const Expectation& e) {
         Outcome o = e.baseline;
         KeepEffects(o, [](const std::string&, const std::string& what) { return !IsTextSet(what); });
         ChangeExceptions(o, [](simhost::RaisedException& r) { r.message.reset(); });
         return o;
       }},
      {"REALLoadObjectMethod",
       "no method is found: nothing is refreshed or invalidated and no dialog is shown; "
       "the properties are set",
       Changed([](Outcome& o, double) {
         KeepEffects(o, [](const std::string&, const std::string& what) {
           return IsIntegerSet(what) || IsBooleanSet(what) || IsTextSet(what);
         });
         o.buttons = 0;
       })},
      {"PluginRegisterBackgroundTask",
       "nothing can be deferred: every worker call raises RuntimeException and "
       "gives back what it took; the main-thread calls act",
       [](const Expectation& e) {
         Outcome o = e.baseline;
         o.deferred.clear();
         const std::string nilMessage = *o.builtStrings.begin();
         const std::string encoding = nilMessage.substr(nilMessage.rfind('|'));
         for (size_t i = 0; i < o.deferredCalls.size(); ++i) {
           o.exceptions.insert(std::string("RuntimeException|") + kNoBackgroundTasks + "|0");
           o.builtStrings.insert(kNoBackgroundTasks + encoding);
           ++o.exceptionObjects;
         }
         o.buttons -= static_cast<int64_t>(o.deferredCalls.count(kGlobals));  // the deferred dialogs
         // A call that merged took no reference; refused, it takes one on its
         // target and gives it back.
         o.programObjectReleases += o.callsMerged;
         return o;
       }},
      {"PluginUnregisterBackgroundTask",
       "every deferred call is performed once, but each task stays registered and "
       "keeps its job",
       Changed([](Outcome& o, double) {
         o.tasksLeft = static_cast<size_t>(o.tasksRegistered);
         o.liveRunTimeBlocks = o.tasksRegistered;
       })},
      {"PluginRegisterClassExtension",
       "on a class-extension host only the global methods (the dialogs, the merging "
       "switch and the counts) are registered; module hosts do not use it",
       [](const Expectation& e) {
         if (ModuleHost(e.version)) return e.baseline;
         Outcome o = e.scenario({kGlobals}, e.version);
         o.registeredGroups = {kGlobals};
         return o;
       }},
      {"PluginRegisterModule",
       "on a module host no module is built, nothing is registered and the program reaches "
       "no method; other hosts do not use it",
       [](const Expectation& e) {
         if (!ModuleHost(e.version)) return e.baseline;
         Outcome o = e.scenario({}, e.version);
         o.registeredGroups.clear();
         return o;
       }},
      {"PluginRegisterMethod",
       "on a class-extension host the global methods (the dialogs, the merging switch and "
       "the counts) are not registered, so nothing merges; module hosts do not use it",
       [](const Expectation& e) {
         if (ModuleHost(e.version)) return e.baseline;
         std::set<std::string> groups = kEveryGroup;
         groups.erase(kGlobals);
         Outcome o = e.scenario(groups, e.version);
         o.registeredGroups.erase(kGlobals);
         return o;
       }},
  };
  return rows;
}

// Runs the scenario in a host of its own and checks what must hold whatever
// is missing.
Outcome RunScenario(double version, const char* missing, const std::set<std::string>& groups, bool merging) {
  simhost::Host host(version);
  host.UsePluginBuild(simhost::PluginBuild::kLedger);
  if (missing != nullptr) host.RemoveEntryPoint(missing);
  Scenario scenario(host);
  Outcome outcome = scenario.Run(groups, merging);
  EXPECT_TRUE(host.OffMainThreadTouches().empty()) << host.OffMainThreadTouches().front();
  // References kept are part of the outcome; handles the host never gave
  // out, or had freed, are never right.
  for (const std::string& problem : host.ReferenceProblems()) {
    if (problem.find("references held by the plug-in") == std::string::npos) ADD_FAILURE() << problem;
  }

  return outcome;
}

void ExpectSameOutcome(const Outcome& got, const Outcome& expected) {
  EXPECT_EQ(got.registeredGroups, expected.registeredGroups);
  EXPECT_EQ(got.pluginVersion, expected.pluginVersion);
  EXPECT_EQ(got.direct, expected.direct) << "effects of the main-thread calls";
  EXPECT_EQ(got.deferred, expected.deferred) << "effects of the deferred calls";
  EXPECT_EQ(got.exceptions, expected.exceptions);
  EXPECT_EQ(got.deferredCalls, expected.deferredCalls);
  EXPECT_EQ(got.builtStrings, expected.builtStrings);
  EXPECT_EQ(got.programObjectReleases, expected.programObjectReleases);
  EXPECT_EQ(got.textReleases, expected.textReleases);
  EXPECT_EQ(got.programReferencesKept, expected.programReferencesKept) << "references kept on the program's objects";
  EXPECT_EQ(got.textReferencesKept, expected.textReferencesKept) << "references kept on the program's text";
  EXPECT_EQ(got.exceptionObjects, expected.exceptionObjects);
  EXPECT_EQ(got.buttons, expected.buttons);
  EXPECT_EQ(got.leftHostGivenReferences, expected.leftHostGivenReferences);
  EXPECT_EQ(got.tasksLeft, expected.tasksLeft);
  EXPECT_EQ(got.liveRunTimeBlocks, expected.liveRunTimeBlocks) << "run-time blocks left";
}

// A module host and a class-extension host old enough to build its strings
// in two steps.
const double kHosts[] = {2019.0, 2011.5};

class MissingEntryPointSweep : public ::testing::TestWithParam<std::tuple<MissingEntryPoint, double, bool>> {};

TEST_P(MissingEntryPointSweep, TheWholeScenarioRunsAsTheDefaultSays) {
  const MissingEntryPoint& row = std::get<0>(GetParam());
  double version = std::get<1>(GetParam());
  bool merging = std::get<2>(GetParam());
  Outcome baseline = RunScenario(version, nullptr, kEveryGroup, merging);
  Expectation expectation{baseline, version, [merging](const std::set<std::string>& groups, double v) {
                            return RunScenario(v, nullptr, groups, merging);
                          }};
  Outcome expected = row.expected(expectation);
  Outcome got = RunScenario(version, row.name, kEveryGroup, merging);
  ExpectSameOutcome(got, expected);
}

INSTANTIATE_TEST_SUITE_P(EveryEntryPoint, MissingEntryPointSweep,
                         ::testing::Combine(::testing::ValuesIn(Rows()), ::testing::ValuesIn(kHosts),
                                            ::testing::Bool()),
                         [](const auto& test) {
                           return std::string(std::get<0>(test.param).name) +
                                  (ModuleHost(std::get<1>(test.param)) ? "_ModuleHost" : "_ClassExtensionHost") +
                                  (std::get<2>(test.param) ? "_Merging" : "");
                         });

// The table covers every entry point the plug-in may ask the host for.
TEST(MissingEntryPointSweepTable, NamesEveryEntryPointTheHostOffers) {
  std::set<std::string> rows;
  for (const MissingEntryPoint& row : Rows()) rows.insert(row.name);
  const std::vector<std::string>& offered = simhost::Host::EntryPointNames();
  EXPECT_EQ(rows, std::set<std::string>(offered.begin(), offered.end()));
  EXPECT_EQ(rows.size(), 24u);
}

// The baseline itself: the scenario does what the table's consequences
// start from.
TEST(MissingEntryPointSweepBaseline, EveryCallActsOnceAndTheClosedWindowsRequestsAreDropped) {
  for (double version : kHosts) {
    Outcome baseline = RunScenario(version, nullptr, kEveryGroup, false);
    EXPECT_EQ(baseline.registeredGroups, kEveryGroup);
    const size_t rows = OperationRows().size();
    EXPECT_EQ(baseline.direct.size(), rows);
    EXPECT_EQ(baseline.deferred.size(), rows);
    for (const std::string& effect : ClosingWindowEffects()) EXPECT_EQ(baseline.deferred.count(effect), 0u);
    EXPECT_EQ(baseline.deferredCalls.size(), rows + CallsForTheClosingWindow().size());
    EXPECT_EQ(baseline.exceptions, (std::multiset<std::string>{"NilObjectException|control is nil|0",
                                                               "NilObjectException|control is nil|0"}));
    // Each dialog row shows its dialog once directly and once deferred.
    EXPECT_EQ(baseline.buttons, 2 * static_cast<int64_t>(baseline.deferredCalls.count(kGlobals)));
    EXPECT_EQ(baseline.exceptionObjects, 2);
    EXPECT_EQ(baseline.leftHostGivenReferences, 0);
    EXPECT_EQ(baseline.tasksLeft, 0u);
    EXPECT_EQ(baseline.liveRunTimeBlocks, 0);
    EXPECT_EQ(baseline.tasksRegistered, static_cast<int64_t>(baseline.deferredCalls.size()));
  }
}

// With merging on the state changes that wait together share one task, and
// calls of the same operation on the same target join: fewer effects.
TEST(MissingEntryPointSweepBaseline, WithMergingTheStateChangesShareTasks) {
  for (double version : kHosts) {
    Outcome unmerged = RunScenario(version, nullptr, kEveryGroup, false);
    Outcome merged = RunScenario(version, nullptr, kEveryGroup, true);
    EXPECT_EQ(merged.direct, unmerged.direct);
    EXPECT_LT(merged.deferred.size(), unmerged.deferred.size());
    EXPECT_LT(merged.tasksRegistered, unmerged.tasksRegistered);
    EXPECT_EQ(merged.deferredCalls, unmerged.deferredCalls);
    EXPECT_EQ(merged.tasksLeft, 0u);
    EXPECT_EQ(merged.liveRunTimeBlocks, 0);
  }
}

}  // namespace
