// Merging deferred requests: with the switch on, a state change a worker asks
// for while an earlier one of the same operation on the same target is still
// waiting joins it instead of queueing anew. What the host sees once the
// queue has drained is what per-call delivery would have left (every
// property's last value, every repaint after the change it followed, every
// dialog in order), only without the intermediate values and the redundant
// repaints; with the switch off every call is delivered as queued.
#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "simhost/entry_points.h"
#include "simhost/trace_capture.h"
#include "support/host_fixture.h"
#include "support/host_methods.h"
#include "support/merging_switch_and_counts.h"
#include "support/operation_rows.h"

namespace {

using simhost::Argument;

// ---- a call sequence, by the operation rows

// A text argument: the program passes a fresh temporary "text N" for each
// call and drops it when the call returns.
RowArgument TextNumber(int64_t n) { return {RowArgument::Kind::kText, n}; }

std::string TextOf(int64_t n) { return "text " + std::to_string(n); }

const OperationRow& RowNamed(const std::string& name) {
  for (const OperationRow& row : OperationRows()) {
    if (row.name == name) return row;
  }
  ADD_FAILURE() << "no operation row " << name;
  return OperationRows().front();
}

// One call a worker makes: an operation row, the object it is made on (by
// its label in the scene) and its arguments, all given.
struct Step {
  const char* row;
  const char* target;
  std::vector<RowArgument> arguments;
};

// The effect the host records for the step, as "target: what value"; a
// parent window as its host id.
std::string EffectOf(const Step& step, const simhost::Object* parent = nullptr) {
  const OperationRow& row = RowNamed(step.row);
  std::string value;
  for (const RowArgument& argument : step.arguments) {
    std::string one;
    switch (argument.kind) {
      case RowArgument::Kind::kInteger:
        one = std::to_string(argument.value);
        break;
      case RowArgument::Kind::kBoolean:
        // A property set receives 0 or 1, a method the byte itself.
        one = std::to_string(IsPropertyRow(row) ? (argument.value != 0 ? 1 : 0) : argument.value);
        break;
      case RowArgument::Kind::kText:
        one = "\"" + TextOf(argument.value) + "\"";
        break;
      case RowArgument::Kind::kParentWindow:
        if (parent == nullptr) ADD_FAILURE() << "a parent window without the scene's window";
        one = parent != nullptr ? "#" + std::to_string(parent->id) : "";
        break;
    }
    value += (value.empty() ? "" : ", ") + one;
  }
  return std::string(step.target) + ": " + row.effect + (value.empty() ? "" : " " + value);
}

std::string EffectOf(const simhost::Effect& effect) {
  return effect.targetLabel + ": " + effect.what + (effect.value.empty() ? "" : " " + effect.value);
}

// The objects of every sequence: one window and its controls, a dialog.
class SequenceScene {
 public:
  explicit SequenceScene(simhost::Host& host) : host_(host) {
    simhost::Object* window = host.NewWindow("window");
    objects_["window"] = window;
    for (const char* name : {"bar", "bar2"}) objects_[name] = host.NewControl("Progressbar", window, name);
    objects_["label"] = host.NewControl("Label", window, "label");
    objects_["field"] = host.NewControl("TextField", window, "field");
    objects_["list"] = host.NewControl("Listbox", window, "list");
    objects_["dialog"] = host.NewDialog("dialog");
    // A control of every other class a row is called on, by its class name.
    for (const OperationRow& row : OperationRows()) {
      for (const char* className : row.classes) {
        if (objects_.count(className) == 0 && std::string(LabelOfClass(className)) == className) {
          objects_[className] = host.NewControl(className, window, className);
        }
      }
    }
  }

  // The label of the scene's object of a class: a fixed one, or the class's
  // own name (the row's text, which lives for the run).
  static const char* LabelOfClass(const char* className) {
    static const std::map<std::string, const char*> kLabels = {{"Progressbar", "bar"}, {"Label", "label"},
                                                               {"TextField", "field"}, {"Listbox", "list"},
                                                               {"Window", "window"},   {"MessageDialog", "dialog"}};
    auto label = kLabels.find(className);
    return label != kLabels.end() ? label->second : className;
  }

  simhost::Object* Object(const std::string& label) const { return objects_.at(label); }

  // Makes the call as a host program does, on the calling thread.
  void Call(const Step& step) {
    const OperationRow& row = RowNamed(step.row);
    std::vector<Argument> arguments;
    for (const RowArgument& argument : step.arguments) {
      switch (argument.kind) {
        case RowArgument::Kind::kInteger:
          arguments.push_back(Argument::Integer(argument.value));
          break;
        case RowArgument::Kind::kBoolean:
          arguments.push_back(Argument::Boolean(static_cast<uint8_t>(argument.value)));
          break;
        case RowArgument::Kind::kText:
          arguments.push_back(Argument::Text(host_.NewString(TextOf(argument.value))));
          break;
        case RowArgument::Kind::kParentWindow:
          arguments.push_back(Argument::Obj(Object("window")));
          break;
      }
    }
    EXPECT_TRUE(host_.Call(Object(step.target), row.method, arguments)) << step.row;
  }

