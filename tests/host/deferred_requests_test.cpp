// Work a worker thread asks for and the main thread performs: the trace of
// both halves, the values that cross over unchanged, the references a
// request holds until it has run, and what the caller is told when the host
// cannot run the work later.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "simhost/trace_capture.h"
#include "support/expected_trace.h"
#include "support/host_fixture.h"
#include "support/host_methods.h"
#include "support/operation_rows.h"
#include "support/trace_variable.h"

namespace {

using simhost::Argument;

using host_methods::kInvalidateRect;
using host_methods::kRefresh;
using host_methods::kRefreshRect;
using host_methods::kShowModalWithin;

// The operating system's identifier of the calling thread, as the plug-in
// writes it to the trace.
int64_t OsThreadId() {
#ifdef _WIN32
  return static_cast<int64_t>(GetCurrentThreadId());
#else
  // The id goes through uint32_t, so widening it to 64 bits cannot extend a sign, and the decimal
  // text compared with the trace is that of an unsigned 32-bit number on both platforms.
  return static_cast<int64_t>(static_cast<uint32_t>(gettid()));
#endif
}

// The validity lines of a control in a live window.
std::vector<ExpectedLine> LiveControlLines(const simhost::Object* control, int64_t controlCount) {
  // The order matters, because callers splice these five lines into an exact expected trace. The
  // window appears twice, first as the control's window and then as the argument of its own test.
  // The caller gives the number of controls in that window, 1 in the tests below, since each puts
  // a single control in it.
  return {PointerLine("IsValidControl", control), PointerLine("w", control->window),
          PointerLine("IsValidWindow", control->window), Line("ControlCount " + std::to_string(controlCount)),
          Line("result 1")};
}

// Adds nothing to HostScenario. It names the suite and is the base of the parameterised fixtures
// further down.
class DeferredRequests : public HostScenario {};

// ---- the trace of both halves

TEST_F(DeferredRequests, WorkerSetVisibleNamesItsThreadThenTheCreator) {
  LoadWithTrace();
  simhost::Object* window = host().NewWindow();
  simhost::Object* label = host().NewControl("Label", window, "label");
  std::vector<std::string> lines;
  // Written by the worker and read only after join(), which orders the two accesses, so no lock is
  // needed.
  int64_t workerId = 0;
  {
    // The capture starts after the window and label exist, so their creation cannot add lines, and
    // the lines are copied out before the capture ends with its block.
    simhost::TraceCapture capture;
    std::thread worker([&] {
      workerId = OsThreadId();
      // EXPECT and not ASSERT, since a fatal assertion would return from the lambda only and let
      // the test body run on.
      EXPECT_TRUE(host().Call(label, "SetVisibleThreadSafeKZR", {Argument::Boolean(1)}));
    });
    worker.join();
    // Pumping inside the same capture puts the main thread's half directly after the worker's, in
    // one list.
    EXPECT_EQ(host().Pump(), 1u);
    lines = capture.Lines();
  }
  // The worker writes the first five lines, up to the REALSetPropValue one. PerformOnMainThread
  // begins the second half, so the control's validity is tested when the request runs and not when
  // it is made.
  ExpectTrace(lines, Concatenated({{Line("SetVisibleThreadSafeKZR"), Line("value 1"),
                                    Line("CurrentThreadID " + std::to_string(workerId)), Line("isMainThread 0"),
                                    Line("REALSetPropValueThreadSafeKZR"), Line("PerformOnMainThread")},
                                   LiveControlLines(label, 1)}));
  // Without this check the trace would also match if both halves had run on one thread.
  EXPECT_NE(workerId, OsThreadId());
  EXPECT_EQ(label->booleans["Visible"], 1);
}

TEST_F(DeferredRequests, MainThreadSetVisibleNamesTheMainThread) {
  LoadWithTrace();
  simhost::Object* window = host().NewWindow();
  simhost::Object* label = host().NewControl("Label", window, "label");
  std::vector<std::string> lines;
  {
    simhost::TraceCapture capture;
    ASSERT_TRUE(host().Call(label, "SetVisibleThreadSafeKZR", {Argument::Boolean(0)}));
    lines = capture.Lines();
  }
  // A direct call goes from the thread test straight to the validity lines. No REALSetPropValue or
  // PerformOnMainThread line stands between them, which shows that nothing was queued, yet the
  // control is tested just as in the deferred case.
  ExpectTrace(lines, Concatenated({{Line("SetVisibleThreadSafeKZR"), Line("value 0"),
                                    Line("CurrentThreadID " + std::to_string(OsThreadId())), Line("isMainThread 1")},
                                   LiveControlLines(label, 1)}));
  EXPECT_EQ(label->booleans["Visible"], 0);
}

TEST_F(DeferredRequests, WorkerCallRegistersOneTaskThatRunsOnTheNextTurn) {
  host().Load();
  simhost::Object* window = host().NewWindow();
  simhost::Object* bar = host().NewControl("Progressbar", window, "bar");
  CallOnWorker(bar, "SetValueThreadSafeKZR", {Argument::Integer(5)});
  std::vector<uint32_t> ids = host().TaskIds();
  // Fatal, because ids[0] is read below.
  ASSERT_EQ(ids.size(), 1u);
  // Period 0: the host calls the task on its next turn, not after a delay.
  EXPECT_EQ(host().TaskPeriod(ids[0]), std::optional<uint32_t>(0));
  EXPECT_EQ(host().Pump(), 1u);
  // No period is reported for the id any more, so the task was removed by its one run and cannot
  // come round again.
  EXPECT_EQ(host().TaskPeriod(ids[0]), std::nullopt);
  EXPECT_EQ(bar->integers["Value"], 5);
}

TEST_F(DeferredRequests, DeferredRefreshIsTestedThenCalledByDeclaration) {
  LoadWithTrace();
  simhost::Object* window = host().NewWindow();
  simhost::Object* field = host().NewControl("TextField", window, "field");
  std::vector<std::string> workerLines;
  std::vector<std::string> mainLines;
  {
    simhost::TraceCapture capture;
    // Called without its optional argument. The expected lines show that EraseBackground then
    // counts as true: it is traced as 1 here and reaches the host as parameter 1. Two separate
    // captures tie each line to the half that wrote it.
    CallOnWorker(field, "RefreshThreadSafeKZR", {});
    workerLines = capture.Lines();
  }
  {
    simhost::TraceCapture capture;
    EXPECT_EQ(host().Pump(), 1u);
    mainLines = capture.Lines();
  }
  ExpectTrace(workerLines, {Line("RefreshThreadSafeKZR"), Line("EraseBackground 1"), Line("CallMethodThreadSafeKZR")});
  // The validity lines stand between PerformOnMainThread and CallMethod, so the test of the
  // control comes before the host method is called.
  ExpectTrace(mainLines,
              Concatenated({{Line("PerformOnMainThread")},
                            LiveControlLines(field, 1),
                            {Line("CallMethod"), Line("method declaration Refresh(EraseBackground as boolean)"),
                             Line("parameter 1")}}));
  ASSERT_EQ(field->calls.size(), 1u);
  EXPECT_EQ(field->calls[0].arguments, (std::vector<simhost::Value>{simhost::Value::Boolean(1)}));
}

TEST_F(DeferredRequests, DeferredDialogWithoutParentTracesANullParent) {
  LoadWithTrace();
  simhost::Object* dialog = host().NewDialog();
  std::vector<std::string> lines;
  {
    simhost::TraceCapture capture;
    CallOnWorker(dialog, "ShowModalWithinThreadSafeKZR", {Argument::Obj(nullptr)});
    EXPECT_EQ(host().Pump(), 1u);
    lines = capture.Lines();
  }
  // The dialog is neither a RectControl nor a Window, so its test ends with result 1 and reads no
  // ControlCount. The parent is only printed, as a null pointer, and has no validity lines of its
  // own.
  ExpectTrace(lines,
              {Line("ShowModalWithinThreadSafeKZR"), Line("CallFunction2ThreadSafeKZR"), Line("PerformOnMainThread"),
               PointerLine("IsValidControl", dialog), Line("no RectControl"), Line("no Window"), Line("result 1"),
               Line("CallFunction2"), Line(std::string("m ") + kShowModalWithin), PointerLine("parent", nullptr)});
}

// ---- values cross over as received

enum class Path { kDirect, kDeferred };

void PrintTo(Path path, std::ostream* out) { *out << (path == Path::kDirect ? "direct" : "deferred"); }

// A boolean byte of 2: methods get the byte itself, property setters true.
struct ByteCase {
  // Becomes the first part of the test's name, so it must be unique among the rows and hold only
  // letters, digits and underscores.
  const char* name;
  const char* className;  // "Window" for the window itself
  const char* method;
  std::vector<Argument> arguments;
  const char* what;               // property name or method declaration
  // For a property only the first element is compared. For a method the whole list must match in
  // length and order.
  std::vector<int64_t> recorded;  // the property's byte, or the method's arguments
  // Chooses where the test looks for the result: the target's booleans when true, its recorded
  // calls when false.
  bool property;
};

// Test parameters print as their names.
void PrintTo(const ByteCase& row, std::ostream* out) { *out << row.name; }

// Each row is combined with both paths, so the six rows below make twelve tests, and a direct call
// and a deferred one must leave the same result.
class BooleanByte : public DeferredRequests, public ::testing::WithParamInterface<std::tuple<ByteCase, Path>> {};

// Every row sends the byte 2. For Refresh the recorded argument must still be 2, while for
// SetVisible the property must read 1. A path that turned the byte into 1 too early would fail the
// method rows, and one that stored it raw would fail the property rows.
TEST_P(BooleanByte, ReachesTheHostAsTheOperationPassesIt) {
  const ByteCase& row = std::get<0>(GetParam());
  host().Load();
  simhost::Object* window = host().NewWindow();
  simhost::Object* control = host().NewControl("Label", window, "label");
  // Any class name other than "Window" ends up on the one Label made above, so a row for another
  // control class would need a control of its own here.
  simhost::Object* target = std::string(row.className) == "Window" ? window : control;

  if (std::get<1>(GetParam()) == Path::kDirect) {
    ASSERT_TRUE(host().Call(target, row.method, row.arguments));
  } else {
    CallOnWorker(target, row.method, row.arguments);
    EXPECT_EQ(host().Pump(), 1u);
  }
  if (row.property) {
    // The count comes first and is fatal, since at() throws when the property was never set.
    ASSERT_EQ(target->booleans.count(row.what), 1u);
    EXPECT_EQ(target->booleans.at(row.what), row.recorded[0]);
  } else {
    ASSERT_EQ(target->calls.size(), 1u);
    EXPECT_EQ(target->calls[0].declaration, row.what);
    std::vector<int64_t> received;
    // Reading only the integer member is enough because the rows pass nothing but integers and
    // booleans. InvalidateRectangle, for example, gives 1, 2, 3, 4, 2.
    for (const simhost::Value& value : target->calls[0].arguments) received.push_back(value.integer);
    EXPECT_EQ(received, row.recorded);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Two, BooleanByte,
    ::testing::Combine(
        ::testing::Values(
            ByteCase{"Refresh", "Label", "RefreshThreadSafeKZR", {Argument::Boolean(2)}, kRefresh, {2}, false},
            ByteCase{"InvalidateRectangle",
                     "Label",
                     "InvalidateThreadSafeKZR",
                     {Argument::Integer(1), Argument::Integer(2), Argument::Integer(3), Argument::Integer(4),
                      Argument::Boolean(2)},
                     kInvalidateRect,
                     {1, 2, 3, 4, 2},
                     false},
            ByteCase{"WindowRefresh", "Window", "RefreshThreadSafeKZR", {Argument::Boolean(2)}, kRefresh, {2}, false},
            ByteCase{"WindowRefreshRect",
                     "Window",
                     "RefreshRectThreadSafeKZR",
                     {Argument::Integer(5), Argument::Integer(6), Argument::Integer(7), Argument::Integer(8),
                      Argument::Boolean(2)},
                     kRefreshRect,
                     {5, 6, 7, 8, 2},
                     false},
            ByteCase{"SetEnabled", "Label", "SetEnabledThreadSafeKZR", {Argument::Boolean(2)}, "Enabled", {1}, true},
            ByteCase{"SetVisible", "Label", "SetVisibleThreadSafeKZR", {Argument::Boolean(2)}, "Visible", {1}, true}),
        ::testing::Values(Path::kDirect, Path::kDeferred)),
    [](const ::testing::TestParamInfo<std::tuple<ByteCase, Path>>& param) {
      // Gives names such as Refresh_Direct and Refresh_Deferred; the suffix keeps the two tests of
      // a row apart.
      return std::string(std::get<0>(param.param).name) +
             (std::get<1>(param.param) == Path::kDirect ? "_Direct" : "_Deferred");
    });

TEST_F(DeferredRequests, BooleanByteTracesAsOneButIsPassedOnAsItCame) {
  LoadWithTrace();
  simhost::Object* window = host().NewWindow();
  simhost::Object* label = host().NewControl("Label", window, "label");
  std::vector<std::string> lines;
  {
    simhost::TraceCapture capture;
    CallOnWorker(label, "RefreshThreadSafeKZR", {Argument::Boolean(2)});
    EXPECT_EQ(host().Pump(), 1u);
    lines = capture.Lines();
  }
  // The same byte shows up twice in different forms: the worker's half prints it as a truth value,
  // EraseBackground 1, and the main thread's half prints what it hands to the host, parameter 2.
  ExpectTrace(
      lines,
      Concatenated({{Line("RefreshThreadSafeKZR"), Line("EraseBackground 1"), Line("CallMethodThreadSafeKZR"),
                     Line("PerformOnMainThread")},
                    LiveControlLines(label, 1),
                    {Line("CallMethod"), Line(std::string("method declaration ") + kRefresh), Line("parameter 2")}}));
}

class NullArgument : public DeferredRequests, public ::testing::WithParamInterface<Path> {
 protected:
  // Returns void because ASSERT_TRUE needs that. A failure there leaves only this helper, and the
  // calling test carries on to its own checks.
  void Run(simhost::Object* target, const char* method, const std::vector<Argument>& arguments) {
    if (GetParam() == Path::kDirect) {
      ASSERT_TRUE(host().Call(target, method, arguments));
    } else {
      CallOnWorker(target, method, arguments);
      EXPECT_EQ(host().Pump(), 1u);
    }
  }
};

TEST_P(NullArgument, NullTextIsSetAsNullAndTakesNoReference) {
  host().Load();
  simhost::Object* window = host().NewWindow();
  simhost::Object* area = host().NewControl("TextArea", window, "area");
  // Seeds the property so that a null stored by the call differs from a call that did nothing.
  // Without the seed, operator[] below would itself create an empty entry and the comparison would
  // pass.
  area->strings["Text"] = "before";
  Run(area, "SetTextThreadSafeKZR", {Argument::Text(nullptr)});
  ASSERT_EQ(area->strings.count("Text"), 1u);
  EXPECT_EQ(area->strings["Text"], std::nullopt);
  // No string was made, locked or released on the way.
  EXPECT_TRUE(host().Strings().empty());
  EXPECT_TRUE(host().ReferenceProblems().empty());
}

TEST_P(NullArgument, NullParentIsPassedAsNullAndTakesNoReference) {
  host().Load();
  simhost::Object* dialog = host().NewDialog();
  Run(dialog, "ShowModalWithinThreadSafeKZR", {Argument::Obj(nullptr)});
  ASSERT_EQ(dialog->calls.size(), 1u);
  EXPECT_EQ(dialog->calls[0].declaration, kShowModalWithin);
  // One argument holding null is expected, not an empty argument list: the parent is passed on
  // even when there is none.
  EXPECT_EQ(dialog->calls[0].arguments, (std::vector<simhost::Value>{simhost::Value::Of(nullptr)}));
  EXPECT_TRUE(host().ReferenceProblems().empty());
  EXPECT_EQ(dialog->libraryReferences, 0);
}

INSTANTIATE_TEST_SUITE_P(BothPaths, NullArgument, ::testing::Values(Path::kDirect, Path::kDeferred),
                         [](const ::testing::TestParamInfo<Path>& param) {
                           return param.param == Path::kDirect ? "Direct" : "Deferred";
                         });

// ---- references held until the request has run

TEST_F(DeferredRequests, TextIsHeldUntilRunAndReleasedEvenWhenDropped) {
  host().Load();
  simhost::Object* window = host().NewWindow();
  simhost::Object* label = host().NewControl("Label", window, "label");
  host().Hold(label);  // read after its window closed
  simhost::String* text = host().NewString("late");
  // The id is copied now because the string is freed when the request has run. From then on the
  // test finds its record by id and no longer touches the pointer.
  const uint64_t textId = text->id;
  CallOnWorker(label, "SetTextThreadSafeKZR", {Argument::Text(text)});
  // The program's temporary went when the call returned; only the request
  // keeps the text alive.
  EXPECT_EQ(text->hostReferences, 0);
  // The request holds one reference on the text and one on the label, so both outlive the worker's
  // call.
  EXPECT_EQ(text->libraryReferences, 1);
  EXPECT_EQ(label->libraryReferences, 1);

  // Closing the window before the pump makes the label invalid by the time the request runs. The
  // task still runs and counts as 1, but the text is not set, and the references have to be given
  // back on this path too.
  host().CloseWindow(window);
  EXPECT_EQ(host().Pump(), 1u);
  // Uses count() because operator[] would insert the very entry whose absence is being checked.
  EXPECT_EQ(label->strings.count("Text"), 0u);
  // Released once, and so freed.
  std::vector<simhost::StringRecord> strings = host().StringRecords();
  auto record = std::find_if(strings.begin(), strings.end(),
                             [&](const simhost::StringRecord& string) { return string.id == textId; });
  // Must stop the test on failure, as the iterator is dereferenced next.
  ASSERT_NE(record, strings.end());
  EXPECT_TRUE(record->freed);
  EXPECT_EQ(record->releases, 1);
  EXPECT_EQ(label->libraryReferences, 0);
  // The count of releases is checked beside the balance of zero: together they show one reference
  // taken and one given back.
  EXPECT_EQ(label->releases, 1);
}

TEST_F(DeferredRequests, ParentIsHeldButNotTestedAndIsReleased) {
  host().Load();
  simhost::Object* parent = host().NewWindow("parent");
  host().NewControl("Label", parent, "label");
  simhost::Object* dialog = host().NewDialog();
  CallOnWorker(dialog, "ShowModalWithinThreadSafeKZR", {Argument::Obj(parent)});
  EXPECT_EQ(parent->libraryReferences, 1);
  EXPECT_EQ(dialog->libraryReferences, 1);

  // The parent is closed while the request waits. Only the target of a request is tested, so the
  // dialog is still shown with the closed window as its parent, and the request's reference is
  // what it relies on until then.
  host().CloseWindow(parent);
  EXPECT_EQ(host().Pump(), 1u);
  ASSERT_EQ(dialog->calls.size(), 1u);
  EXPECT_EQ(dialog->calls[0].arguments, (std::vector<simhost::Value>{simhost::Value::Of(parent)}));
  EXPECT_EQ(parent->libraryReferences, 0);
  EXPECT_EQ(parent->releases, 1);
  EXPECT_EQ(dialog->releases, 1);
}

TEST_F(DeferredRequests, RequestsOfOneWorkerRunInTheOrderMade) {
  host().Load();
  simhost::Object* window = host().NewWindow();
  simhost::Object* bar = host().NewControl("Progressbar", window, "bar");
  std::thread worker([&] {
    EXPECT_TRUE(host().Call(bar, "SetMinimumThreadSafeKZR", {Argument::Integer(10)}));
    EXPECT_TRUE(host().Call(bar, "SetMaximumThreadSafeKZR", {Argument::Integer(20)}));
    // Three calls of the same setter show that requests are not merged: 11, 12 and 13 must each
    // arrive, not just the last.
    for (int value = 11; value <= 13; ++value) {
      EXPECT_TRUE(host().Call(bar, "SetValueThreadSafeKZR", {Argument::Integer(value)}));
    }
    EXPECT_TRUE(host().Call(bar, "InvalidateThreadSafeKZR", {}));
  });
  worker.join();
  // Two limits, three values and one invalidate make six requests, each with a task of its own,
  // and a single turn runs them all.
  EXPECT_EQ(host().TaskCount(), 6u);
  EXPECT_EQ(host().Pump(), 6u);
  std::vector<std::string> seen;
  // Joins each effect into text such as Value=11, so one comparison covers the order, the
  // operation and the value. Invalidate, called without an argument, is recorded with 1.
  for (const simhost::Effect& effect : host().Effects()) seen.push_back(effect.what + "=" + effect.value);
  EXPECT_EQ(seen, (std::vector<std::string>{"Minimum=10", "Maximum=20", "Value=11", "Value=12", "Value=13",
                                            std::string(host_methods::kInvalidate) + "=1"}));
}

// ---- the job runs once, on the main thread

TEST_F(DeferredRequests, TaskCalledOffTheMainThreadDoesNothingUntilTheMainThreadRunsIt) {
  host().Load();
  simhost::Object* window = host().NewWindow();
  simhost::Object* bar = host().NewControl("Progressbar", window, "bar");
  CallOnWorker(bar, "SetValueThreadSafeKZR", {Argument::Integer(3)});
  ASSERT_EQ(host().TaskCount(), 1u);
  uint32_t task = host().TaskIds()[0];
  // CallTask() returning true shows that the task was really called on this second thread, so the
  // missing effect below is the plug-in's own refusal to act there.
  std::thread misbehaving([&] { EXPECT_TRUE(host().CallTask(task)); });
  misbehaving.join();
  EXPECT_TRUE(host().Effects().empty());
  // The same id must still be registered. If the call on the wrong thread had used up the task,
  // the pump below would run nothing and the value would be lost.
  EXPECT_EQ(host().TaskIds(), (std::vector<uint32_t>{task}));
  EXPECT_EQ(host().Pump(), 1u);
  EXPECT_EQ(bar->integers["Value"], 3);
}

TEST_F(DeferredRequests, DialogWhoseModalLoopRunsOtherTasksIsShownOnce) {
  host().Load();
  simhost::Object* window = host().NewWindow();
  simhost::Object* bar = host().NewControl("Progressbar", window, "bar");
  simhost::Object* dialog = host().NewDialog();
  // Pumps again from inside the dialog, as a modal loop does. The dialog's own task has not
  // returned at that point, so a request not yet marked as taken would show the dialog a second
  // time from within itself.
  host().OnShowModal([this] { host().Pump(); });
  std::thread worker([&] {
    EXPECT_TRUE(host().Call(dialog, "ShowModalThreadSafeKZR", {}));
    EXPECT_TRUE(host().Call(bar, "SetValueThreadSafeKZR", {Argument::Integer(8)}));
  });
  worker.join();
  // The result is not checked, because the nested pump takes part of the work and the two turns
  // share the tasks between them.
  host().Pump();
  EXPECT_EQ(dialog->calls.size(), 1u);
  EXPECT_EQ(bar->integers["Value"], 8);
  std::vector<simhost::Effect> effects = host().Effects();
  ASSERT_EQ(effects.size(), 2u);
  // The dialog was requested first and its effect is recorded before the loop runs, so it comes
  // ahead of the bar's.
  EXPECT_EQ(effects[0].target, dialog);  // the value was set inside the modal loop
  EXPECT_EQ(effects[1].target, bar);
  EXPECT_EQ(host().TaskCount(), 0u);
}

TEST_F(DeferredRequests, HostThatCannotRemoveTasksStillRunsEachRequestOnce) {
  // Taken away before Load(), so the plug-in meets a host without this entry point from the start.
  host().RemoveEntryPoint("PluginUnregisterBackgroundTask");
  host().Load();
  simhost::Object* window = host().NewWindow();
  simhost::Object* bar = host().NewControl("Progressbar", window, "bar");
  CallOnWorker(bar, "SetValueThreadSafeKZR", {Argument::Integer(4)});
  // The first turn does the work. The two that follow call a task whose request is already done,
  // and must add no second effect.
  for (int turn = 0; turn < 3; ++turn) host().Pump();
  EXPECT_EQ(host().Effects().size(), 1u);
  EXPECT_EQ(bar->integers["Value"], 4);
  // The reference goes back once the request has run, even though its task stays registered.
  EXPECT_EQ(bar->libraryReferences, 0);
  // Such a host keeps calling the task; it stays registered on purpose.
  SkipTaskAudit();
}

// ---- the host lacks what the work needs

TEST_F(DeferredRequests, MethodTheHostLacksIsSkippedButReferencesAreReleased) {
  // The method is removed from RectControl, where Label gets it by inheritance.
  host().RemoveMethod("RectControl", kRefresh);
  host().Load();
  simhost::Object* window = host().NewWindow();
  simhost::Object* label = host().NewControl("Label", window, "label");
  // Call() still returns true here: the plug-in's own method is found, and only the host's Refresh
  // behind it is missing.
  ASSERT_TRUE(host().Call(label, "RefreshThreadSafeKZR", {}));
  CallOnWorker(label, "RefreshThreadSafeKZR", {});
  EXPECT_EQ(host().Pump(), 1u);
  EXPECT_TRUE(host().Effects().empty());
  // Two calls but one release: the deferred request took a reference and gave it back, while the
  // direct call on the main thread took none.
  EXPECT_EQ(label->releases, 1);
}

// Every operation on each of its classes, so every kind of request.
class HostWithoutBackgroundTasks : public DeferredRequests, public ::testing::WithParamInterface<RowOnClass> {};

// Each kind of request fails at the moment its task should be registered, after the references
// were taken. The test checks that the caller gets an exception, that nothing stays queued or
// held, and that the same operation still works from the main thread.
TEST_P(HostWithoutBackgroundTasks, WorkerIsToldAndNothingIsHeld) {
  const OperationRow& row = GetParam().row;
  host().RemoveEntryPoint("PluginRegisterBackgroundTask");
  host().Load();
  Scene scene = MakeScene(host(), row, GetParam().className);
  simhost::Object* window = scene.window;
  simhost::Object* target = scene.target;
  simhost::String* text = scene.text;
  std::vector<Argument> arguments = HostArguments(row, text, window);

  std::optional<simhost::RaisedException> onWorker;
  std::thread worker([&] {
    // True means only that the method was found and called. The failure arrives as a pending
    // exception, which is taken on the worker itself, right after the call that raised it.
    EXPECT_TRUE(host().Call(target, row.method, arguments));
    onWorker = host().TakePendingException();
  });
  worker.join();

  ASSERT_TRUE(onWorker.has_value());
  EXPECT_EQ(onWorker->className, "RuntimeException");
  EXPECT_EQ(
      onWorker->message,
      std::optional<std::string>("Cannot defer the call to the main thread: the host does not run background tasks."));
  EXPECT_EQ(onWorker->errorNumber, 0);
  EXPECT_EQ(host().TaskCount(), 0u);
  EXPECT_TRUE(host().Effects().empty());
  // Whatever the creator took it gave back at once.
  EXPECT_TRUE(host().ReferenceProblems().empty());
  // One release shows that the target was taken before the failure and then given back. A row that
  // takes text must also release the text once, and other rows must leave it untouched.
  EXPECT_EQ(target->releases, 1);
  EXPECT_EQ(text->releases, TakesText(row) ? 1 : 0);
  // When the window is itself the target, its release is already counted above, so expecting 0 or
  // 1 for it as a parent would be wrong.
  if (target != window) {
    EXPECT_EQ(window->releases, TakesParent(row) ? 1 : 0);
  }

  // The main thread needs no background task and acts as usual.
  ASSERT_TRUE(host().Call(target, row.method, arguments));
  // The total is 1 because the worker's failed call left no effect behind, so this one comes from
  // the direct call.
  EXPECT_EQ(host().Effects().size(), 1u);
  EXPECT_FALSE(host().TakePendingException().has_value());
}

// One test for each pair of operation and class, named after both, so a failure tells which kind
// of request leaked or stayed silent.
INSTANTIATE_TEST_SUITE_P(EveryOperation, HostWithoutBackgroundTasks, ::testing::ValuesIn(EveryRowOnEveryClass()),
                         [](const ::testing::TestParamInfo<RowOnClass>& param) { return RowOnClassName(param.param); });

}  // namespace
