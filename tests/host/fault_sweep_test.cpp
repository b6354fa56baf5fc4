// The fault sweep (support/fault_sweep.h) itself: a scenario that states
// only its body gets every fault (each allocation failing, each entry point
// missing), with merging off and on; and the sweep tells a scenario's own
// fault from the plug-in's.
//
// The scenario here is a flood from a worker with a window closing mid-way:
// a bar's value set again and again, a label's text set with the scene's two
// texts in turn, the closing window repainted; one turn of the event loop
// delivers part of it; the window closes; the worker goes on calling the
// closed window's bar (the program still holds it), sets a maximum, shows a
// dialog between two values, and the main thread calls too; then the loop
// drains.
#include <string>
#include <tuple>
#include <vector>

#include "support/fault_sweep.h"

namespace {

using fault_sweep::Scene;

const OperationRow& Row(const std::string& name) {
  for (const OperationRow& row : OperationRows()) {
    if (name == row.name) return row;
  }
  ADD_FAILURE() << "no operation row " << name;
  return OperationRows().front();
}

// The row with its single integer argument set to `value`.
OperationRow WithValue(const std::string& name, int64_t value) {
  OperationRow row = Row(name);
  row.arguments = {Int(value)};
  row.value = std::to_string(value);
  return row;
}

constexpr int kFlood = 12;

void FloodWithAWindowClosing(Scene& scene) {
  scene.OnWorker([&] {
    for (int i = 1; i <= kFlood; ++i) {
      scene.Call(WithValue("ProgressbarSetValue", i), "Progressbar");
      scene.Call(WithValue("ProgressbarSetValue", 100 + i), Scene::kClosingBar);
      scene.Call(Row("LabelSetText"), "Label", static_cast<size_t>(i % 2));
      if (i % 4 == 0) scene.Call(Row("WindowInvalidateRect"), Scene::kClosingWindow);
    }
  });
  scene.PumpOnce();
  scene.OnWorker([&] {
    scene.Call(WithValue("ProgressbarSetValue", 50), "Progressbar");
    scene.Call(WithValue("ProgressbarSetValue", 150), Scene::kClosingBar);
  });
  scene.CloseWindow(Scene::kClosingWindow);
  scene.OnWorker([&] {
    scene.Call(WithValue("ProgressbarSetValue", 160), Scene::kClosingBar);
    scene.Call(WithValue("ProgressbarSetMaximum", 500), "Progressbar");
    scene.Call(WithValue("ProgressbarSetValue", 60), "Progressbar");
    scene.Call(Row("DialogShowModal"), "MessageDialog");
    scene.Call(WithValue("ProgressbarSetValue", 70), "Progressbar");
    scene.Call(Row("LabelSetText"), "Label", 1);
  });
  scene.Call(WithValue("ProgressbarSetValue", 170), Scene::kClosingBar);
  scene.Call(Row("RectControlRefresh"), "Label");
  scene.Drain();
}

const fault_sweep::Scenario& FloodScenario() {
  static const fault_sweep::Scenario scenario{"a flood with a window closing mid-way", FloodWithAWindowClosing, {}, {}};
  return scenario;
}

using fault_sweep::HostName;
using fault_sweep::SettingsOf;

class FloodSweep : public ::testing::TestWithParam<std::tuple<double, bool>> {
 protected:
  fault_sweep::Settings Settings() const { return SettingsOf(std::get<0>(GetParam()), std::get<1>(GetParam())); }
};

TEST_P(FloodSweep, EveryAllocationFailingInTurn) {
  EXPECT_GT(fault_sweep::SweepAllocations(FloodScenario(), Settings()), 0);
}

TEST_P(FloodSweep, EveryEntryPointMissingInTurn) { fault_sweep::SweepEntryPoints(FloodScenario(), Settings()); }

INSTANTIATE_TEST_SUITE_P(Hosts, FloodSweep,
                         ::testing::Combine(::testing::ValuesIn(fault_sweep::SweepHosts()), ::testing::Bool()),
                         [](const auto& test) { return HostName(std::get<0>(test.param), std::get<1>(test.param)); });

// The clean flood does what it says: the last values shown, nothing sent to
// the closed window's bar after it closed, and with merging on calls merged.
TEST(FloodSweepBaseline, LastValuesShownAndTheClosedBarLeftAlone) {
  for (bool merging : {false, true}) {
    fault_sweep::Run clean =
        fault_sweep::RunOnce(FloodScenario(), SettingsOf(2019.0, merging), fault_sweep::Fault::None());
    EXPECT_TRUE(fault_sweep::CleanRunProblems(FloodScenario(), clean).empty());
    std::string lastValue;
    std::string lastClosedBarValue;
    for (const simhost::Effect& effect : clean.effects) {
      if (effect.targetLabel == "Progressbar" && effect.what == "Value") lastValue = effect.value;
      if (effect.targetLabel == Scene::kClosingBar && effect.what == "Value") lastClosedBarValue = effect.value;
    }
    EXPECT_EQ(lastValue, "70") << "merging " << merging;
    // The first turn delivers the bar's flood; what follows is for a closed
    // window, dropped or not made.
    EXPECT_EQ(lastClosedBarValue, std::to_string(100 + kFlood)) << "merging " << merging;
    EXPECT_EQ(clean.outcome.buttons, 1);
    EXPECT_EQ(clean.outcome.callsMerged > 0, merging);
  }
}

// ---- telling a scenario's own fault from the plug-in's

// A scenario that passes a string of its own making to two calls without
// holding it. Its clean run looks sound: the first call's request holds the
// string. Were a fault to refuse that call, the second would pass a freed
// string.
void TwoCallsOnAnUnheldText(Scene& scene) {
  simhost::String* text = scene.host.NewString("not held");
  scene.OnWorker([&] {
    for (int i = 0; i < 2; ++i) {
      scene.host.Call(scene.Object("Label"), "SetTextThreadSafeKZR", {simhost::Argument::Text(text)});
    }
  });
  scene.Drain();
}

TEST(FaultSweepOwnFaults, AnUnheldTextIsTheScenariosOwnFaultAtItsCleanRun) {
  const fault_sweep::Scenario scenario{"two calls on an unheld text", TwoCallsOnAnUnheldText, {}, {}};
  fault_sweep::Run clean = fault_sweep::RunOnce(scenario, SettingsOf(2019.0, false), fault_sweep::Fault::None());
  std::vector<std::string> problems = fault_sweep::CleanRunProblems(scenario, clean);
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_NE(problems[0].find("the scenario's own fault: string #"), std::string::npos) << problems[0];
  EXPECT_NE(problems[0].find("\"not held\""), std::string::npos) << problems[0];
  EXPECT_EQ(problems[1], "no fault injected into scenario two calls on an unheld text until its clean run is sound");
}

// A block the plug-in keeps under a failing allocation is named by its
// allocation, its size and the call that took it: shown here on a real run
// whose figures are changed as such a leak would change them (the request
// of the first call kept when its job cannot be had).
TEST(FaultSweepOwnFaults, ABlockKeptUnderAFailingAllocationIsNamed) {
  const fault_sweep::Settings settings = SettingsOf(2012.5, false);
  fault_sweep::Run clean = fault_sweep::RunOnce(FloodScenario(), settings, fault_sweep::Fault::None());
  fault_sweep::Run run = fault_sweep::RunOnce(FloodScenario(), settings, fault_sweep::Fault::FailingAllocation(2));
  EXPECT_TRUE(fault_sweep::Check(clean, run, std::nullopt, false).empty());
  // The first call's request, as the clean run's ledger lists it.
  ASSERT_FALSE(clean.atEnd.taken.empty());
  const simhost::LibraryBlocks::RunTimeBlock request = clean.atEnd.taken.front();
  const std::string block = "allocation " + std::to_string(request.allocation) + ", " + std::to_string(request.size) +
                            " bytes" + (request.zeroed ? " zero-filled" : "");
  for (size_t i = 0; i < run.calls.size(); ++i) {
    if (i != 0) ++run.calls[i].liveRunTimeBefore;
    ++run.calls[i].liveRunTimeAfter;
  }
  run.calls[0].keptAfter.push_back(request);
  ++run.atEnd.liveRunTime;
  run.atEnd.runTime.push_back(request);
  std::vector<std::string> problems = fault_sweep::Check(clean, run, std::nullopt, false);
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0], "1 run-time block(s) of the plug-in left allocated once every task ran: " + block +
                             ", taken by call 1, SetValueThreadSafeKZR on Progressbar on a worker (row "
                             "ProgressbarSetValue)");
  EXPECT_EQ(problems[1],
            "call 1, SetValueThreadSafeKZR on Progressbar on a worker (row ProgressbarSetValue): refused by failing "
            "allocation 2, yet it kept 1 run-time block(s): " +
                block);
}

}  // namespace