 private:
  simhost::Host& host_;
  std::map<std::string, simhost::Object*> objects_;
};

// A sequence of calls made on one worker, and what the host must have seen
// once the queue has drained with merging on, written as the calls that
// would have that effect.
struct Sequence {
  std::string name;
  std::vector<Step> calls;
  std::vector<Step> merged;
};

void PrintTo(const Sequence& sequence, std::ostream* out) { *out << sequence.name; }

std::vector<std::string> EffectsOf(const std::vector<Step>& steps, const simhost::Object* parent) {
  std::vector<std::string> effects;
  for (const Step& step : steps) effects.push_back(EffectOf(step, parent));
  return effects;
}

// clang-format off
const std::vector<Sequence>& Sequences() {
  static const std::vector<Sequence> sequences = {
      {"RepeatedSetsOfOneProperty",
       {{"ProgressbarSetValue", "bar", {Int(1)}}, {"ProgressbarSetValue", "bar", {Int(2)}},
        {"ProgressbarSetValue", "bar", {Int(3)}}},
       {{"ProgressbarSetValue", "bar", {Int(3)}}}},
      {"RepeatedBooleanSets",
       {{"RectControlSetEnabled", "label", {Bool(0)}}, {"RectControlSetVisible", "label", {Bool(0)}},
        {"RectControlSetEnabled", "label", {Bool(1)}}, {"RectControlSetVisible", "label", {Bool(1)}}},
       {{"RectControlSetEnabled", "label", {Bool(1)}}, {"RectControlSetVisible", "label", {Bool(1)}}}},
      // The merged request moves to its latest call: Maximum 10 before Value 8.
      {"InterleavedPropertiesOfOneTarget",
       {{"ProgressbarSetValue", "bar", {Int(5)}}, {"ProgressbarSetMaximum", "bar", {Int(10)}},
        {"ProgressbarSetValue", "bar", {Int(8)}}},
       {{"ProgressbarSetMaximum", "bar", {Int(10)}}, {"ProgressbarSetValue", "bar", {Int(8)}}}},
      {"ThreePropertiesOfOneTarget",
       {{"ProgressbarSetValue", "bar", {Int(5)}}, {"ProgressbarSetMinimum", "bar", {Int(1)}},
        {"ProgressbarSetMaximum", "bar", {Int(10)}}, {"ProgressbarSetMinimum", "bar", {Int(2)}}},
       {{"ProgressbarSetValue", "bar", {Int(5)}}, {"ProgressbarSetMaximum", "bar", {Int(10)}},
        {"ProgressbarSetMinimum", "bar", {Int(2)}}}},
      {"TwoTargetsInterleaved",
       {{"ProgressbarSetValue", "bar", {Int(1)}}, {"ProgressbarSetValue", "bar2", {Int(1)}},
        {"ProgressbarSetValue", "bar", {Int(2)}}},
       {{"ProgressbarSetValue", "bar2", {Int(1)}}, {"ProgressbarSetValue", "bar", {Int(2)}}}},
      {"TwoTargetsBothRepeated",
       {{"ProgressbarSetValue", "bar", {Int(1)}}, {"ProgressbarSetValue", "bar2", {Int(10)}},
        {"ProgressbarSetValue", "bar", {Int(2)}}, {"ProgressbarSetValue", "bar2", {Int(20)}}},
       {{"ProgressbarSetValue", "bar", {Int(2)}}, {"ProgressbarSetValue", "bar2", {Int(20)}}}},
      {"TextAndValueOfTwoControlsInterleaved",
       {{"LabelSetText", "label", {TextNumber(1)}}, {"ProgressbarSetValue", "bar", {Int(1)}},
        {"LabelSetText", "label", {TextNumber(2)}}, {"ProgressbarSetValue", "bar", {Int(2)}}},
       {{"LabelSetText", "label", {TextNumber(2)}}, {"ProgressbarSetValue", "bar", {Int(2)}}}},
      // A repaint that followed a change stays after it; the change made
      // again moves after the repaint.
      {"RepaintAfterChangeThenChangeAgain",
       {{"ProgressbarSetValue", "bar", {Int(1)}}, {"RectControlRefresh", "bar", {Bool(0)}},
        {"ProgressbarSetValue", "bar", {Int(2)}}},
       {{"RectControlRefresh", "bar", {Bool(0)}}, {"ProgressbarSetValue", "bar", {Int(2)}}}},
      {"RepaintAfterEveryChange",
       {{"ProgressbarSetValue", "bar", {Int(1)}}, {"RectControlRefresh", "bar", {Bool(0)}},
        {"ProgressbarSetValue", "bar", {Int(2)}}, {"RectControlRefresh", "bar", {Bool(0)}}},
       {{"ProgressbarSetValue", "bar", {Int(2)}}, {"RectControlRefresh", "bar", {Bool(0)}}}},
      {"IdenticalRepaintsBecomeOne",
       {{"RectControlInvalidate", "label", {Bool(0)}}, {"RectControlInvalidate", "label", {Bool(0)}},
        {"RectControlInvalidate", "label", {Bool(0)}}},
       {{"RectControlInvalidate", "label", {Bool(0)}}}},
      {"EraseBackgroundKeptIfAnyCallAskedForIt",
       {{"RectControlRefresh", "bar", {Bool(0)}}, {"RectControlRefresh", "bar", {Bool(1)}},
        {"RectControlRefresh", "bar", {Bool(0)}}},
       {{"RectControlRefresh", "bar", {Bool(1)}}}},
      {"WindowRepaintsBecomeOne",
       {{"WindowInvalidate", "window", {Bool(1)}}, {"WindowInvalidate", "window", {Bool(0)}},
        {"WindowRefresh", "window", {Bool(0)}}, {"WindowRefresh", "window", {Bool(0)}}},
       {{"WindowInvalidate", "window", {Bool(1)}}, {"WindowRefresh", "window", {Bool(0)}}}},
      // (1, 2)-(31, 42) and (10, 20)-(60, 25): the box (1, 2)-(60, 42).
      {"RectanglesJoinIntoTheirBoundingBox",
       {{"RectControlInvalidateRect", "bar", {Int(1), Int(2), Int(30), Int(40), Bool(0)}},
        {"RectControlInvalidateRect", "bar", {Int(10), Int(20), Int(50), Int(5), Bool(0)}}},
       {{"RectControlInvalidateRect", "bar", {Int(1), Int(2), Int(59), Int(40), Bool(0)}}}},
      {"RectanglesJoinWithTheEraseFlagsOred",
       {{"RectControlInvalidateRect", "bar", {Int(10), Int(20), Int(50), Int(5), Bool(0)}},
        {"RectControlInvalidateRect", "bar", {Int(12), Int(21), Int(2), Int(2), Bool(1)}},
        {"RectControlInvalidateRect", "bar", {Int(1), Int(2), Int(30), Int(40), Bool(0)}}},
       {{"RectControlInvalidateRect", "bar", {Int(1), Int(2), Int(59), Int(40), Bool(1)}}}},
      // (5, 6)-(75, 86) and (0, 100)-(10, 110): the box (0, 6)-(75, 110).
      {"WindowRectanglesJoin",
       {{"WindowRefreshRect", "window", {Int(5), Int(6), Int(70), Int(80), Bool(0)}},
        {"WindowInvalidateRect", "window", {Int(10), Int(10), Int(10), Int(10), Bool(0)}},
        {"WindowRefreshRect", "window", {Int(0), Int(100), Int(10), Int(10), Bool(1)}},
        {"WindowInvalidateRect", "window", {Int(30), Int(30), Int(10), Int(10), Bool(0)}}},
       {{"WindowRefreshRect", "window", {Int(0), Int(6), Int(75), Int(104), Bool(1)}},
        {"WindowInvalidateRect", "window", {Int(10), Int(10), Int(30), Int(30), Bool(0)}}}},
      // The whole control and a rectangle of it are different operations.
      {"WholeAndRectangleRepaintsStayApart",
       {{"RectControlInvalidate", "bar", {Bool(0)}},
        {"RectControlInvalidateRect", "bar", {Int(1), Int(1), Int(2), Int(2), Bool(0)}},
        {"RectControlInvalidate", "bar", {Bool(0)}}},
       {{"RectControlInvalidateRect", "bar", {Int(1), Int(1), Int(2), Int(2), Bool(0)}},
        {"RectControlInvalidate", "bar", {Bool(0)}}}},
      {"DistinctCellsAreNotMerged",
       {{"ListboxInvalidateCell", "list", {Int(1), Int(2)}}, {"ListboxInvalidateCell", "list", {Int(1), Int(3)}},
        {"ListboxInvalidateCell", "list", {Int(2), Int(2)}}},
       {{"ListboxInvalidateCell", "list", {Int(1), Int(2)}}, {"ListboxInvalidateCell", "list", {Int(1), Int(3)}},
        {"ListboxInvalidateCell", "list", {Int(2), Int(2)}}}},
      {"IdenticalCellsAreMerged",
       {{"ListboxInvalidateCell", "list", {Int(1), Int(2)}}, {"ListboxInvalidateCell", "list", {Int(1), Int(2)}},
        {"ListboxInvalidateCell", "list", {Int(3), Int(4)}}, {"ListboxInvalidateCell", "list", {Int(3), Int(4)}}},
       {{"ListboxInvalidateCell", "list", {Int(1), Int(2)}}, {"ListboxInvalidateCell", "list", {Int(3), Int(4)}}}},
      {"AnIdenticalCellJoinsPastAnother",
       {{"ListboxInvalidateCell", "list", {Int(1), Int(2)}}, {"ListboxInvalidateCell", "list", {Int(3), Int(4)}},
        {"ListboxInvalidateCell", "list", {Int(1), Int(2)}}},
       {{"ListboxInvalidateCell", "list", {Int(3), Int(4)}}, {"ListboxInvalidateCell", "list", {Int(1), Int(2)}}}},
      {"DialogsAreNeverMerged",
       {{"DialogShowModal", "dialog", {}}, {"DialogShowModal", "dialog", {}}},
       {{"DialogShowModal", "dialog", {}}, {"DialogShowModal", "dialog", {}}}},
      // Nothing called after a dialog is delivered before it, nor joins what
      // was called before it.
      {"ADialogIsABarrier",
       {{"ProgressbarSetValue", "bar", {Int(1)}}, {"DialogShowModal", "dialog", {}},
        {"ProgressbarSetValue", "bar", {Int(2)}}},
       {{"ProgressbarSetValue", "bar", {Int(1)}}, {"DialogShowModal", "dialog", {}},
        {"ProgressbarSetValue", "bar", {Int(2)}}}},
      {"MergesOnEitherSideOfADialog",
       {{"ProgressbarSetValue", "bar", {Int(1)}}, {"ProgressbarSetValue", "bar", {Int(2)}},
        {"DialogShowModal", "dialog", {}}, {"ProgressbarSetValue", "bar", {Int(3)}},
        {"ProgressbarSetValue", "bar", {Int(4)}}},
       {{"ProgressbarSetValue", "bar", {Int(2)}}, {"DialogShowModal", "dialog", {}},
        {"ProgressbarSetValue", "bar", {Int(4)}}}},
      {"ADialogIsABarrierForRepaintsAndOtherTargets",
       {{"RectControlRefresh", "bar", {Bool(0)}}, {"ProgressbarSetValue", "bar2", {Int(1)}},
        {"DialogShowModal", "dialog", {}}, {"RectControlRefresh", "bar", {Bool(0)}},
        {"ProgressbarSetValue", "bar2", {Int(2)}}},
       {{"RectControlRefresh", "bar", {Bool(0)}}, {"ProgressbarSetValue", "bar2", {Int(1)}},
        {"DialogShowModal", "dialog", {}}, {"RectControlRefresh", "bar", {Bool(0)}},
        {"ProgressbarSetValue", "bar2", {Int(2)}}}},
      {"TextReplacedSeveralTimes",
       {{"LabelSetText", "label", {TextNumber(1)}}, {"LabelSetText", "label", {TextNumber(2)}},
        {"TextFieldSetText", "field", {TextNumber(3)}}, {"LabelSetText", "label", {TextNumber(4)}},
        {"TextFieldSetText", "field", {TextNumber(5)}}},
       {{"LabelSetText", "label", {TextNumber(4)}}, {"TextFieldSetText", "field", {TextNumber(5)}}}},
  };
  return sequences;
}
// clang-format on

// ---- the join rules, from the rows

// The number of parameters the row's effect takes: one for a property, the
// declaration's for a method.
size_t DeclaredParameters(const OperationRow& row) {
  if (IsPropertyRow(row)) return 1;
  const std::string effect = row.effect;
  const std::string list = effect.substr(effect.find('(') + 1, effect.find(')') - effect.find('(') - 1);
  if (list.find_first_not_of(' ') == std::string::npos) return 0;
  return static_cast<size_t>(std::count(list.begin(), list.end(), ',')) + 1;
}

bool TakesRectangle(const OperationRow& row) {
  return std::string(row.effect).find("(X As Integer, Y As Integer, Width As Integer, Height As Integer") !=
         std::string::npos;
}

// The row's arguments with each boolean set to `flag`, its texts to text
// `text`, and each integer moved by `by`: a rectangle's first two (its
// corner), or every other one (a row, a cell).
std::vector<RowArgument> Varied(const OperationRow& row, int64_t flag, int64_t text, int64_t by) {
  std::vector<RowArgument> arguments = row.arguments;
  size_t integers = 0;
  for (RowArgument& argument : arguments) {
    switch (argument.kind) {
      case RowArgument::Kind::kInteger:
        if (!TakesRectangle(row) || integers < 2) argument.value += by;
        ++integers;
        break;
      case RowArgument::Kind::kBoolean:
        argument.value = flag;
        break;
      case RowArgument::Kind::kText:
        argument = TextNumber(text);
        break;
      case RowArgument::Kind::kParentWindow:
        break;
    }
  }
  return arguments;
}

// Every row with all its arguments given, as calls on the scene's object of
// its class, and what merging must leave of them by what the host records.
// A property: the later value replaces the earlier (1 then 0 for a
// boolean). A repaint called three times (erase 0, 1, 0; the second
// rectangle moved 10 down and right): one repaint that erases because one
// call asked to, over the box holding all three rectangles. Other integers
// name a part of the target (a row, a cell): the same ones join, and a
// fourth call with them changed stays apart. A dialog never joins. A
// request kind whose join rule does otherwise fails here by its row's name.
std::vector<Sequence> SequencesFromTheRows() {
  std::vector<Sequence> sequences;
  for (const OperationRow& row : OperationRows()) {
    if (row.arguments.size() != DeclaredParameters(row)) continue;
    const char* target = SequenceScene::LabelOfClass(row.classes.front());
    Sequence sequence{"JoinRuleOf" + row.name, {}, {}};
    auto step = [&](const std::vector<RowArgument>& arguments) { return Step{row.name.c_str(), target, arguments}; };
    if (IsDialog(row)) {
      sequence.calls = {step(row.arguments), step(row.arguments)};
      sequence.merged = sequence.calls;
    } else if (IsPropertyRow(row)) {
      sequence.calls = {step(Varied(row, 1, 1, 0)), step(Varied(row, 0, 2, 1))};
      sequence.merged = {sequence.calls.back()};
    } else {
      sequence.calls = {step(Varied(row, 0, 1, 0)), step(Varied(row, 1, 1, 10)), step(Varied(row, 0, 1, 0))};
      std::vector<RowArgument> joined = Varied(row, 1, 1, 0);
      if (TakesRectangle(row)) {
        joined[2].value += 10;  // the box of both rectangles: as wide and tall again as the move
        joined[3].value += 10;
      } else {
        sequence.calls[1] = step(Varied(row, 1, 1, 0));
      }
      sequence.merged = {step(joined)};
      const bool namesAPart = !TakesRectangle(row) && Takes(row, RowArgument::Kind::kInteger);
      if (namesAPart) {
        sequence.calls.push_back(step(Varied(row, 0, 1, 1)));
        sequence.merged.push_back(sequence.calls.back());
      }
    }
    sequences.push_back(sequence);
  }
  return sequences;
}

class MergingScenario : public HostScenario {
 protected:
  // Makes the calls on one worker thread, which then ends.
  void CallOnOneWorker(SequenceScene& scene, const std::vector<Step>& steps) {
    std::thread worker([&] {
      for (const Step& step : steps) scene.Call(step);
    });
    worker.join();
  }

