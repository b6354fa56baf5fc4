// The thread-safe operations, reached the way a host program reaches them:
// through the registered methods. Every row of the operation table
// (support/operation_rows.h), and every row that takes integers once more
// with values beyond 32 bits, goes through the same scenarios on its main
// target, on a host that gets generated modules and on one that gets class
// extensions, each picked to register the row (support/registration_paths.h).
// Then every row on every class it
// names and every kind of host: from the main thread it acts at once, from a
// worker on the next turn of the event loop, and on a host version that does
// not register it the host program cannot find it. The methods registered on
// RectControl reach every control that derives from it.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "simhost/trace_capture.h"
#include "src/host/host_versions.h"
#include "support/host_fixture.h"
#include "support/operation_rows.h"
#include "support/registration_paths.h"
#include "support/trace_variable.h"

namespace {

using simhost::Argument;
using simhost::Effect;
using simhost::Object;

// The row's one effect, the last one recorded: on `target`, with the row's
// value, on the main thread.
void ExpectEffectOf(const OperationRow& row, const Effect& effect, const Object* target, const Object* window) {
  EXPECT_EQ(effect.target, target);
  EXPECT_EQ(effect.what, row.effect);
  EXPECT_EQ(effect.value, ExpectedValue(row, window));
  EXPECT_TRUE(effect.onMainThread);
}

// ---- every scenario, on the row's main target

class OperationTable : public HostScenario, public ::testing::WithParamInterface<std::tuple<double, OperationRow>> {
 protected:
  double HostVersion() const { return std::get<0>(GetParam()); }
  const OperationRow& Row() const { return std::get<1>(GetParam()); }

  void LoadPlugin() {
    host().SetVersion(HostVersion());
    host().Load();
  }

  void LoadPluginWithTheTraceOn() {
    TraceVariable trace;
    LoadPlugin();
  }

