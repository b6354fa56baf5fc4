// The sixteen thread-safe operations, reached the way a host program reaches
// them: through the registered methods. One table row per operation (and per
// extra class that shares one); every row goes through the same scenarios,
// on a host that gets generated modules and on one that gets class
// extensions.
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "simhost/method_declarations.h"
#include "simhost/trace_capture.h"
#include "support/host_fixture.h"
#include "support/trace_variable.h"

namespace {

using simhost::Argument;

// An argument as a row describes it; the text and the parent window are the
// scene's own objects.
struct RowArgument {
  enum class Kind { kInteger, kBoolean, kText, kParent } kind;
  int64_t value = 0;
};

RowArgument Int(int64_t value) { return {RowArgument::Kind::kInteger, value}; }
RowArgument Bool(uint8_t value) { return {RowArgument::Kind::kBoolean, value}; }
RowArgument Text() { return {RowArgument::Kind::kText, 0}; }
RowArgument Parent() { return {RowArgument::Kind::kParent, 0}; }

using simhost::declarations::kRefresh;
using simhost::declarations::kInvalidate;
using simhost::declarations::kInvalidateRect;
using simhost::declarations::kRefreshRect;
using simhost::declarations::kInvalidateCell;
using simhost::declarations::kShowModal;
using simhost::declarations::kShowModalWithin;

struct OperationCase {
  const char* name;       // for the test's name
  const char* className;  // the target's class
  const char* method;     // as the host program calls it
  std::vector<RowArgument> arguments;
  // The effect, as the host records it: a property name and its value, or a
  // method declaration and its arguments (booleans as the byte received).
  const char* what;
  std::string value;
  const char* nilMessage;
  std::vector<std::string> nilTrace;  // without the "KZR Debug: " prefix
};

// Test parameters print as their names.
void PrintTo(const OperationCase& row, std::ostream* out) { *out << row.name; }

const std::vector<OperationCase>& Operations() {
  static const std::vector<OperationCase> table = {
      {"SetValue", "Progressbar", "SetValueThreadSafeKZR", {Int(7)}, "Value", "7", "control is nil",
       {"SetValueThreadSafeKZR", "value 7", "control is nil"}},
      {"SetMaximum", "Progressbar", "SetMaximumThreadSafeKZR", {Int(250)}, "Maximum", "250", "control is nil",
       {"SetMaximumThreadSafeKZR", "Maximum 250", "control is nil"}},
      {"SetMinimum", "Progressbar", "SetMinimumThreadSafeKZR", {Int(-3)}, "Minimum", "-3", "control is nil",
       {"SetMinimumThreadSafeKZR", "Minimum -3", "control is nil"}},
      {"SetTextOnLabel", "Label", "SetTextThreadSafeKZR", {Text()}, "Text", "\"hello\"", "control is nil",
       {"control is nil"}},
      {"SetTextOnTextArea", "TextArea", "SetTextThreadSafeKZR", {Text()}, "Text", "\"hello\"", "control is nil",
       {"control is nil"}},
      {"SetTextOnTextField", "TextField", "SetTextThreadSafeKZR", {Text()}, "Text", "\"hello\"", "control is nil",
       {"control is nil"}},
      {"SetEnabled", "Label", "SetEnabledThreadSafeKZR", {Bool(1)}, "Enabled", "1", "control is nil",
       {"SetEnabledThreadSafeKZR", "control is nil"}},
      {"SetVisible", "Progressbar", "SetVisibleThreadSafeKZR", {Bool(0)}, "Visible", "0", "control is nil",
       {"SetVisibleThreadSafeKZR", "control is nil"}},
      // EraseBackground left to its declared default, true.
      {"Refresh", "TextField", "RefreshThreadSafeKZR", {}, kRefresh, "1", "control is nil",
       {"RefreshThreadSafeKZR", "control is nil"}},
      {"Invalidate", "Label", "InvalidateThreadSafeKZR", {Bool(0)}, kInvalidate, "0", "control is nil",
       {"InvalidateThreadSafeKZR", "control is nil"}},
      {"InvalidateRectangle", "Progressbar", "InvalidateThreadSafeKZR", {Int(1), Int(2), Int(30), Int(40)},
       kInvalidateRect, "1, 2, 30, 40, 1", "control is nil", {"InvalidateThreadSafe2KZR", "control is nil"}},
      {"InvalidateCell", "Listbox", "InvalidateCellThreadSafeKZR", {Int(4), Int(2)}, kInvalidateCell, "4, 2",
       "control is nil", {"InvalidateCellThreadSafeKZR", "control is nil"}},
      {"WindowRefresh", "Window", "RefreshThreadSafeKZR", {Bool(0)}, kRefresh, "0", "window is nil",
       {"WindowRefreshThreadSafeKZR", "window is nil"}},
      {"WindowRefreshRect", "Window", "RefreshRectThreadSafeKZR", {Int(5), Int(6), Int(70), Int(80), Bool(0)},
       kRefreshRect, "5, 6, 70, 80, 0", "window is nil", {"WindowRefreshRectThreadSafeKZR", "window is nil"}},
      {"WindowInvalidate", "Window", "InvalidateThreadSafeKZR", {}, kInvalidate, "1", "window is nil",
       {"WindowInvalidateThreadSafeKZR", "window is nil"}},
      {"WindowInvalidateRect", "Window", "InvalidateRectThreadSafeKZR", {Int(9), Int(8), Int(7), Int(6)},
       kInvalidateRect, "9, 8, 7, 6, 1", "window is nil", {"WindowInvalidateRectThreadSafeKZR", "window is nil"}},
      {"ShowModal", "MessageDialog", "ShowModalThreadSafeKZR", {}, kShowModal, "", "MessageDialog is nil",
       {"ShowModalThreadSafeKZR", "dialog is nil"}},
      // The host records the parent as "parent #" and its id, which each
      // scene appends.
      {"ShowModalWithin", "MessageDialog", "ShowModalWithinThreadSafeKZR", {Parent()}, kShowModalWithin,
       "parent #", "MessageDialog is nil", {"ShowModalWithinThreadSafeKZR", "dialog is nil"}},
  };
  return table;
}

bool IsDialog(const OperationCase& row) { return std::string(row.className) == "MessageDialog"; }
bool IsWindow(const OperationCase& row) { return std::string(row.className) == "Window"; }

bool Takes(const OperationCase& row, RowArgument::Kind kind) {
  for (const RowArgument& argument : row.arguments) {
    if (argument.kind == kind) return true;
  }
  return false;
}

bool TakesParent(const OperationCase& row) { return Takes(row, RowArgument::Kind::kParent); }
bool TakesText(const OperationCase& row) { return Takes(row, RowArgument::Kind::kText); }

// The objects of one scenario. A control lives in `window`; a window target
// is `window` itself, kept alive by a label in it. A dialog belongs to no
// window, and `window` (its parent, where it takes one) holds no control, so
// a validity test would find it dead: dialogs are not tested.
struct Scene {
  simhost::Object* window = nullptr;
  simhost::Object* target = nullptr;
  simhost::String* text = nullptr;
};

class OperationTable : public HostScenario,
                       public ::testing::WithParamInterface<std::tuple<double, OperationCase>> {
 protected:
  double HostVersion() const { return std::get<0>(GetParam()); }
  const OperationCase& Row() const { return std::get<1>(GetParam()); }

  void LoadPlugin() {
    host().SetVersion(HostVersion());
    host().Load();
  }

  Scene MakeScene() {
    Scene scene;
    scene.window = host().NewWindow();
    scene.text = host().NewString("hello");
    if (IsDialog(Row())) {
      scene.target = host().NewDialog();
    } else if (IsWindow(Row())) {
      host().NewControl("Label", scene.window, "keeps the window alive");
      scene.target = scene.window;
    } else {
      scene.target = host().NewControl(Row().className, scene.window, "target");
    }
    return scene;
  }

  std::vector<Argument> Arguments(const Scene& scene) const {
    std::vector<Argument> arguments;
    for (const RowArgument& argument : Row().arguments) {
      switch (argument.kind) {
        case RowArgument::Kind::kInteger:
          arguments.push_back(Argument::Integer(argument.value));
          break;
        case RowArgument::Kind::kBoolean:
          arguments.push_back(Argument::Boolean(static_cast<uint8_t>(argument.value)));
          break;
        case RowArgument::Kind::kText:
          arguments.push_back(Argument::Text(scene.text));
          break;
        case RowArgument::Kind::kParent:
          arguments.push_back(Argument::Obj(scene.window));
          break;
      }
    }
    return arguments;
  }

  std::string ExpectedValue(const Scene& scene) const {
    return TakesParent(Row()) ? Row().value + std::to_string(scene.window->id) : Row().value;
  }

  void CallOnWorker(const Scene& scene) {
    std::thread worker([&] { EXPECT_TRUE(host().Call(scene.target, Row().method, Arguments(scene))); });
    worker.join();
  }

  // Exactly one effect so far: the row's, on its target, on the main thread;
  // and the plug-in holds nothing any more (a dialog's button included).
  void ExpectOneEffect(const Scene& scene) {
    std::vector<simhost::Effect> effects = host().Effects();
    ASSERT_EQ(effects.size(), 1u);
    EXPECT_EQ(effects[0].target, scene.target);
    EXPECT_EQ(effects[0].what, Row().what);
    EXPECT_EQ(effects[0].value, ExpectedValue(scene));
    EXPECT_TRUE(effects[0].onMainThread);
    EXPECT_TRUE(host().ReferenceProblems().empty());
  }
};

TEST_P(OperationTable, OnTheMainThreadActsAtOnce) {
  LoadPlugin();
  Scene scene = MakeScene();
  ASSERT_TRUE(host().Call(scene.target, Row().method, Arguments(scene)));
  EXPECT_EQ(host().TaskCount(), 0u);
  ExpectOneEffect(scene);
  EXPECT_FALSE(host().TakePendingException().has_value());
}

TEST_P(OperationTable, FromAWorkerActsOnceWhenTheMainThreadPumps) {
  LoadPlugin();
  Scene scene = MakeScene();
  CallOnWorker(scene);
  EXPECT_TRUE(host().Effects().empty()) << "the worker touched the target";
  EXPECT_EQ(host().TaskCount(), 1u);
  // The request holds the objects it names until it has run.
  EXPECT_EQ(scene.target->libraryReferences, 1);
  if (TakesParent(Row())) {
    EXPECT_EQ(scene.window->libraryReferences, 1);
  }
  if (TakesText(Row())) {
    EXPECT_EQ(scene.text->libraryReferences, 1);
  }

  EXPECT_EQ(host().Pump(), 1u);
  ExpectOneEffect(scene);
  EXPECT_EQ(host().Pump(), 0u);
  EXPECT_EQ(host().Effects().size(), 1u);
  EXPECT_TRUE(host().RaisedExceptions().empty());
}

TEST_P(OperationTable, FromAWorkerIsDroppedWhenTheWindowClosedBeforeThePump) {
  LoadPlugin();
  Scene scene = MakeScene();
  CallOnWorker(scene);
  host().CloseWindow(scene.window);
  host().PumpUntilIdle();
  if (IsDialog(Row())) {
    ExpectOneEffect(scene);  // a deferred dialog always runs
  } else {
    EXPECT_TRUE(host().Effects().empty());
  }
  // Performed or not, the request gave back what it held.
  EXPECT_EQ(scene.target->libraryReferences, 0);
  EXPECT_EQ(scene.target->releases, 1);
}

TEST_P(OperationTable, OnTheMainThreadDoesNothingOnAClosedWindow) {
  LoadPlugin();
  Scene scene = MakeScene();
  host().CloseWindow(scene.window);
  ASSERT_TRUE(host().Call(scene.target, Row().method, Arguments(scene)));
  if (IsDialog(Row())) {
    ExpectOneEffect(scene);
  } else {
    EXPECT_TRUE(host().Effects().empty());
  }
  EXPECT_EQ(host().TaskCount(), 0u);
}

TEST_P(OperationTable, NilTargetRaisesNilObjectExceptionAfterItsTrace) {
  {
    TraceVariable trace;
    LoadPlugin();
  }
  Scene scene = MakeScene();
  std::vector<std::string> lines;
  {
    simhost::TraceCapture capture;
    ASSERT_TRUE(host().CallAs(Row().className, nullptr, Row().method, Arguments(scene)));
    lines = capture.Lines();
  }
  std::vector<std::string> expected;
  for (const std::string& line : Row().nilTrace) expected.push_back("KZR Debug: " + line);
  EXPECT_EQ(lines, expected);

  std::optional<simhost::RaisedException> raised = host().TakePendingException();
  ASSERT_TRUE(raised.has_value());
  EXPECT_EQ(raised->className, "NilObjectException");
  EXPECT_EQ(raised->message, std::optional<std::string>(Row().nilMessage));
  EXPECT_EQ(raised->errorNumber, 0);
  EXPECT_TRUE(host().Effects().empty());
  EXPECT_EQ(host().TaskCount(), 0u);
}

TEST_P(OperationTable, NilTargetFromAWorkerRaisesOnTheWorker) {
  LoadPlugin();
  Scene scene = MakeScene();
  std::optional<simhost::RaisedException> onWorker;
  std::thread worker([&] {
    EXPECT_TRUE(host().CallAs(Row().className, nullptr, Row().method, Arguments(scene)));
    onWorker = host().TakePendingException();
  });
  worker.join();
  ASSERT_TRUE(onWorker.has_value());
  EXPECT_EQ(onWorker->className, "NilObjectException");
  EXPECT_EQ(onWorker->message, std::optional<std::string>(Row().nilMessage));
  EXPECT_FALSE(host().TakePendingException().has_value()) << "raised on the main thread";
  EXPECT_EQ(host().TaskCount(), 0u);
  EXPECT_TRUE(host().Effects().empty());
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<double, OperationCase>>& info) {
  const char* host = std::get<0>(info.param) >= 2013.0 ? "Modules" : "ClassExtensions";
  return std::string(host) + "_" + std::get<1>(info.param).name;
}

// 2019.0 gets generated modules of "extends" methods; 2012.5 gets plain class
// extensions. A host program reaches the same operations on both.
INSTANTIATE_TEST_SUITE_P(EveryOperation, OperationTable,
                         ::testing::Combine(::testing::Values(2019.0, 2012.5), ::testing::ValuesIn(Operations())),
                         CaseName);

}  // namespace