  // The effects recorded since the last time, as "target: what value". The
  // host's records stay (the freed strings among them, for the audits).
  std::vector<std::string> TakeEffects() {
    std::vector<std::string> effects;
    std::vector<simhost::Effect> all = host().Effects();
    for (size_t i = seen_; i < all.size(); ++i) {
      EXPECT_TRUE(all[i].onMainThread) << EffectOf(all[i]);
      effects.push_back(EffectOf(all[i]));
    }
    seen_ = all.size();
    return effects;
  }

 private:
  size_t seen_ = 0;
};

// ---- the ordering rule, and the same calls with merging off

enum class Switch { kOn, kOff };

void PrintTo(Switch merging, std::ostream* out) { *out << (merging == Switch::kOn ? "merging on" : "merging off"); }

class MergedSequence : public MergingScenario, public ::testing::WithParamInterface<std::tuple<Sequence, Switch>> {};

TEST_P(MergedSequence, HostSeesWhatTheRuleSaysOnceDrained) {
  const Sequence& sequence = std::get<0>(GetParam());
  const bool on = std::get<1>(GetParam()) == Switch::kOn;
  host().Load();
  SequenceScene scene(host());
  if (on) SetMerging(host(), true);
  CallOnOneWorker(scene, sequence.calls);
  // Merging off: one request, one host task per call. On, a task may carry
  // more than one request.
  const std::vector<Step>& expected = on ? sequence.merged : sequence.calls;
  if (on) {
    EXPECT_GE(host().TaskCount(), 1u);
    EXPECT_LE(host().TaskCount(), expected.size());
  } else {
    EXPECT_EQ(host().TaskCount(), expected.size());
  }
  EXPECT_EQ(Count(host(), "RequestsPendingThreadSafeKZR"), static_cast<int64_t>(expected.size()));
  host().PumpUntilIdle();
  EXPECT_EQ(TakeEffects(), EffectsOf(expected, scene.Object("window")));

  // What the user sees equals per-call delivery: each property holds its
  // last call's value.
  for (const Step& step : sequence.calls) {
    const OperationRow& row = RowNamed(step.row);
    if (!IsPropertyRow(row)) continue;
    simhost::Object* target = scene.Object(step.target);
    std::string last;
    for (const Step& later : sequence.calls) {
      if (std::string(later.row) == step.row && std::string(later.target) == step.target) last = EffectOf(later);
    }
    std::string shown = std::string(step.target) + ": " + row.effect + " ";
    if (target->integers.count(row.effect) != 0) shown += std::to_string(target->integers[row.effect]);
    if (target->booleans.count(row.effect) != 0) shown += std::to_string(target->booleans[row.effect]);
    if (target->strings.count(row.effect) != 0) shown += "\"" + target->strings[row.effect].value_or("nil") + "\"";
    EXPECT_EQ(shown, last);
  }

  Counts counts = ReadCounts(host());
  const auto calls = static_cast<int64_t>(sequence.calls.size());
  EXPECT_EQ(counts.deferred, calls);
  EXPECT_EQ(counts.merged, calls - static_cast<int64_t>(expected.size()));
  EXPECT_EQ(counts.delivered, static_cast<int64_t>(expected.size()));
  EXPECT_EQ(counts.mostPending, static_cast<int64_t>(expected.size()));
  EXPECT_EQ(counts.dropped, 0);
  ExpectDrainedCountsAddUp(counts);
}

std::string SequenceTestName(const ::testing::TestParamInfo<std::tuple<Sequence, Switch>>& param) {
  return std::get<0>(param.param).name + (std::get<1>(param.param) == Switch::kOn ? "_MergingOn" : "_MergingOff");
}

INSTANTIATE_TEST_SUITE_P(Table, MergedSequence,
                         ::testing::Combine(::testing::ValuesIn(Sequences()),
                                            ::testing::Values(Switch::kOn, Switch::kOff)),
                         SequenceTestName);

INSTANTIATE_TEST_SUITE_P(Rows, MergedSequence,
                         ::testing::Combine(::testing::ValuesIn(SequencesFromTheRows()),
                                            ::testing::Values(Switch::kOn, Switch::kOff)),
                         SequenceTestName);

// ---- what a merge does on the worker

// Ten calls on one target: one request, one task, one reference on the
// target taken on the worker; the nine merges make no host call there.
TEST_F(MergingScenario, AMergeTakesNoReferenceAndRegistersNoTask) {
  host().Load();
  SequenceScene scene(host());
  SetMerging(host(), true);
  std::atomic<int> locksOffMain{0};
  const std::thread::id mainThread = std::this_thread::get_id();
  host().OnLockObject([&] {
    if (std::this_thread::get_id() != mainThread) ++locksOffMain;
  });
  std::vector<Step> steps;
  for (int value = 1; value <= 10; ++value) steps.push_back({"ProgressbarSetValue", "bar", {Int(value)}});
  CallOnOneWorker(scene, steps);
  EXPECT_EQ(locksOffMain.load(), 1);
  EXPECT_EQ(host().TaskCount(), 1u);
  EXPECT_EQ(host().PluginReferences(scene.Object("bar")), 1);
  host().PumpUntilIdle();
  EXPECT_EQ(TakeEffects(), (std::vector<std::string>{"bar: Value 10"}));
  EXPECT_EQ(scene.Object("bar")->releases, 1);
}

// Each replaced text is released, once, at once, by the worker that took
// it, as the later call replaces it: it never reached the main thread, so
// nothing waits for it. The program dropped each text when its call
// returned, so the plug-in's reference was the last and its release freed
// the string; only the last text waits, for the main thread to show it.
TEST_F(MergingScenario, EveryReplacedTextIsReleasedAtOnceByTheWorkerThatTookIt) {
  host().Load();
  SequenceScene scene(host());
  SetMerging(host(), true);
  std::vector<Step> steps;
  for (int n = 1; n <= 4; ++n) steps.push_back({"LabelSetText", "label", {TextNumber(n)}});
  CallOnOneWorker(scene, steps);
  for (const simhost::StringRecord& string : host().StringRecords()) {
    const bool last = string.bytes == "text 4";
    EXPECT_EQ(string.freed, !last) << string.bytes;
    EXPECT_EQ(string.releases, last ? 0 : 1) << string.bytes << " released on the worker";
  }
  host().PumpUntilIdle();
  EXPECT_EQ(TakeEffects(), (std::vector<std::string>{"label: Text \"text 4\""}));
  std::vector<simhost::StringRecord> strings = host().StringRecords();
  ASSERT_EQ(strings.size(), 4u);
  for (const simhost::StringRecord& string : strings) {
    EXPECT_TRUE(string.freed) << string.bytes;
    EXPECT_EQ(string.releases, 1) << string.bytes;
  }
}

// A merged request whose window closed before it ran is dropped, and gives
// back what it holds.
TEST_F(MergingScenario, AMergedRequestToAClosedWindowIsDropped) {
  host().Load();
  SequenceScene scene(host());
  SetMerging(host(), true);
  simhost::Object* label = scene.Object("label");
  host().Hold(label);
  CallOnOneWorker(scene, {{"LabelSetText", "label", {TextNumber(1)}},
                          {"LabelSetText", "label", {TextNumber(2)}},
                          {"ProgressbarSetValue", "bar", {Int(1)}},
                          {"ProgressbarSetValue", "bar", {Int(2)}}});
  host().CloseWindow(scene.Object("window"));
  host().PumpUntilIdle();
  EXPECT_TRUE(TakeEffects().empty());
  Counts counts = ReadCounts(host());
  EXPECT_EQ(counts.deferred, 4);
  EXPECT_EQ(counts.merged, 2);
  EXPECT_EQ(counts.dropped, 2);
  EXPECT_EQ(counts.delivered, 0);
  ExpectDrainedCountsAddUp(counts);
  for (const simhost::StringRecord& string : host().StringRecords()) EXPECT_TRUE(string.freed) << string.bytes;
  host().Release(label);
}

// ---- the trace

TEST_F(MergingScenario, AMergeAndTheSwitchAreTraced) {
  LoadWithTrace();
  SequenceScene scene(host());
  std::vector<std::string> lines;
  {
    simhost::TraceCapture capture;
    SetMerging(host(), true);
    CallOnOneWorker(scene, {{"ProgressbarSetValue", "bar", {Int(1)}},
                            {"ProgressbarSetValue", "bar", {Int(2)}},
                            {"RectControlRefresh", "bar", {Bool(1)}},
                            {"RectControlRefresh", "bar", {Bool(1)}}});
    lines = capture.Lines();
  }
  host().PumpUntilIdle();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "KZR Debug: SetMergingThreadSafeKZR");
  EXPECT_EQ(lines[1], "KZR Debug: value 1");
  std::vector<std::string> merges;
  for (const std::string& line : lines) {
    if (line.rfind("KZR Debug: Merged", 0) == 0) merges.push_back(line);
  }
  EXPECT_EQ(merges,
            (std::vector<std::string>{"KZR Debug: MergedThreadSafeKZR Value",
                                      std::string("KZR Debug: MergedThreadSafeKZR ") + host_methods::kRefresh}));
  std::vector<std::string> off;
  {
    simhost::TraceCapture capture;
    std::thread worker([&] { SetMerging(host(), false); });
    worker.join();
    off = capture.Lines();
  }
  EXPECT_EQ(off, (std::vector<std::string>{"KZR Debug: SetMergingThreadSafeKZR", "KZR Debug: value 0"}));
}

