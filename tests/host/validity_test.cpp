// Whether a control or window is still there to act on: a window is alive
// while its ControlCount reads non-zero, a control while its window is, and
// anything else passes. Seen through the operations that test their target,
// on hosts that lack parts of the object model, and in the trace.
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "simhost/trace_capture.h"
#include "support/expected_trace.h"
#include "support/host_fixture.h"
#include "support/trace_variable.h"

namespace {

using simhost::Argument;
using simhost::ControlCountRead;

// Shared fixture with nothing of its own. The tests follow one pattern: load the plug-in, build
// windows and controls on the simulated host, then either call a method straight away or call it
// from a worker and run the queued request with Pump. The outcome is read from the effects the
// host recorded, from the captured trace, or from both.
class Validity : public HostScenario {};

// ---- hosts without parts of the object model

enum class TargetKind { kControl, kWindow, kDialog };
// kDirect calls on the main thread, where the target is tested during the call. kDeferred calls
// from a worker and then pumps, so the target is tested when the queued request runs.
enum class Path { kDirect, kDeferred };

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Path.
// A failing case then names its path instead of showing a raw enum value.
void PrintTo(Path path, std::ostream* out) { *out << (path == Path::kDirect ? "direct" : "deferred"); }

// One row names a single entry point to take away, the object to act on, and whether the operation
// should then reach that object. Each row runs once per Path.
struct IncompleteHostCase {
  const char* name;
  const char* missingEntryPoint;
  TargetKind target;
  // Whether the window is closed before the call, which leaves both the window and its control
  // with a dead window.
  bool windowClosed;
  // The two outcomes are separate because a window operation is tested differently on each path.
  // NoIsa_ClosedWindow, for instance, expects false here and true in actsWhenDeferred.
  bool actsDirectly;
  bool actsWhenDeferred;
};

// Test parameters print as their names.
void PrintTo(const IncompleteHostCase& row, std::ostream* out) { *out << row.name; }

// Combine delivers each parameter as a tuple of row and path, so the nine rows become eighteen
// tests.
class IncompleteHost : public Validity, public ::testing::WithParamInterface<std::tuple<IncompleteHostCase, Path>> {};

TEST_P(IncompleteHost, TestsTargetsAsItsObjectModelAllows) {
  const IncompleteHostCase& row = std::get<0>(GetParam());
  // Removal comes before Load, so the plug-in starts on a host that already lacks the entry point.
  host().RemoveEntryPoint(row.missingEntryPoint);
  host().Load();
  simhost::Object* window = host().NewWindow();
  simhost::Object* bar = host().NewControl("Progressbar", window, "bar");
  host().Hold(bar);  // called after its window closed
  if (row.windowClosed) host().CloseWindow(window);

  // These defaults serve the kControl rows. The branches below replace target, method and
  // arguments together, because a method name is valid only for its own kind of target.
  simhost::Object* target = bar;
  const char* method = "SetValueThreadSafeKZR";
  std::vector<Argument> arguments = {Argument::Integer(5)};
  if (row.target == TargetKind::kWindow) {
    target = window;
    method = "InvalidateThreadSafeKZR";
    arguments = {Argument::Boolean(1)};
  } else if (row.target == TargetKind::kDialog) {
    // The dialog has no link to the window made above, so the state of that window cannot
    // influence the result.
    target = host().NewDialog();
    method = "ShowModalThreadSafeKZR";
    arguments = {};
  }

  // Starts with the deferred expectation; the direct branch overwrites it.
  bool acts = row.actsWhenDeferred;
  if (std::get<1>(GetParam()) == Path::kDirect) {
    acts = row.actsDirectly;
    // The call has to succeed even in rows where nothing acts. A refused target is not reported to
    // the caller and shows only as a missing effect.
    ASSERT_TRUE(host().Call(target, method, arguments));
  } else {
    CallOnWorker(target, method, arguments);
    // One task runs whether or not the target passes, since the worker queues the request and the
    // test is made on delivery.
    EXPECT_EQ(host().Pump(), 1u);
  }
  std::vector<simhost::Effect> effects = host().Effects();
  // This must be an ASSERT, because effects[0] is read below. NoObjectType_ClosedWindow expects 0
  // effects when direct and 1 when deferred.
  ASSERT_EQ(effects.size(), acts ? 1u : 0u);
  if (acts) {
    EXPECT_EQ(effects[0].target, target);
  }
}

INSTANTIATE_TEST_SUITE_P(
    MissingEntryPoints, IncompleteHost,
    ::testing::Combine(
        ::testing::Values(
            // Without class tests every non-null object falls through both and
            // passes, however dead its window. A window operation on the main
            // thread tests its window directly, without class tests, and still
            // finds it dead; its deferred request is tested like any target.
            IncompleteHostCase{"NoObjectType_ControlOfClosedWindow", "pluginObjectType", TargetKind::kControl, true,
                               true, true},
            IncompleteHostCase{"NoObjectType_ClosedWindow", "pluginObjectType", TargetKind::kWindow, true, false, true},
            IncompleteHostCase{"NoIsa_ControlOfClosedWindow", "RuntimeObjectIsa", TargetKind::kControl, true, true,
                               true},
            IncompleteHostCase{"NoIsa_ClosedWindow", "RuntimeObjectIsa", TargetKind::kWindow, true, false, true},
            // Without ControlCount no window is ever alive, nor any control;
            // a dialog needs no window.
            IncompleteHostCase{"NoIntegerGetter_ControlOfLiveWindow", "REALGetPropValueInteger", TargetKind::kControl,
                               false, false, false},
            IncompleteHostCase{"NoIntegerGetter_LiveWindow", "REALGetPropValueInteger", TargetKind::kWindow, false,
                               false, false},
            IncompleteHostCase{"NoIntegerGetter_Dialog", "REALGetPropValueInteger", TargetKind::kDialog, false, true,
                               true},
            // Without a control's window no control is alive; a window is
            // tested on its own.
            IncompleteHostCase{"NoControlWindow_ControlOfLiveWindow", "getControlWindow", TargetKind::kControl, false,
                               false, false},
            IncompleteHostCase{"NoControlWindow_LiveWindow", "getControlWindow", TargetKind::kWindow, false, true,
                               true}),
        ::testing::Values(Path::kDirect, Path::kDeferred)),
    [](const ::testing::TestParamInfo<std::tuple<IncompleteHostCase, Path>>& param) {
      // Test names must be unique within the suite, and each row occurs twice, so the path is
      // appended: NoIsa_ClosedWindow_Direct and NoIsa_ClosedWindow_Deferred.
      return std::string(std::get<0>(param.param).name) +
             (std::get<1>(param.param) == Path::kDirect ? "_Direct" : "_Deferred");
    });

TEST_F(Validity, WithoutClassTestsAControlCountsAsNeitherControlNorWindow) {
  host().RemoveEntryPoint("pluginObjectType");
  LoadWithTrace();
  simhost::Object* window = host().NewWindow();
  simhost::Object* bar = host().NewControl("Progressbar", window, "bar");
  host().Hold(bar);  // called after its window closed
  host().CloseWindow(window);
  std::vector<std::string> lines;
  {
    // The capture lives in its own scope and the lines are copied out before it ends, so the
    // comparison below works on a finished list.
    simhost::TraceCapture capture;
    ASSERT_TRUE(host().Call(bar, "SetValueThreadSafeKZR", {Argument::Integer(5)}));
    lines = capture.Lines();
  }
  // There is no w line and no ControlCount line: the window is never looked up, so its being
  // closed cannot affect the result.
  ExpectTrace(lines, {Line("SetValueThreadSafeKZR"), Line("value 5"), PointerLine("IsValidControl", bar),
                      Line("no RectControl"), Line("no Window"), Line("result 1")});
  EXPECT_EQ(bar->integers["Value"], 5);
}

// ---- what ControlCount says

struct ControlCountCase {
  const char* name;
  std::optional<int64_t> count;  // nothing: left as the read mode finds it
  ControlCountRead read;
  // The expected verdict, used both for the window itself on the main thread and for a control in
  // it when a deferred request is delivered.
  bool valid;
  std::optional<std::string> countLine;  // the "ControlCount" line, if any
};

// Test parameters print as their names.
void PrintTo(const ControlCountCase& row, std::ostream* out) { *out << row.name; }

// Runs the same ControlCount rows against two ways of reaching the window test, so both must agree
// on what counts as alive.
class WindowControlCount : public Validity, public ::testing::WithParamInterface<ControlCountCase> {
 protected:
  // Call this once the window exists and, where timing matters, after the request has been queued:
  // it changes what the next reading of ControlCount finds.
  void Prepare(simhost::Object* window) {
    if (GetParam().count) window->integers["ControlCount"] = *GetParam().count;
    // The fault is keyed by the window, so it is set for this window alone. Stored count and read
    // mode are independent: ReadFails stores 3, yet the reading yields nothing.
    host().ChangeFaults([&](simhost::Faults& faults) { faults.controlCountReads[window] = GetParam().read; });
  }
};

TEST_P(WindowControlCount, DecidesWhetherAWindowIsAliveOnTheMainThread) {
  LoadWithTrace();
  simhost::Object* window = host().NewWindow();
  Prepare(window);
  std::vector<std::string> lines;
  {
    simhost::TraceCapture capture;
    ASSERT_TRUE(host().Call(window, "RefreshThreadSafeKZR", {Argument::Boolean(1)}));
    lines = capture.Lines();
  }
  // These three lines are the same for every row. The rest of the expectation is added according
  // to what the reading gives.
  std::vector<ExpectedLine> expected = {Line("WindowRefreshThreadSafeKZR"), Line("EraseBackground 1"),
                                        PointerLine("IsValidWindow", window)};
  // A failed read has no such line, so the trace goes from IsValidWindow straight to "result 0".
  if (GetParam().countLine) expected.push_back(Line(*GetParam().countLine));
  expected.push_back(Line(GetParam().valid ? "result 1" : "result 0"));
  // The call lines follow only a passing verdict. For a dead window the trace must end at "result
  // 0".
  if (GetParam().valid) {
    expected.push_back(Line("CallMethod"));
    expected.push_back(Line("method declaration Refresh(EraseBackground as boolean)"));
    expected.push_back(Line("parameter 1"));
  }
  ExpectTrace(lines, expected);
  EXPECT_EQ(window->calls.size(), GetParam().valid ? 1u : 0u);
}

TEST_P(WindowControlCount, DecidesWhetherItsControlsAreAliveWhenADeferredRequestRuns) {
  host().Load();
  simhost::Object* window = host().NewWindow();
  simhost::Object* label = host().NewControl("Label", window, "label");
  // The request is queued while the window still holds its label and has no fault set. Prepare
  // changes the count afterwards, so a verdict taken at queueing time would give the wrong answer
  // in the Zero row.
  CallOnWorker(label, "SetEnabledThreadSafeKZR", {Argument::Boolean(1)});
  Prepare(window);
  EXPECT_EQ(host().Pump(), 1u);
  // Checks that the key exists, not its value: a dropped request must not have written Enabled at
  // all.
  EXPECT_EQ(label->booleans.count("Enabled"), GetParam().valid ? 1u : 0u);
  // The reference held for the queued request must be returned whether the request ran or was
  // dropped.
  EXPECT_EQ(label->libraryReferences, 0);
}

// Zero is the only count that rules a window dead once it has been read. The test is for non-zero,
// not for positive, so -2 passes just as 3 does.
INSTANTIATE_TEST_SUITE_P(
    Reads, WindowControlCount,
    ::testing::Values(ControlCountCase{"Three", 3, ControlCountRead::kNormal, true, "ControlCount 3"},
                      ControlCountCase{"Zero", 0, ControlCountRead::kNormal, false, "ControlCount 0"},
                      ControlCountCase{"Negative", -2, ControlCountRead::kNormal, true, "ControlCount -2"},
                      // A failed read writes no count and rules the window dead.
                      ControlCountCase{"ReadFails", 3, ControlCountRead::kFails, false, std::nullopt},
                      // A read that succeeds without a value leaves the -1 the
                      // library started with, which is not 0.
                      ControlCountCase{"ReadSucceedsWithoutValue", 0, ControlCountRead::kSucceedsWithoutValue, true,
                                       "ControlCount -1"}),
    [](const ::testing::TestParamInfo<ControlCountCase>& param) { return std::string(param.param.name); });

// ---- the trace of each kind of target

TEST_F(Validity, LiveControlIsTestedThroughItsWindow) {
  LoadWithTrace();
  simhost::Object* window = host().NewWindow();
  simhost::Object* bar = host().NewControl("Progressbar", window, "bar");
  // A second control makes the count 2, so the ControlCount line below shows a number that depends
  // on what the window holds.
  host().NewControl("Label", window, "label");
  std::vector<std::string> lines;
  {
    simhost::TraceCapture capture;
    ASSERT_TRUE(host().Call(bar, "SetMaximumThreadSafeKZR", {Argument::Integer(9)}));
    lines = capture.Lines();
  }
  // The control test hands over to the window test, and the trace shows one result line for both.
  // With two controls the count is 2, so the result is 1 and Maximum is set.
  ExpectTrace(lines, {Line("SetMaximumThreadSafeKZR"), Line("Maximum 9"), PointerLine("IsValidControl", bar),
                      PointerLine("w", window), PointerLine("IsValidWindow", window), Line("ControlCount 2"),
                      Line("result 1")});
  EXPECT_EQ(bar->integers["Maximum"], 9);
}

TEST_F(Validity, ControlWithoutAWindowIsInvalid) {
  LoadWithTrace();
  // The control is created with a null window, so the lookup succeeds but gives nothing to test.
  simhost::Object* orphan = host().NewControl("Progressbar", nullptr, "orphan");
  std::vector<std::string> lines;
  {
    simhost::TraceCapture capture;
    ASSERT_TRUE(host().Call(orphan, "SetValueThreadSafeKZR", {Argument::Integer(1)}));
    lines = capture.Lines();
  }
  // The null window still goes to the window test, which answers 0 without reading ControlCount.
  // The call itself returns true, and the refusal appears only in the trace and in the empty
  // effects.
  ExpectTrace(lines, {Line("SetValueThreadSafeKZR"), Line("value 1"), PointerLine("IsValidControl", orphan),
                      PointerLine("w", nullptr), PointerLine("IsValidWindow", nullptr), Line("result 0")});
  EXPECT_TRUE(host().Effects().empty());
}

TEST_F(Validity, DeferredDialogPassesWithoutWindowQueries) {
  LoadWithTrace();
  simhost::Object* dialog = host().NewDialog();
  std::vector<std::string> lines;
  {
    // The capture spans both the worker's call and the pump, so one list holds the lines of both
    // threads in order.
    simhost::TraceCapture capture;
    CallOnWorker(dialog, "ShowModalThreadSafeKZR", {});
    EXPECT_EQ(host().Pump(), 1u);
    lines = capture.Lines();
  }
  // The first three lines come from the worker and the rest from delivery. A dialog matches
  // neither class, so it passes with no w or ControlCount line.
  ExpectTrace(lines, {Line("ShowModalThreadSafeKZR"), Line("CallFunction1ThreadSafeKZR"), Line("PerformOnMainThread"),
                      PointerLine("IsValidControl", dialog), Line("no RectControl"), Line("no Window"),
                      Line("result 1"), Line("CallFunction1"), Line("m ShowModal() As MessageDialogButton")});
  EXPECT_EQ(dialog->calls.size(), 1u);
}

TEST_F(Validity, DeferredWindowRequestGoesOnToTheWindowTest) {
  LoadWithTrace();
  simhost::Object* window = host().NewWindow();
  // The window needs a non-zero count to be alive, and this label gives it a count of 1.
  host().NewControl("Label", window, "label");
  std::vector<std::string> lines;
  {
    simhost::TraceCapture capture;
    CallOnWorker(window, "InvalidateRectThreadSafeKZR",
                 {Argument::Integer(1), Argument::Integer(2), Argument::Integer(3), Argument::Integer(4)});
    EXPECT_EQ(host().Pump(), 1u);
    lines = capture.Lines();
  }
  // Deferred requests start with the control test whatever their target. A window fails the
  // RectControl check and moves on to the window test directly, with no w line because it is
  // itself the window.
  ExpectTrace(lines,
              {Line("WindowInvalidateRectThreadSafeKZR"), Line("x 1"), Line("y 2"), Line("w 3"), Line("h 4"),
               Line("EraseBackground 1"), Line("CallMethodThreadSafeKZR"), Line("PerformOnMainThread"),
               PointerLine("IsValidControl", window), Line("no RectControl"), PointerLine("IsValidWindow", window),
               Line("ControlCount 1"), Line("result 1"), Line("CallMethod")});
  ASSERT_EQ(window->calls.size(), 1u);
  using simhost::Value;
  // The caller passes four integers, but the method receives five arguments: EraseBackground is
  // filled in as true, as the trace line "EraseBackground 1" also shows.
  EXPECT_EQ(window->calls[0].arguments, (std::vector<Value>{Value::Integer(1), Value::Integer(2), Value::Integer(3),
                                                            Value::Integer(4), Value::Boolean(1)}));
}

// ---- a list box is tested on the main thread only

// The list box is tested where it is acted on: at once on the main thread,
// at delivery for a worker's call. A worker never reads the list box, its
// window or the window's ControlCount, which the main thread may be
// destroying at that moment.
TEST_F(Validity, CellOfAClosedListboxIsRefusedOnTheMainThreadAndDroppedOnDelivery) {
  LoadWithTrace();
  simhost::Object* window = host().NewWindow();
  simhost::Object* listbox = host().NewControl("Listbox", window, "list");
  host().Hold(listbox);  // called after its window closed
  host().CloseWindow(window);

  // Both halves of the test share these lists, which pins down that the same arguments are traced
  // and the same test is made on either path, with only the queueing lines between them.
  const std::vector<ExpectedLine> arguments = {Line("InvalidateCellThreadSafeKZR"), Line("row 4"), Line("column 2")};
  const std::vector<ExpectedLine> refused = {PointerLine("IsValidControl", listbox), PointerLine("w", window),
                                             PointerLine("IsValidWindow", window), Line("ControlCount 0"),
                                             Line("result 0")};
  std::vector<std::string> lines;
  {
    simhost::TraceCapture capture;
    ASSERT_TRUE(host().Call(listbox, "InvalidateCellThreadSafeKZR", {Argument::Integer(4), Argument::Integer(2)}));
    lines = capture.Lines();
  }
  ExpectTrace(lines, Concatenated({arguments, refused}));
  EXPECT_TRUE(host().Effects().empty());
  // A refusal on the main thread must not turn into a queued request. The zero also makes the
  // count of 1 below attributable to the worker's call alone.
  EXPECT_EQ(host().TaskCount(), 0u);

  {
    simhost::TraceCapture capture;
    CallOnWorker(listbox, "InvalidateCellThreadSafeKZR", {Argument::Integer(4), Argument::Integer(2)});
    EXPECT_EQ(host().TaskCount(), 1u) << "the worker queues the request without testing the list box";
    EXPECT_EQ(host().Pump(), 1u);
    lines = capture.Lines();
  }
  // The refusal lines come after PerformOnMainThread, which places the whole test at delivery and
  // none of it in the worker's call.
  ExpectTrace(lines,
              Concatenated({arguments, {Line("CallMethodThreadSafeKZR"), Line("PerformOnMainThread")}, refused}));
  EXPECT_TRUE(host().Effects().empty());
  // The count covers both calls, so the direct call released nothing and the dropped request
  // released its reference exactly once.
  EXPECT_EQ(listbox->releases, 1) << "the request's reference is given back";
}

TEST_F(Validity, CellOfALiveListboxIsTestedOnlyWhenItRuns) {
  LoadWithTrace();
  simhost::Object* window = host().NewWindow();
  simhost::Object* listbox = host().NewControl("Listbox", window, "list");
  std::vector<std::string> lines;
  {
    simhost::TraceCapture capture;
    // Row 0 is passed on purpose: it has to be traced and delivered like any other number, not
    // treated as a missing argument.
    CallOnWorker(listbox, "InvalidateCellThreadSafeKZR", {Argument::Integer(0), Argument::Integer(3)});
    EXPECT_EQ(host().Pump(), 1u);
    lines = capture.Lines();
  }
  ExpectTrace(lines,
              {Line("InvalidateCellThreadSafeKZR"), Line("row 0"), Line("column 3"), Line("CallMethodThreadSafeKZR"),
               Line("PerformOnMainThread"), PointerLine("IsValidControl", listbox), PointerLine("w", window),
               PointerLine("IsValidWindow", window), Line("ControlCount 1"), Line("result 1"), Line("CallMethod")});
  ASSERT_EQ(listbox->calls.size(), 1u);
  EXPECT_EQ(listbox->calls[0].arguments,
            (std::vector<simhost::Value>{simhost::Value::Integer(0), simhost::Value::Integer(3)}));
  // The call was made from a worker, so this shows that the list box itself was touched on the
  // main thread.
  EXPECT_TRUE(listbox->calls[0].onMainThread);
}

}  // namespace
