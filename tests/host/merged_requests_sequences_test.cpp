// Merging deferred requests, by sequence: with the switch on, a state change
// a worker asks for while an earlier one of the same operation on the same
// target is still waiting joins it instead of queueing anew. What the host
// sees once the queue has drained is what per-call delivery would have left
// (every property's last value, every repaint after the change it followed,
// every dialog in order), only without the intermediate values and the
// redundant repaints; with the switch off every call is delivered as queued.
// The sequences are a table, and one made from each operation row.
#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "support/declarations.h"
#include "support/host_fixture.h"
#include "support/merging_sequences.h"
#include "support/merging_switch_and_counts.h"
#include "support/operation_rows.h"

namespace {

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
  return ParseDeclaration(row.effect).parameters.size();
}

bool TakesRectangle(const OperationRow& row) {
  return !IsPropertyRow(row) && TakesRectangle(ParseDeclaration(row.effect));
}

// The row's arguments with each boolean set to `flag`, its texts to text
// `text`, and each integer moved by `by`: a rectangle's first two (its
// corner), or every other one (a row, a cell); an object argument is the
// scene's other window when `by` is not 0.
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
        argument.value = by != 0 ? 1 : 0;
        break;
    }
  }
  return arguments;
}

// Every row with all its arguments given, as calls on the scene's object of
// its class, and what merging must leave of them by what the host records.
// Every argument changes from call to call, a text to a new one each time.
// A property: the later value replaces the earlier (1 then 0 for a
// boolean). A method called three times (erase 0, 1, 0; the second
// rectangle moved 10 down and right; texts 1, 2, 3): one call that erases
// because one call asked to, over the box holding all three rectangles,
// with the latest text. Other integers name a part of the target (a row, a
// cell) and an object argument is part of the key: the same ones join, and
// a fourth call with them changed (another window) stays apart. A dialog never joins. The host's records are compared
// value by value, so a request kind whose join rule does otherwise (keeps an older text, say) fails here by its row's
// name.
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
      sequence.calls = {step(Varied(row, 0, 1, 0)), step(Varied(row, 1, 2, 10)), step(Varied(row, 0, 3, 0))};
      std::vector<RowArgument> joined = Varied(row, 1, 3, 0);
      if (TakesRectangle(row)) {
        joined[2].value += 10;  // the box of both rectangles: as wide and tall again as the move
        joined[3].value += 10;
      } else {
        sequence.calls[1] = step(Varied(row, 1, 2, 0));
      }
      sequence.merged = {step(joined)};
      const bool namesAPart = (!TakesRectangle(row) && Takes(row, RowArgument::Kind::kInteger)) || TakesParent(row);
      if (namesAPart) {
        sequence.calls.push_back(step(Varied(row, 0, 4, 1)));
        sequence.merged.push_back(sequence.calls.back());
      }
    }
    sequences.push_back(sequence);
  }
  return sequences;
}

// ---- the ordering rule, and the same calls with merging off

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
  EXPECT_EQ(TakeEffects(), EffectsOf(expected, scene.Object("window"), scene.Object("window2")));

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

}  // namespace