// ---- the switch flipped while requests wait

TEST_F(MergingScenario, MergingIsOffByDefault) {
  host().Load();
  SequenceScene scene(host());
  CallOnOneWorker(scene, {{"ProgressbarSetValue", "bar", {Int(1)}}, {"ProgressbarSetValue", "bar", {Int(2)}}});
  EXPECT_EQ(host().TaskCount(), 2u);
  host().PumpUntilIdle();
  EXPECT_EQ(TakeEffects(), (std::vector<std::string>{"bar: Value 1", "bar: Value 2"}));
  EXPECT_EQ(Count(host(), "CallsMergedThreadSafeKZR"), 0);
}

// Where the switch is flipped from, between one worker's calls.
enum class FlippedOn { kTheCallingWorker, kTheMainThread, kAnotherWorker };

void PrintTo(FlippedOn on, std::ostream* out) {
  *out << (on == FlippedOn::kTheCallingWorker ? "TheCallingWorker"
           : on == FlippedOn::kTheMainThread  ? "TheMainThread"
                                              : "AnotherWorker");
}

class FlippedSwitch : public MergingScenario, public ::testing::WithParamInterface<FlippedOn> {
 protected:
  // Runs the program on one worker: a call is a step, a flip a null row.
  // The main thread's and another worker's flips are made while the
  // calling worker waits for them.
  std::vector<std::string> Run(const std::vector<std::optional<Step>>& program, bool startOn) {
    host().Load();
    SequenceScene scene(host());
    if (startOn) SetMerging(host(), true);
    bool on = startOn;
    std::atomic<int> flipsAsked{0};
    std::atomic<int> flipsDone{0};
    std::thread worker([&] {
      for (const std::optional<Step>& step : program) {
        if (step) {
          scene.Call(*step);
          continue;
        }
        on = !on;
        if (GetParam() == FlippedOn::kTheCallingWorker) {
          SetMerging(host(), on);
        } else if (GetParam() == FlippedOn::kAnotherWorker) {
          std::thread other([&] { SetMerging(host(), on); });
          other.join();
        } else {
          const int asked = ++flipsAsked;
          while (flipsDone.load() < asked) std::this_thread::yield();
        }
      }
    });
    if (GetParam() == FlippedOn::kTheMainThread) {
      bool mainOn = startOn;
      const auto flips = std::count(program.begin(), program.end(), std::nullopt);
      for (int flip = 1; flip <= flips; ++flip) {
        while (flipsAsked.load() < flip) std::this_thread::yield();
        mainOn = !mainOn;
        SetMerging(host(), mainOn);
        ++flipsDone;
      }
    }
    worker.join();
    host().PumpUntilIdle();
    ExpectDrainedCountsAddUp(ReadCounts(host()));
    return TakeEffects();
  }
};