  // The trace lines a call of the row on `target` writes, as the class of
  // the row's main target.
  std::vector<std::string> TraceOfCallOn(Object* target, const Scene& scene) {
    simhost::TraceCapture capture;
    EXPECT_TRUE(host().CallAs(Row().classes.front(), target, Row().method, Arguments(scene)));
    return capture.Lines();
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
    std::vector<Effect> effects = host().Effects();
    ASSERT_EQ(effects.size(), 1u);
    ExpectEffectOf(Row(), effects[0], scene.target, scene.window);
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

// On the main thread a control is tested as a control (and then its
// window), a window as a window, and a dialog not at all: the first
// validity line of the trace says which test ran.
TEST_P(OperationTable, OnTheMainThreadTestsItsTargetAsTheKindItIs) {
  LoadPluginWithTheTraceOn();
  Scene scene = MakeScene();
  std::vector<std::string> lines = TraceOfCallOn(scene.target, scene);
  auto firstTest = std::find_if(lines.begin(), lines.end(),
                                [](const std::string& line) { return line.rfind("KZR Debug: IsValid", 0) == 0; });
  if (IsDialog(Row())) {
    EXPECT_EQ(firstTest, lines.end()) << "a dialog was tested: " << *firstTest;
    return;
  }
  ASSERT_NE(firstTest, lines.end()) << "no validity test";
  const std::string expected = IsWindow(Row()) ? "KZR Debug: IsValidWindow " : "KZR Debug: IsValidControl ";
  EXPECT_EQ(firstTest->rfind(expected, 0), 0u) << "tested with " << *firstTest << ", not " << expected;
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
  // The program lets go of a control or dialog once it has made the call;
  // then only the request keeps it alive, through its validity test and its
  // work, and its one release frees it.
  const uint64_t targetId = scene.target->id;
  const bool programLetsGo = !IsWindow(Row());
  if (programLetsGo) host().Release(scene.target);
  host().CloseWindow(scene.window);
  host().PumpUntilIdle();
  if (IsDialog(Row())) {
    ExpectOneEffect(scene);  // a deferred dialog always runs
  } else {
    EXPECT_TRUE(host().Effects().empty());
  }
  // Performed or not, the request gave back what it held.
  if (programLetsGo) {
    std::vector<simhost::FreedObject> freed = host().FreedObjects();
    auto target = std::find_if(freed.begin(), freed.end(),
                               [&](const simhost::FreedObject& object) { return object.id == targetId; });
    ASSERT_NE(target, freed.end()) << "the target was not freed";
    EXPECT_EQ(target->releases, 1);
  } else {
    EXPECT_EQ(scene.target->libraryReferences, 0);
    EXPECT_EQ(scene.target->releases, 1);
  }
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
  LoadPluginWithTheTraceOn();
  Scene scene = MakeScene();
  std::vector<std::string> lines = TraceOfCallOn(nullptr, scene);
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
  return PathName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
}

// Each row on a host of each way that registers it: generated modules of
// "extends" methods, or plain class extensions. A host program reaches the
// same operations on both.
std::vector<std::tuple<double, OperationRow>> OnHostsRegistering(const std::vector<OperationRow>& rows) {
  std::vector<std::tuple<double, OperationRow>> cases;
  for (const OperationRow& row : rows) {
    for (double version : HostsRegistering(row)) cases.emplace_back(version, row);
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, OperationTable, ::testing::ValuesIn(OnHostsRegistering(OperationRows())),
                         CaseName);

INSTANTIATE_TEST_SUITE_P(ValuesBeyond32Bits, OperationTable,
                         ::testing::ValuesIn(OnHostsRegistering(RowsWithValuesBeyond32Bits())), CaseName);

// ---- every class of the row, on every kind of host

// Each kind of host, and every threshold a row names from just below to
// just above.
const std::vector<double> kHostVersions =
    VersionsAroundEachThreshold({0.0, 2012.5, 2012.9, 2013.0, 2019.0, 2999.99, 3000.0});

class EveryHostVersion : public HostScenario, public ::testing::WithParamInterface<std::tuple<double, OperationRow>> {
 protected:
  double Version() const { return std::get<0>(GetParam()); }
  const OperationRow& Method() const { return std::get<1>(GetParam()); }

  void SetUp() override {
    HostScenario::SetUp();
    host().SetVersion(Version());
    host().Load();
    window_ = host().NewWindow("main window");
    for (const OperationRow& row : OperationRows()) {
      for (const char* cls : row.classes) {
        if (objects_.count(cls) != 0) continue;
        objects_[cls] = IsDialog(row)   ? host().NewDialog()
                        : IsWindow(row) ? window_
                                        : host().NewControl(cls, window_, cls);
      }
    }
    text_ = host().NewString(kRowText);
    host().Hold(text_);  // kept for every call
  }

  std::vector<Argument> Arguments() const { return HostArguments(Method(), text_, window_); }
  bool Registered() const { return RegisteredOn(Method(), Version()); }

  // The one effect the call had since `before`, done on the main thread.
  void ExpectOneEffectSince(size_t before, const Object* target) {
    std::vector<Effect> effects = host().Effects();
    ASSERT_EQ(effects.size(), before + 1) << "one effect expected";
    ExpectEffectOf(Method(), effects.back(), target, window_);
  }

  Object* window_ = nullptr;
  std::map<std::string, Object*> objects_;
  simhost::String* text_ = nullptr;
};

TEST_P(EveryHostVersion, ActsAtOnceOnTheMainThreadAndOnTheNextTurnFromAWorker) {
  for (const char* cls : Method().classes) {
    SCOPED_TRACE(std::string("called on a ") + cls);
    Object* target = objects_.at(cls);

    size_t before = host().Effects().size();
    ASSERT_EQ(host().Call(target, Method().method, Arguments()), Registered())
        << Method().method << (Registered() ? " is not registered" : " is registered") << " on a host of "
        << VersionName(Version()) << ", and its row says the last host without it is "
        << (Method().registration.lastVersionWithout ? VersionName(*Method().registration.lastVersionWithout) : "none");
    if (Registered()) {
      ExpectOneEffectSince(before, target);
    } else {
      EXPECT_EQ(host().Effects().size(), before);
    }

    before = host().Effects().size();
    bool found = false;
    std::thread worker([&] { found = host().Call(target, Method().method, Arguments()); });
    worker.join();
    EXPECT_EQ(found, Registered());
    EXPECT_EQ(host().Effects().size(), before) << "a worker's call acted before the event loop ran";
    EXPECT_EQ(host().TaskCount(), Registered() ? 1u : 0u);
    EXPECT_EQ(host().Pump(), Registered() ? 1u : 0u);
    if (Registered()) {
      ExpectOneEffectSince(before, target);
    } else {
      EXPECT_EQ(host().Effects().size(), before);
    }
  }
  EXPECT_TRUE(host().RaisedExceptions().empty());
}

std::string VersionCaseName(const ::testing::TestParamInfo<std::tuple<double, OperationRow>>& param) {
  return VersionName(std::get<0>(param.param)) + "_" + std::get<1>(param.param).name;
}

INSTANTIATE_TEST_SUITE_P(Catalogue, EveryHostVersion,
                         ::testing::Combine(::testing::ValuesIn(kHostVersions), ::testing::ValuesIn(OperationRows())),
                         VersionCaseName);

}  // namespace
