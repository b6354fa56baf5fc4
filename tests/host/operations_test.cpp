// The sixteen thread-safe operations, reached the way a host program reaches
// them: through the registered methods. Every row of the operation table
// (support/operation_rows.h) goes through the same scenarios on its main
// target, on a host that gets generated modules and on one that gets class
// extensions; both register every row.
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "simhost/trace_capture.h"
#include "support/host_fixture.h"
#include "support/operation_rows.h"
#include "support/trace_variable.h"

namespace {

using simhost::Argument;

class OperationTable : public HostScenario, public ::testing::WithParamInterface<std::tuple<double, OperationRow>> {
 protected:
  double HostVersion() const { return std::get<0>(GetParam()); }
  const OperationRow& Row() const { return std::get<1>(GetParam()); }

  void LoadPlugin() {
    host().SetVersion(HostVersion());
    host().Load();
  }

  Scene MakeScene() { return ::MakeScene(host(), Row(), Row().classes.front()); }

  std::vector<Argument> Arguments(const Scene& scene) const { return HostArguments(Row(), scene.text, scene.window); }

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
    EXPECT_EQ(effects[0].what, Row().effect);
    EXPECT_EQ(effects[0].value, ExpectedValue(Row(), scene.window));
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
    ASSERT_TRUE(host().CallAs(Row().classes.front(), nullptr, Row().method, Arguments(scene)));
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
    EXPECT_TRUE(host().CallAs(Row().classes.front(), nullptr, Row().method, Arguments(scene)));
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

std::string CaseName(const ::testing::TestParamInfo<std::tuple<double, OperationRow>>& info) {
  const char* host = std::get<0>(info.param) >= 2013.0 ? "Modules" : "ClassExtensions";
  return std::string(host) + "_" + std::get<1>(info.param).name;
}

// 2019.0 gets generated modules of "extends" methods; 2012.5 gets plain class
// extensions. A host program reaches the same operations on both.
INSTANTIATE_TEST_SUITE_P(EveryOperation, OperationTable,
                         ::testing::Combine(::testing::Values(2019.0, 2012.5), ::testing::ValuesIn(OperationRows())),
                         CaseName);

}  // namespace