Step Value(int64_t value) { return {"ProgressbarSetValue", "bar", {Int(value)}}; }
const std::optional<Step> kFlip = std::nullopt;

// Calls made while off are delivered as queued, even once the switch is on.
TEST_P(FlippedSwitch, CallsMadeWhileOffAreDeliveredAsQueued) {
  EXPECT_EQ(Run({Value(1), Value(2), kFlip, Value(3), Value(4)}, false),
            (std::vector<std::string>{"bar: Value 1", "bar: Value 2", "bar: Value 4"}));
}

// On, off, on: the third call may join neither the first (it would overtake
// the second) nor the second (made while off).
TEST_P(FlippedSwitch, OnOffOnLetsNoLaterCallOvertakeAnEarlierOne) {
  EXPECT_EQ(Run({Value(1), kFlip, Value(2), kFlip, Value(3)}, true),
            (std::vector<std::string>{"bar: Value 1", "bar: Value 2", "bar: Value 3"}));
}

// Off and on again with no call in between: nothing was made while off, so
// the later calls still join what waits.
TEST_P(FlippedSwitch, FlippingOffAndOnWithNoCallBetweenKeepsJoining) {
  EXPECT_EQ(Run({Value(1), Value(2), kFlip, kFlip, Value(3), Value(4)}, true),
            (std::vector<std::string>{"bar: Value 4"}));
}

// Off while calls wait: later calls are queued one by one after them.
TEST_P(FlippedSwitch, SwitchedOffWhileMergedRequestsWait) {
  EXPECT_EQ(Run({Value(1), Value(2), kFlip, Value(3), Value(4)}, true),
            (std::vector<std::string>{"bar: Value 2", "bar: Value 3", "bar: Value 4"}));
}

INSTANTIATE_TEST_SUITE_P(From, FlippedSwitch,
                         ::testing::Values(FlippedOn::kTheCallingWorker, FlippedOn::kTheMainThread,
                                           FlippedOn::kAnotherWorker),
                         [](const ::testing::TestParamInfo<FlippedOn>& param) {
                           std::ostringstream name;
                           PrintTo(param.param, &name);
                           return name.str();
                         });

// ---- a dialog's modal loop delivers what was called meanwhile

// A worker floods the bar while a dialog an earlier request showed runs its
// loop; the loop serves the host's tasks and delivers the merged request: the
// last value, once, while the dialog is up. What was called before the
// dialog was delivered before it.
TEST_F(MergingScenario, ADialogsModalLoopDeliversMergedRequests) {
  host().Load();
  SequenceScene scene(host());
  SetMerging(host(), true);
  std::vector<std::string> seenInLoop;
  Counts inLoop;
  host().OnShowModal([&] {
    CallOnOneWorker(scene, [] {
      std::vector<Step> flood;
      for (int value = 1; value <= 100; ++value) flood.push_back(Value(value));
      flood.push_back({"LabelSetText", "label", {TextNumber(1)}});
      flood.push_back({"LabelSetText", "label", {TextNumber(2)}});
      return flood;
    }());
    for (int turn = 0; turn < 3; ++turn) host().RunTaskTurn();
    seenInLoop = TakeEffects();
    inLoop = ReadCounts(host());
  });
  CallOnOneWorker(scene, {Value(-1), Value(0), {"DialogShowModal", "dialog", {}}});
  host().PumpUntilIdle();
  EXPECT_EQ(seenInLoop, (std::vector<std::string>{"bar: Value 0", std::string("dialog: ") + host_methods::kShowModal,
                                                  "bar: Value 100", "label: Text \"text 2\""}));
  EXPECT_TRUE(TakeEffects().empty()) << "delivered twice";
  EXPECT_EQ(inLoop.deferred, 105);
  EXPECT_EQ(inLoop.merged, 1 + 99 + 1);
  ExpectDrainedCountsAddUp(ReadCounts(host()));
}

// ---- the counts

TEST_F(MergingScenario, CountsOfPendingRequests) {
  host().Load();
  SequenceScene scene(host());
  EXPECT_EQ(ReadCounts(host()), Counts{});
  CallOnOneWorker(scene, {Value(1), {"ProgressbarSetValue", "bar2", {Int(1)}}, Value(2)});
  EXPECT_EQ(Count(host(), "RequestsPendingThreadSafeKZR"), 3);
  EXPECT_EQ(Count(host(), "MostRequestsPendingThreadSafeKZR"), 3);
  EXPECT_EQ(Count(host(), "LongestWaitThreadSafeKZR"), 0) << "nothing delivered yet";
  EXPECT_EQ(host().Pump(), 3u);
  EXPECT_EQ(Count(host(), "RequestsPendingThreadSafeKZR"), 0);
  EXPECT_EQ(Count(host(), "MostRequestsPendingThreadSafeKZR"), 3);
  EXPECT_GE(Count(host(), "LongestWaitThreadSafeKZR"), 0);
  CallOnOneWorker(scene, {Value(3)});
  EXPECT_EQ(Count(host(), "RequestsPendingThreadSafeKZR"), 1);
  EXPECT_EQ(Count(host(), "MostRequestsPendingThreadSafeKZR"), 3) << "the most ever, not the most now";
  host().PumpUntilIdle();
  EXPECT_EQ(ReadCounts(host()), (Counts{4, 0, 0, 4, 0, 0, 3}));
}

// Read from a worker, as a program's thread would, they touch nothing of
// the host's (the thread audit at the end would see it).
TEST_F(MergingScenario, CountsReadOnAWorker) {
  host().Load();
  SequenceScene scene(host());
  SetMerging(host(), true);
  constexpr int kCalls = 50;
  std::vector<Step> steps;
  for (int value = 1; value <= kCalls; ++value) steps.push_back(Value(value));
  CallOnOneWorker(scene, steps);
  Counts onWorker;
  std::thread reader([&] { onWorker = ReadCounts(host()); });
  reader.join();
  EXPECT_EQ(onWorker, (Counts{kCalls, kCalls - 1, 0, 0, 0, 1, 1}));
  host().PumpUntilIdle();
  std::thread again([&] { onWorker = ReadCounts(host()); });
  again.join();
  EXPECT_EQ(onWorker, (Counts{kCalls, kCalls - 1, 0, 1, 0, 0, 1}));
}

// Calls on the main thread act at once: nothing deferred.
TEST_F(MergingScenario, MainThreadCallsAreNotCounted) {
  host().Load();
  SequenceScene scene(host());
  SetMerging(host(), true);
  scene.Call(Value(1));
  scene.Call(Value(2));
  EXPECT_EQ(ReadCounts(host()), Counts{});
  EXPECT_EQ(TakeEffects(), (std::vector<std::string>{"bar: Value 1", "bar: Value 2"}));
}

TEST_F(MergingScenario, DroppedCountsRequestsToAClosedWindow) {
  host().Load();
  SequenceScene scene(host());
  CallOnOneWorker(scene, {Value(1), {"RectControlRefresh", "bar", {Bool(0)}}, {"DialogShowModal", "dialog", {}}});
  host().CloseWindow(scene.Object("window"));
  host().PumpUntilIdle();
  // The dialog belongs to no window: delivered.
  EXPECT_EQ(ReadCounts(host()), (Counts{3, 0, 0, 1, 2, 0, 3}));
}

// A host without background tasks: the worker is told, nothing is queued,
// whether or not the call could have merged.
TEST_F(MergingScenario, RefusedCountsCallsTheHostCannotDefer) {
  host().RemoveEntryPoint("PluginRegisterBackgroundTask");
  host().Load();
  SequenceScene scene(host());
  SetMerging(host(), true);
  std::vector<std::optional<simhost::RaisedException>> raised;
  std::thread worker([&] {
    for (int value = 1; value <= 3; ++value) {
      scene.Call(Value(value));
      raised.push_back(host().TakePendingException());
    }
  });
  worker.join();
  for (const auto& exception : raised) EXPECT_TRUE(exception.has_value());
  EXPECT_EQ(ReadCounts(host()), (Counts{0, 0, 3, 0, 0, 0, 0}));
  EXPECT_TRUE(TakeEffects().empty());
}

// The first allocation after start-up fails: that call is refused, and the
// next one, which could have merged with nothing, makes its own request.
TEST(MergingCounts, RefusedCountsACallWhoseRequestCannotBeAllocated) {
  int64_t startUpAllocations = 0;
  {
    simhost::Host probe;
    probe.UsePluginBuild(simhost::PluginBuild::kLedger);
    probe.Load();
    startUpAllocations = probe.LibraryBlockFigures()->allocations;
  }
  simhost::Host host;
  host.UsePluginBuild(simhost::PluginBuild::kLedger);
  host.FailLibraryAllocation(startUpAllocations + 1);
  host.Load();
  SetMerging(host, true);
  simhost::Object* window = host.NewWindow();
  simhost::Object* bar = host.NewControl("Progressbar", window, "bar");
  std::vector<std::optional<simhost::RaisedException>> raised;
  std::thread worker([&] {
    for (int value = 1; value <= 3; ++value) {
      EXPECT_TRUE(host.Call(bar, "SetValueThreadSafeKZR", {Argument::Integer(value)}));
      raised.push_back(host.TakePendingException());
    }
  });
  worker.join();
  ASSERT_EQ(raised.size(), 3u);
  EXPECT_TRUE(raised[0].has_value());
  EXPECT_FALSE(raised[1].has_value());
  EXPECT_FALSE(raised[2].has_value());
  EXPECT_EQ(ReadCounts(host), (Counts{2, 1, 1, 0, 0, 1, 1}));
  host.PumpUntilIdle();
  EXPECT_EQ(bar->integers["Value"], 3);
  EXPECT_EQ(ReadCounts(host), (Counts{2, 1, 1, 1, 0, 0, 1}));
  EXPECT_TRUE(host.ReferenceProblems().empty());
  EXPECT_TRUE(host.OffMainThreadTouches().empty());
  EXPECT_EQ(host.LibraryBlockFigures()->liveRunTime, 0);
}

// The switch and the counts reach the program on both registration paths:
// one method record each (a class-extension host) and the generated globals
// module.
class OnEveryPath : public ::testing::TestWithParam<double> {};

TEST_P(OnEveryPath, TheSwitchMergesAndTheCountsCount) {
  simhost::Host host(GetParam());
  host.UsePluginBuild(simhost::PluginBuild::kLedger);
  host.Load();
  SetMerging(host, true);
  simhost::Object* window = host.NewWindow();
  simhost::Object* bar = host.NewControl("Progressbar", window, "bar");
  std::thread worker([&] {
    for (int value = 1; value <= 3; ++value) {
      EXPECT_TRUE(host.Call(bar, "SetValueThreadSafeKZR", {Argument::Integer(value)}));
    }
  });
  worker.join();
  EXPECT_EQ(ReadCounts(host), (Counts{3, 2, 0, 0, 0, 1, 1}));
  host.PumpUntilIdle();
  EXPECT_EQ(host.Effects().size(), 1u);
  EXPECT_EQ(bar->integers["Value"], 3);
  EXPECT_EQ(ReadCounts(host), (Counts{3, 2, 0, 1, 0, 0, 1}));
  EXPECT_TRUE(host.ReferenceProblems().empty());
  EXPECT_TRUE(host.OffMainThreadTouches().empty());
}

INSTANTIATE_TEST_SUITE_P(Merging, OnEveryPath, ::testing::Values(2011.5, 2019.0),
                         [](const ::testing::TestParamInfo<double>& param) { return VersionName(param.param); });

// ---- a host that cannot remove its tasks

class WithoutTaskRemoval : public MergingScenario, public ::testing::WithParamInterface<Switch> {};

// Three rounds of 100 calls on 100 bars, each round delivered before the
// next: finished jobs are reused, so the host keeps about 100 tasks, not 300,
// and each call is done exactly once.
TEST_P(WithoutTaskRemoval, TasksStayBoundedByTheMostPending) {
  host().RemoveEntryPoint("PluginUnregisterBackgroundTask");
  host().Load();
  SkipTaskAudit();  // such a host keeps every task, and its job, for good
  simhost::Object* window = host().NewWindow("window");
  std::vector<simhost::Object*> bars;
  for (int i = 0; i < 100; ++i) bars.push_back(host().NewControl("Progressbar", window, "bar " + std::to_string(i)));
  if (GetParam() == Switch::kOn) SetMerging(host(), true);
  for (int round = 1; round <= 3; ++round) {
    std::thread worker([&] {
      for (int i = 0; i < 100; ++i)
        EXPECT_TRUE(host().Call(bars[i], "SetValueThreadSafeKZR", {Argument::Integer(round * 1000 + i)}));
    });
    worker.join();
    for (int turn = 0; turn < 3; ++turn) host().Pump();
    std::vector<std::string> effects = TakeEffects();
    ASSERT_EQ(effects.size(), 100u) << "round " << round << ": calls delivered within three turns";
    for (int i = 0; i < 100; ++i) {
      EXPECT_EQ(effects[i], "bar " + std::to_string(i) + ": Value " + std::to_string(round * 1000 + i));
    }
  }
  Counts counts = ReadCounts(host());
  EXPECT_EQ(counts.mostPending, 100);
  EXPECT_LE(host().TaskCount(), static_cast<size_t>(counts.mostPending)) << "tasks registered for 300 calls";
  EXPECT_EQ(counts, (Counts{300, 0, 0, 300, 0, 0, 100}));
  for (simhost::Object* bar : bars) EXPECT_EQ(bar->libraryReferences, 0);
}

// A dialog first in each round, whose modal loop serves the host's tasks:
// the jobs then finish in another order than they started, and the next
// round, on the same jobs, is still delivered within a few turns.
TEST_P(WithoutTaskRemoval, ADialogsLoopReorderingTheJobsDelaysNoRound) {
  host().RemoveEntryPoint("PluginUnregisterBackgroundTask");
  host().Load();
  SkipTaskAudit();
  simhost::Object* window = host().NewWindow("window");
  simhost::Object* dialog = host().NewDialog("dialog");
  std::vector<simhost::Object*> bars;
  for (int i = 0; i < 50; ++i) bars.push_back(host().NewControl("Progressbar", window, "bar " + std::to_string(i)));
  if (GetParam() == Switch::kOn) SetMerging(host(), true);
  host().OnShowModal([&] {
    for (int turn = 0; turn < 2; ++turn) host().RunTaskTurn();
  });
  for (int round = 1; round <= 4; ++round) {
    std::thread worker([&] {
      EXPECT_TRUE(host().Call(dialog, "ShowModalThreadSafeKZR", {}));
      for (int i = 0; i < 50; ++i) {
        EXPECT_TRUE(host().Call(bars[i], "SetValueThreadSafeKZR", {Argument::Integer(round * 1000 + i)}));
      }
    });
    worker.join();
    for (int turn = 0; turn < 3; ++turn) host().Pump();
    EXPECT_EQ(TakeEffects().size(), 51u) << "round " << round << ": requests delivered within three turns";
  }
  Counts counts = ReadCounts(host());
  EXPECT_LE(host().TaskCount(), static_cast<size_t>(counts.mostPending));
  EXPECT_EQ(counts.delivered, 4 * 51);
  ExpectDrainedCountsAddUp(counts);
}

// Merged floods on such a host: a reused job carries each round's request.
TEST_F(MergingScenario, WithoutTaskRemovalMergedRoundsReuseOneTask) {
  host().RemoveEntryPoint("PluginUnregisterBackgroundTask");
  host().Load();
  SkipTaskAudit();
  SequenceScene scene(host());
  SetMerging(host(), true);
  for (int round = 1; round <= 3; ++round) {
    std::vector<Step> steps;
    for (int value = 1; value <= 100; ++value) steps.push_back(Value(round * 1000 + value));
    CallOnOneWorker(scene, steps);
    for (int turn = 0; turn < 3; ++turn) host().Pump();
    EXPECT_EQ(TakeEffects(), (std::vector<std::string>{"bar: Value " + std::to_string(round * 1000 + 100)}));
  }
  EXPECT_EQ(host().TaskCount(), 1u);
  EXPECT_EQ(ReadCounts(host()), (Counts{300, 297, 0, 3, 0, 0, 1}));
}

INSTANTIATE_TEST_SUITE_P(Merging, WithoutTaskRemoval, ::testing::Values(Switch::kOn, Switch::kOff),
                         [](const ::testing::TestParamInfo<Switch>& param) {
                           return std::string(param.param == Switch::kOn ? "On" : "Off");
                         });

// ---- the host's own audit of string releases

// A worker that releases a string reference it did not take in its current
// call (say one taken in an earlier call, whose release may free the string
// there) is recorded; one it took in the same call, or the main thread's
// release, is not.
TEST_F(HostScenario, TheAuditRecordsAStringReleasedOffTheMainThreadThatTheCallDidNotTake) {
  host().Load();
  SkipThreadAudit();  // broken here on purpose
  simhost::Object* window = host().NewWindow();
  simhost::Object* bar = host().NewControl("Progressbar", window, "bar");
  simhost::String* kept = host().NewString("kept");
  simhost::String* passed = host().NewString("passed on");
  simhost::String* mainReleased = host().NewString("released on the main thread");
  std::thread first([&] {
    namespace entry = simhost::entry;
    entry::REALLockString(kept);
    entry::REALUnlockString(kept);  // taken by this thread: fine
    entry::REALLockString(passed);
    entry::REALLockString(mainReleased);
  });
  first.join();
  std::thread second([&] { simhost::entry::REALUnlockString(passed); });  // another thread's
  second.join();
  simhost::entry::REALUnlockString(mainReleased);
  std::thread third([&] {
    simhost::entry::REALLockString(kept);
    // A call of the program's in between: what this thread took before it
    // is still its own to give back (a replaced text is given back so).
    EXPECT_TRUE(host().Call(bar, "SetValueThreadSafeKZR", {Argument::Integer(1)}));
    simhost::entry::REALUnlockString(kept);
  });
  third.join();
  host().PumpUntilIdle();
  const std::string suffix = "\", a reference this thread did not take";
  EXPECT_EQ(host().OffMainThreadTouches(),
            (std::vector<std::string>{"release of string #" + std::to_string(passed->id) + " \"passed on" + suffix}));
  for (simhost::String* string : {kept, passed, mainReleased}) host().EndOfCall(string);
}

// ---- many workers, many targets, windows closing

// Eight workers flood their own bars, labels and list boxes, and a window
// and a bar they share, with merging on, while the main thread pumps and
// closes some of the windows. Every target whose window stayed open ends
// with its worker's last value; the counts add up; the audits pass (no
// touch off the main thread, every reference given back, every text
// released on the main thread).
TEST_F(MergingScenario, WorkersFloodingTargetsWhileWindowsClose) {
  constexpr int kWorkers = 8;
  constexpr int kWindows = 4;  // two workers each
  constexpr int kClosing = 2;  // the first windows close mid-flood
  constexpr int kCalls = 1500;
  host().Load();
  SetMerging(host(), true);
  std::vector<simhost::Object*> windows;
  std::vector<simhost::Object*> shared;
  for (int w = 0; w < kWindows; ++w) {
    windows.push_back(host().NewWindow("window " + std::to_string(w)));
    shared.push_back(host().NewControl("Progressbar", windows[w], "shared bar " + std::to_string(w)));
  }
  struct Own {
    simhost::Object* bar;
    simhost::Object* label;
    simhost::Object* list;
  };
  std::vector<Own> own;
  for (int i = 0; i < kWorkers; ++i) {
    simhost::Object* window = windows[i % kWindows];
    const std::string n = std::to_string(i);
    own.push_back({host().NewControl("Progressbar", window, "bar " + n),
                   host().NewControl("Label", window, "label " + n),
                   host().NewControl("Listbox", window, "list " + n)});
  }
  // The program's variables: the workers call them after their windows close.
  std::vector<simhost::Object*> held(shared);
  for (const Own& o : own) held.insert(held.end(), {o.bar, o.label, o.list});
  for (simhost::Object* object : held) host().Hold(object);
  std::atomic<int> running{kWorkers};
  std::atomic<int64_t> callsMade{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < kWorkers; ++i) {
    workers.emplace_back([&, i] {
      simhost::Object* window = windows[i % kWindows];
      for (int call = 1; call <= kCalls; ++call) {
        switch (call % 6) {
          case 0:
            host().Call(own[i].bar, "SetValueThreadSafeKZR", {Argument::Integer(call)});
            break;
          case 1:
            host().Call(own[i].label, "SetTextThreadSafeKZR", {Argument::Text(host().NewString(TextOf(call)))});
            break;
          case 2:
            host().Call(own[i].list, "InvalidateCellThreadSafeKZR",
                        {Argument::Integer(call % 3), Argument::Integer(call % 2)});
            break;
          case 3:
            host().Call(window, "RefreshRectThreadSafeKZR",
                        {Argument::Integer(call % 50), Argument::Integer(i), Argument::Integer(10),
                         Argument::Integer(10), Argument::Boolean(static_cast<uint8_t>(call % 2))});
            break;
          case 4:
            host().Call(shared[i % kWindows], "SetValueThreadSafeKZR", {Argument::Integer(call)});
            break;
          case 5:
            host().Call(own[i].bar, "SetMaximumThreadSafeKZR", {Argument::Integer(100000 + call)});
            break;
        }
        ++callsMade;
      }
      // The last of each: a value and a text the window shows at the end.
      host().Call(own[i].bar, "SetValueThreadSafeKZR", {Argument::Integer(-i)});
      host().Call(own[i].label, "SetTextThreadSafeKZR",
                  {Argument::Text(host().NewString("last " + std::to_string(i)))});
      callsMade += 2;
      --running;
    });
  }
  bool closed = false;
  while (running.load() > 0) {
    host().Pump();
    if (!closed && callsMade.load() > kWorkers * kCalls / 2) {
      for (int w = 0; w < kClosing; ++w) host().CloseWindow(windows[w]);
      closed = true;
    }
  }
  for (std::thread& worker : workers) worker.join();
  if (!closed) {
    for (int w = 0; w < kClosing; ++w) host().CloseWindow(windows[w]);
  }
  host().PumpUntilIdle();

  int lastMaximumCall = kCalls;
  while (lastMaximumCall % 6 != 5) --lastMaximumCall;
  for (int i = 0; i < kWorkers; ++i) {
    if (i % kWindows < kClosing) continue;
    EXPECT_EQ(own[i].bar->integers["Value"], -i) << "worker " << i;
    EXPECT_EQ(own[i].bar->integers["Maximum"], 100000 + lastMaximumCall) << "worker " << i;
    EXPECT_EQ(own[i].label->strings["Text"], std::optional<std::string>("last " + std::to_string(i)));
  }
  Counts counts = ReadCounts(host());
  EXPECT_EQ(counts.deferred, callsMade.load());
  EXPECT_EQ(counts.refused, 0);
  EXPECT_GT(counts.merged, 0);
  ExpectDrainedCountsAddUp(counts);
  for (const simhost::StringRecord& string : host().StringRecords()) EXPECT_EQ(string.libraryReferences, 0);
  for (simhost::Object* object : held) host().Release(object);
}

}  // namespace
