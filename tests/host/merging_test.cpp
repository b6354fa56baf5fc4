// Merging and the counts, as a host program sees them: the switch and the
// counts reached as global methods on every host version and path; with
// merging off, one request, one job and one task per call as before, and
// counts that add up; with merging on, state changes joined while they wait
// and delivered in call order, dialogs as barriers, a replaced text given
// back on the main thread; and a host that cannot remove its tasks getting
// its finished jobs armed again instead of more tasks.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "simhost/trace_capture.h"
#include "support/host_fixture.h"
#include "support/host_methods.h"
#include "support/operation_rows.h"

namespace {

using simhost::Argument;
using simhost::Effect;

class Merging : public HostScenario {
 protected:
  void Load(bool trace = false) {
    if (trace) {
      LoadWithTrace();
    } else {
      host().Load();
    }
    window_ = host().NewWindow();
    bar_ = host().NewControl("Progressbar", window_, "bar");
    label_ = host().NewControl("Label", window_, "label");
  }

  int64_t Count(const char* name) {
    std::optional<int64_t> value = host().CallGlobal(name);
    EXPECT_TRUE(value.has_value()) << name << " is not registered";
    return value.value_or(-1);
  }

  void SwitchMerging(bool on) {
    EXPECT_TRUE(host().CallGlobal("SetMergingThreadSafeKZR", {Argument::Boolean(on ? 1 : 0)}).has_value());
  }

  // Runs `calls` on one worker thread and waits for it.
  template <typename Calls>
  void OnWorker(Calls calls) {
    std::thread worker(calls);
    worker.join();
  }

  void SetValue(int64_t value) { EXPECT_TRUE(host().Call(bar_, "SetValueThreadSafeKZR", {Argument::Integer(value)})); }
  void SetMaximum(int64_t value) {
    EXPECT_TRUE(host().Call(bar_, "SetMaximumThreadSafeKZR", {Argument::Integer(value)}));
  }

  // The effects on `target`, as "what=value".
  std::vector<std::string> EffectsOn(const simhost::Object* target) {
    std::vector<std::string> seen;
    for (const Effect& effect : host().Effects()) {
      if (effect.target == target) seen.push_back(effect.what + "=" + effect.value);
    }
    return seen;
  }

  // deferred - merged = delivered + dropped, nothing pending.
  void ExpectDrainedCountsAddUp() {
    EXPECT_EQ(Count("CallsDeferredThreadSafeKZR") - Count("CallsMergedThreadSafeKZR"),
              Count("RequestsDeliveredThreadSafeKZR") + Count("RequestsDroppedThreadSafeKZR"));
    EXPECT_EQ(Count("RequestsPendingThreadSafeKZR"), 0);
  }

  simhost::Object* window_ = nullptr;
  simhost::Object* bar_ = nullptr;
  simhost::Object* label_ = nullptr;
};

// ---- the global methods on every host version

class GlobalFunctions : public HostScenario, public ::testing::WithParamInterface<double> {};

TEST_P(GlobalFunctions, EachIsReachedWithoutAnObjectAndTheCountsStartAtZero) {
  host().SetVersion(GetParam());
  host().Load();
  for (const GlobalFunctionRow& function : GlobalFunctionRows()) {
    SCOPED_TRACE(function.name);
    std::vector<Argument> arguments;
    if (function.takesBoolean) arguments.push_back(Argument::Boolean(0));
    std::optional<int64_t> result = host().CallGlobal(function.name, arguments);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(HostVersions, GlobalFunctions, ::testing::Values(0.0, 2012.5, 2013.0, 2019.0, 3000.0),
                         [](const ::testing::TestParamInfo<double>& param) { return VersionName(param.param); });

TEST_F(Merging, TheSwitchTracesItsNameAndValue) {
  LoadWithTrace();
  simhost::TraceCapture capture;
  SwitchMerging(true);
  SwitchMerging(false);
  EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"KZR Debug: SetMergingThreadSafeKZR", "KZR Debug: value 1",
                                                       "KZR Debug: SetMergingThreadSafeKZR", "KZR Debug: value 0"}));
}

// ---- merging off

TEST_F(Merging, OffByDefaultEveryCallIsItsOwnTaskAndTheCountsAddUp) {
  Load();
  simhost::Object* closing = host().NewWindow("closing");
  simhost::Object* doomed = host().NewControl("Progressbar", closing, "doomed");
  host().Hold(doomed);
  OnWorker([&] {
    for (int64_t i = 0; i < 10; ++i) SetValue(i);
    for (int64_t i = 0; i < 3; ++i) EXPECT_TRUE(host().Call(doomed, "SetValueThreadSafeKZR", {Argument::Integer(i)}));
  });
  EXPECT_EQ(host().TaskCount(), 13u);
  EXPECT_EQ(Count("RequestsPendingThreadSafeKZR"), 13);
  host().CloseWindow(closing);
  host().PumpUntilIdle();
  EXPECT_EQ(EffectsOn(bar_).size(), 10u);
  EXPECT_EQ(Count("CallsDeferredThreadSafeKZR"), 13);
  EXPECT_EQ(Count("CallsMergedThreadSafeKZR"), 0);
  EXPECT_EQ(Count("RequestsDeliveredThreadSafeKZR"), 10);
  EXPECT_EQ(Count("RequestsDroppedThreadSafeKZR"), 3);
  EXPECT_EQ(Count("MostRequestsPendingThreadSafeKZR"), 13);
  EXPECT_EQ(Count("CallsRefusedThreadSafeKZR"), 0);
  ExpectDrainedCountsAddUp();
  host().Release(doomed);
}

TEST_F(Merging, ARefusedCallIsCountedAndNothingWaits) {
  host().RemoveEntryPoint("PluginRegisterBackgroundTask");
  Load();
  OnWorker([&] {
    SetValue(1);
    EXPECT_TRUE(host().TakePendingException().has_value());
  });
  SwitchMerging(true);
  OnWorker([&] {
    SetValue(2);
    EXPECT_TRUE(host().TakePendingException().has_value());
  });
  EXPECT_EQ(Count("CallsRefusedThreadSafeKZR"), 2);
  EXPECT_EQ(Count("CallsDeferredThreadSafeKZR"), 0);
  EXPECT_EQ(Count("MostRequestsPendingThreadSafeKZR"), 0);
  EXPECT_TRUE(EffectsOn(bar_).empty());
}

// ---- merging on

TEST_F(Merging, ALoopOfSetsBecomesOneRequestWithTheLastValue) {
  Load(true);
  SwitchMerging(true);
  std::vector<std::string> lines;
  {
    simhost::TraceCapture capture;
    OnWorker([&] {
      for (int64_t i = 0; i < 100; ++i) SetValue(i);
    });
    lines = capture.Lines();
  }
  EXPECT_EQ(host().TaskCount(), 1u);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "KZR Debug: MergedThreadSafeKZR Value"), 99);
  host().PumpUntilIdle();
  EXPECT_EQ(EffectsOn(bar_), std::vector<std::string>{"Value=99"});
  EXPECT_EQ(Count("CallsDeferredThreadSafeKZR"), 100);
  EXPECT_EQ(Count("CallsMergedThreadSafeKZR"), 99);
  EXPECT_EQ(Count("RequestsDeliveredThreadSafeKZR"), 1);
  EXPECT_EQ(Count("MostRequestsPendingThreadSafeKZR"), 1);
  EXPECT_GE(Count("LongestWaitThreadSafeKZR"), 0);
  ExpectDrainedCountsAddUp();
}

TEST_F(Merging, AMergedChangeMovesBehindALaterDifferentOne) {
  Load();
  SwitchMerging(true);
  OnWorker([&] {
    SetValue(5);
    SetMaximum(10);
    SetValue(8);
  });
  host().PumpUntilIdle();
  EXPECT_EQ(EffectsOn(bar_), (std::vector<std::string>{"Maximum=10", "Value=8"}));
}

TEST_F(Merging, ADialogIsABarrierAndIsNeverMerged) {
  Load();
  simhost::Object* dialog = host().NewDialog();
  SwitchMerging(true);
  OnWorker([&] {
    SetValue(1);
    EXPECT_TRUE(host().Call(dialog, "ShowModalThreadSafeKZR", {}));
    EXPECT_TRUE(host().Call(dialog, "ShowModalThreadSafeKZR", {}));
    SetValue(2);
  });
  // One task for the changes, and one for each change after a dialog, which
  // the dialog's modal loop runs.
  EXPECT_EQ(host().TaskCount(), 3u);
  host().PumpUntilIdle();
  std::vector<std::string> order;
  for (const Effect& effect : host().Effects()) order.push_back(effect.targetLabel + " " + effect.value);
  EXPECT_EQ(order, (std::vector<std::string>{"bar 1", "dialog ", "dialog ", "bar 2"}));
  EXPECT_EQ(Count("CallsMergedThreadSafeKZR"), 0);
  ExpectDrainedCountsAddUp();
}

// Off while a change waits: a call made then joins nothing and goes after
// it, with the same task; once that task has run, calls get their own again.
TEST_F(Merging, SwitchingOffLeavesWaitingChangesFirst) {
  Load();
  SwitchMerging(true);
  OnWorker([&] { SetValue(1); });
  SwitchMerging(false);
  EXPECT_EQ(Count("MergingThreadSafeKZR"), 0);
  OnWorker([&] { SetValue(2); });
  EXPECT_EQ(host().TaskCount(), 1u);
  host().PumpUntilIdle();
  EXPECT_EQ(EffectsOn(bar_), (std::vector<std::string>{"Value=1", "Value=2"}));
  OnWorker([&] { SetValue(3); });
  EXPECT_EQ(host().TaskCount(), 1u) << "a job of its own";
  host().PumpUntilIdle();
  EXPECT_EQ(EffectsOn(bar_), (std::vector<std::string>{"Value=1", "Value=2", "Value=3"}));
}

TEST_F(Merging, AReplacedTextIsGivenBackAtOnceByTheWorker) {
  Load();
  simhost::String* first = host().NewString("first");
  simhost::String* second = host().NewString("second");
  host().Hold(first);
  host().Hold(second);
  SwitchMerging(true);
  OnWorker([&] {
    EXPECT_TRUE(host().Call(label_, "SetTextThreadSafeKZR", {Argument::Text(first)}));
    EXPECT_TRUE(host().Call(label_, "SetTextThreadSafeKZR", {Argument::Text(second)}));
  });
  // The worker took a reference on each and gave the replaced one back at
  // once; the main thread gives back the one it shows.
  EXPECT_EQ(first->libraryReferences, 0);
  EXPECT_EQ(first->releases, 1);
  EXPECT_EQ(second->libraryReferences, 1);
  host().PumpUntilIdle();
  EXPECT_EQ(second->libraryReferences, 0);
  EXPECT_EQ(second->releases, 1);
  EXPECT_EQ(EffectsOn(label_), std::vector<std::string>{"Text=\"second\""});
  host().Release(first);
  host().Release(second);
}

TEST_F(Merging, RepaintsJoinAndCellsMergeOnlyWhenIdentical) {
  Load();
  simhost::Object* field = host().NewControl("TextField", window_, "field");
  simhost::Object* list = host().NewControl("Listbox", window_, "list");
  SwitchMerging(true);
  OnWorker([&] {
    auto rect = [&](int64_t x, int64_t y, int64_t w, int64_t h, uint8_t erase) {
      EXPECT_TRUE(host().Call(field, "InvalidateThreadSafeKZR",
                              {Argument::Integer(x), Argument::Integer(y), Argument::Integer(w), Argument::Integer(h),
                               Argument::Boolean(erase)}));
    };
    rect(1, 2, 30, 40, 0);
    rect(50, 60, 10, 10, 1);
    rect(5, 5, 1, 1, 0);
    EXPECT_TRUE(host().Call(field, "RefreshThreadSafeKZR", {Argument::Boolean(0)}));
    EXPECT_TRUE(host().Call(field, "RefreshThreadSafeKZR", {Argument::Boolean(1)}));
    EXPECT_TRUE(host().Call(field, "RefreshThreadSafeKZR", {Argument::Boolean(0)}));
    auto cell = [&](int64_t row, int64_t column) {
      EXPECT_TRUE(
          host().Call(list, "InvalidateCellThreadSafeKZR", {Argument::Integer(row), Argument::Integer(column)}));
    };
    cell(1, 2);
    cell(3, 4);
    cell(1, 2);
  });
  host().PumpUntilIdle();
  using host_methods::kInvalidateCell;
  using host_methods::kInvalidateRect;
  using host_methods::kRefresh;
  EXPECT_EQ(EffectsOn(field), (std::vector<std::string>{std::string(kInvalidateRect) + "=1, 2, 59, 68, 1",
                                                        std::string(kRefresh) + "=1"}));
  EXPECT_EQ(EffectsOn(list),
            (std::vector<std::string>{std::string(kInvalidateCell) + "=3, 4", std::string(kInvalidateCell) + "=1, 2"}));
  EXPECT_EQ(Count("CallsMergedThreadSafeKZR"), 5);
}

TEST_F(Merging, AMergedRequestToAClosedWindowIsDropped) {
  Load();
  SwitchMerging(true);
  host().Hold(bar_);
  OnWorker([&] {
    for (int64_t i = 0; i < 3; ++i) SetValue(i);
  });
  host().CloseWindow(window_);
  host().PumpUntilIdle();
  EXPECT_TRUE(EffectsOn(bar_).empty());
  EXPECT_EQ(Count("RequestsDroppedThreadSafeKZR"), 1);
  EXPECT_EQ(Count("CallsMergedThreadSafeKZR"), 2);
  ExpectDrainedCountsAddUp();
  host().Release(bar_);
}

TEST_F(Merging, ManyTargetsGrowTheBatchInsteadOfQueueingEveryCall) {
  Load();
  std::vector<simhost::Object*> bars;
  for (int i = 0; i < 40; ++i) bars.push_back(host().NewControl("Progressbar", window_, "bar" + std::to_string(i)));
  SwitchMerging(true);
  OnWorker([&] {
    for (int round = 0; round < 3; ++round) {
      for (simhost::Object* bar : bars) {
        EXPECT_TRUE(host().Call(bar, "SetValueThreadSafeKZR", {Argument::Integer(round)}));
      }
    }
  });
  // Bounded by the targets, not by the calls: the batch grew to hold them.
  EXPECT_EQ(Count("RequestsPendingThreadSafeKZR"), 40);
  EXPECT_EQ(host().TaskCount(), 1u);
  host().PumpUntilIdle();
  for (simhost::Object* bar : bars) EXPECT_EQ(EffectsOn(bar).back(), "Value=2") << bar->label;
  ExpectDrainedCountsAddUp();
}

// A batch is opened for later calls only if nothing was queued past it
// while its task was being registered: here a dialog, from another thread,
// inside that registration. A call made after the dialog must not join the
// batch, which is delivered before the dialog.
TEST_F(Merging, ABatchMadeWhileADialogWasQueuedIsNotOpenedForLaterCalls) {
  Load();
  simhost::Object* dialog = host().NewDialog();
  SwitchMerging(true);
  bool first = true;
  host().OnRegisterTask([&](simhost::TaskCallback, void*) {
    if (!first) return;
    first = false;
    std::thread other([&] { EXPECT_TRUE(host().Call(dialog, "ShowModalThreadSafeKZR", {})); });
    other.join();
  });
  OnWorker([&] { SetValue(1); });
  OnWorker([&] { SetMaximum(5); });
  host().OnRegisterTask(nullptr);
  host().PumpUntilIdle();
  std::vector<std::string> order;
  for (const Effect& effect : host().Effects()) order.push_back(effect.targetLabel + " " + effect.value);
  EXPECT_EQ(order, (std::vector<std::string>{"bar 1", "dialog ", "bar 5"}));
}

// Workers setting their own bar in a loop, each showing its own dialog every
// fifty calls, while another thread flips the switch and the main thread
// delivers: each worker's changes and dialogs arrive in its call order, the
// value before each dialog is the last one set before it, every bar ends at
// its last value, and the counts add up. On a host that can remove its
// tasks, and on one that cannot (whose finished jobs are armed again).
class WorkersInALoop : public Merging, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    Merging::SetUp();
    if (GetParam()) {
      host().RemoveEntryPoint("PluginUnregisterBackgroundTask");
      SkipTaskAudit();
    }
  }
};

TEST_P(WorkersInALoop, KeepTheirOrderWhileTheSwitchFlips) {
  Load();
  constexpr int kWorkers = 4;
  constexpr int64_t kCalls = 600;
  constexpr int64_t kDialogEvery = 50;
  std::vector<simhost::Object*> bars;
  std::vector<simhost::Object*> dialogs;
  for (int w = 0; w < kWorkers; ++w) {
    bars.push_back(host().NewControl("Progressbar", window_, "bar" + std::to_string(w)));
    dialogs.push_back(host().NewDialog("dialog" + std::to_string(w)));
  }
  SwitchMerging(true);
  std::atomic<int> running{kWorkers};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      for (int64_t i = 0; i < kCalls; ++i) {
        EXPECT_TRUE(host().Call(bars[static_cast<size_t>(w)], "SetValueThreadSafeKZR", {Argument::Integer(i)}));
        if (i % kDialogEvery == kDialogEvery - 1) {
          EXPECT_TRUE(host().Call(dialogs[static_cast<size_t>(w)], "ShowModalThreadSafeKZR", {}));
        }
      }
      running.fetch_sub(1);
    });
  }
  std::thread flipper([&] {
    for (uint8_t on = 0; running.load() > 0; on ^= 1) {
      EXPECT_TRUE(host().CallGlobal("SetMergingThreadSafeKZR", {Argument::Boolean(on)}).has_value());
      std::this_thread::yield();
    }
  });
  while (running.load() > 0) host().Pump();
  for (std::thread& worker : workers) worker.join();
  flipper.join();
  // Tasks that cannot be removed never leave the host idle; a host that
  // removes them runs the last ones, which may have found nothing to do.
  for (int turn = 0; turn < 10000 && Count("RequestsPendingThreadSafeKZR") > 0; ++turn) host().Pump();
  if (!GetParam()) host().PumpUntilIdle();

  for (int w = 0; w < kWorkers; ++w) {
    SCOPED_TRACE(bars[static_cast<size_t>(w)]->label);
    // Each worker's events as call positions: a value k at 2k, the dialog
    // after value k at 2k + 1.
    std::vector<int64_t> positions;
    for (const Effect& effect : host().Effects()) {
      if (effect.target == bars[static_cast<size_t>(w)]) positions.push_back(2 * std::stoll(effect.value));
      if (effect.target == dialogs[static_cast<size_t>(w)]) {
        int64_t dialogsSoFar = std::count_if(positions.begin(), positions.end(), [](int64_t p) { return p % 2 == 1; });
        positions.push_back(2 * ((dialogsSoFar + 1) * kDialogEvery - 1) + 1);
        // The value just before a dialog is the last one set before it.
        ASSERT_GE(positions.size(), 2u);
        EXPECT_EQ(positions[positions.size() - 2], positions.back() - 1) << [&] {
          std::string all;
          for (int64_t p : positions) all += std::to_string(p) + " ";
          return all;
        }();
      }
    }
    ASSERT_FALSE(positions.empty());
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end())) << [&] {
      std::string all;
      for (int64_t p : positions) all += std::to_string(p) + " ";
      return all;
    }();
    EXPECT_EQ(std::adjacent_find(positions.begin(), positions.end()), positions.end()) << "a change delivered twice";
    EXPECT_EQ(positions.back(), 2 * (kCalls - 1) + 1);
  }
  ExpectDrainedCountsAddUp();
  EXPECT_EQ(Count("CallsDeferredThreadSafeKZR"), kWorkers * (kCalls + kCalls / kDialogEvery));
  // Bounded by the most ever waiting (give or take a job each worker was
  // arming while it counted, and the pass the main thread registers for
  // changes it holds back), not by the calls.
  if (GetParam()) {
    EXPECT_LE(static_cast<int64_t>(host().TaskCount()), Count("MostRequestsPendingThreadSafeKZR") + kWorkers + 1);
  }
}

// Many workers setting one target at once, merging on, the main thread
// delivering between rounds: each worker keeps one change of the target, so
// never more than one request per worker waits and the target is shown at
// most once per worker a round; the host gets one task a round, not one per
// call.
TEST_P(WorkersInALoop, RacingForOneTargetKeepOneRequestWaiting) {
  Load();
  constexpr int kWorkers = 16;
  constexpr int64_t kCalls = 400;
  constexpr int kRounds = 3;
  SwitchMerging(true);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
      workers.emplace_back([&, w] {
        ready.fetch_add(1);
        while (!go.load()) std::this_thread::yield();
        for (int64_t i = 0; i < kCalls; ++i) SetValue((round * kWorkers + w) * kCalls + i);
      });
    }
    while (ready.load() < kWorkers) std::this_thread::yield();
    go.store(true);
    for (std::thread& worker : workers) worker.join();
    EXPECT_LE(Count("RequestsPendingThreadSafeKZR"), kWorkers);
    for (int turn = 0; turn < 100 && Count("RequestsPendingThreadSafeKZR") > 0; ++turn) host().Pump();
  }
  if (!GetParam()) host().PumpUntilIdle();  // the empty batches of the workers that joined another
  EXPECT_LE(Count("MostRequestsPendingThreadSafeKZR"), kWorkers) << "requests waiting at once, of one target's value";
  // At most one set per worker a round, each the last value of its worker
  // (a worker's last change waits until the main thread takes it), rounds in
  // order.
  std::vector<std::string> effects = EffectsOn(bar_);
  EXPECT_LE(effects.size(), static_cast<size_t>(kRounds * kWorkers));
  int64_t lastRound = 0;
  for (const std::string& effect : effects) {
    const int64_t value = std::stoll(effect.substr(effect.find('=') + 1));
    EXPECT_EQ(value % kCalls, kCalls - 1) << effect;
    EXPECT_GE(value / (kWorkers * kCalls), lastRound) << effect;
    lastRound = value / (kWorkers * kCalls);
  }
  ExpectDrainedCountsAddUp();
  EXPECT_EQ(Count("CallsDeferredThreadSafeKZR"), kRounds * kWorkers * kCalls);
  if (GetParam()) {
    EXPECT_LE(static_cast<int64_t>(host().TaskCount()), 2) << "tasks, armed again each round";
  }
}

INSTANTIATE_TEST_SUITE_P(Hosts, WorkersInALoop, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& param) {
  return std::string(param.param ? "TasksStay" : "TasksRemoved");
});

// ---- a host that cannot remove its tasks

class TasksStay : public Merging, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    Merging::SetUp();
    host().RemoveEntryPoint("PluginUnregisterBackgroundTask");
    // Every task stays registered for good, by design of such a host.
    SkipTaskAudit();
  }
};

TEST_P(TasksStay, FinishedJobsAreArmedAgainAndEveryCallIsDoneOnce) {
  Load();
  SwitchMerging(GetParam());
  for (int round = 0; round < 3; ++round) {
    OnWorker([&] {
      for (int64_t i = 0; i < 100; ++i) SetValue(round * 100 + i);
    });
    host().Pump();
  }
  std::vector<std::string> effects = EffectsOn(bar_);
  if (GetParam()) {
    EXPECT_EQ(host().TaskCount(), 1u);
    EXPECT_EQ(effects, (std::vector<std::string>{"Value=99", "Value=199", "Value=299"}));
  } else {
    EXPECT_EQ(host().TaskCount(), 100u);
    ASSERT_EQ(effects.size(), 300u);
    for (size_t i = 0; i < effects.size(); ++i) EXPECT_EQ(effects[i], "Value=" + std::to_string(i));
  }
  ExpectDrainedCountsAddUp();
  // Further turns find nothing to do.
  host().Pump();
  EXPECT_EQ(EffectsOn(bar_).size(), effects.size());
}

TEST_P(TasksStay, AJobArmedAgainWaitsForAnEarlierOneStillPending) {
  Load();
  simhost::Object* dialog = host().NewDialog();
  SwitchMerging(GetParam());
  // The second job finishes first, inside the first one's dialog, so the
  // finished jobs come back in the other order than their tasks.
  bool insideDialog = true;
  host().OnShowModal([&] {
    if (insideDialog) host().RunTaskTurn();
    insideDialog = false;
  });
  OnWorker([&] {
    EXPECT_TRUE(host().Call(dialog, "ShowModalThreadSafeKZR", {}));
    SetValue(1);
  });
  host().Pump();
  ASSERT_EQ(EffectsOn(bar_), std::vector<std::string>{"Value=1"});
  host().ClearEffects();
  // Armed again: the first call on the second task, the dialog on the
  // first, which the host calls first.
  OnWorker([&] {
    SetMaximum(7);
    EXPECT_TRUE(host().Call(dialog, "ShowModalThreadSafeKZR", {}));
    SetValue(2);
  });
  host().PumpUntilIdle(5);
  std::vector<std::string> order;
  for (const Effect& effect : host().Effects()) order.push_back(effect.targetLabel + " " + effect.value);
  EXPECT_EQ(order, (std::vector<std::string>{"bar 7", "dialog ", "bar 2"}));
  // Merging on, one task carries the changes and dialogs of every round,
  // and one more the change after a dialog.
  EXPECT_EQ(host().TaskCount(), GetParam() ? 2u : 3u);
  host().OnShowModal(nullptr);
}

// Eight workers' calls, one task each, on a host that keeps every task and
// calls them in the order it got them: the finished jobs armed again sit
// anywhere in that order, yet a turn starts every job whose turn has come,
// so the queue drains in a turn or two, not in a turn per job, and each
// worker's calls are done in its order.
TEST_P(TasksStay, ManyWorkersDrainInAFewTurns) {
  Load();
  SwitchMerging(GetParam());
  constexpr int kWorkers = 8;
  constexpr int64_t kCalls = 500;
  std::vector<simhost::Object*> bars;
  for (int w = 0; w < kWorkers; ++w)
    bars.push_back(host().NewControl("Progressbar", window_, "bar " + std::to_string(w)));
  for (int round = 0; round < 3; ++round) {
    // The main thread turns while the workers call, so jobs finish, and are
    // armed again, in an order of their own.
    std::atomic<int> working{kWorkers};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
      workers.emplace_back([&, w] {
        for (int64_t i = 0; i < kCalls; ++i) {
          EXPECT_TRUE(host().Call(bars[w], "SetValueThreadSafeKZR", {Argument::Integer(round * kCalls + i)}));
        }
        --working;
      });
    }
    while (working.load() > 0) host().RunTaskTurn();
    for (std::thread& worker : workers) worker.join();
    int turns = 0;
    while (Count("RequestsPendingThreadSafeKZR") > 0 && turns < 1000) {
      host().RunTaskTurn();
      ++turns;
    }
    EXPECT_LE(turns, 2) << "round " << round << ": turns to drain " << Count("CallsDeferredThreadSafeKZR") << " calls";
  }
  for (int w = 0; w < kWorkers; ++w) {
    std::vector<std::string> effects = EffectsOn(bars[w]);
    ASSERT_FALSE(effects.empty());
    int64_t last = -1;
    for (const std::string& effect : effects) {
      const int64_t value = std::stoll(effect.substr(effect.find('=') + 1));
      EXPECT_GT(value, last) << "bar " << w;
      last = value;
    }
    EXPECT_EQ(last, 3 * kCalls - 1);
  }
  ExpectDrainedCountsAddUp();
}

INSTANTIATE_TEST_SUITE_P(MergingOffAndOn, TasksStay, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "MergingOn" : "MergingOff");
                         });

// ---- bounded by the keys, whatever their number

// Many keys merge as a few do: what waits is one change per key, however many
// calls were made on each, and the targets end on their last calls.
TEST_F(Merging, ThousandsOfKeysMergeAsAFewDo) {
  Load();
  simhost::Object* list = host().NewControl("Listbox", window_, "list");
  constexpr int kBars = 1025;
  constexpr int kSetsEach = 10;
  constexpr int kRows = 50;
  constexpr int kColumns = 30;  // 1,500 cells
  constexpr int kRepaintsEach = 20;
  std::vector<simhost::Object*> bars;
  for (int i = 0; i < kBars; ++i) bars.push_back(host().NewControl("Progressbar", window_, "bar " + std::to_string(i)));
  SwitchMerging(true);
  OnWorker([&] {
    for (int round = 0; round < kSetsEach; ++round) {
      for (int i = 0; i < kBars; ++i) {
        EXPECT_TRUE(host().Call(bars[i], "SetValueThreadSafeKZR", {Argument::Integer(round * kBars + i)}));
      }
    }
    for (int round = 0; round < kRepaintsEach; ++round) {
      for (int row = 0; row < kRows; ++row) {
        for (int column = 0; column < kColumns; ++column) {
          EXPECT_TRUE(
              host().Call(list, "InvalidateCellThreadSafeKZR", {Argument::Integer(row), Argument::Integer(column)}));
        }
      }
    }
  });
  const int64_t keys = kBars + kRows * kColumns;
  EXPECT_EQ(Count("RequestsPendingThreadSafeKZR"), keys);
  EXPECT_EQ(Count("CallsMergedThreadSafeKZR"), kBars * kSetsEach + kRows * kColumns * kRepaintsEach - keys);
  EXPECT_EQ(host().TaskCount(), 1u);
  host().PumpUntilIdle();
  for (int i = 0; i < kBars; ++i) {
    EXPECT_EQ(EffectsOn(bars[i]), std::vector<std::string>{"Value=" + std::to_string((kSetsEach - 1) * kBars + i)});
  }
  EXPECT_EQ(EffectsOn(list).size(), static_cast<size_t>(kRows * kColumns));
  EXPECT_EQ(Count("MostRequestsPendingThreadSafeKZR"), keys);
  ExpectDrainedCountsAddUp();
}

// A flood of long texts while the main thread is busy holds one text, not
// one per call: each replaced text is given back by its worker at once.
TEST_F(Merging, ALongTextFloodHoldsOnlyTheTextWaiting) {
  Load();
  constexpr int kTexts = 2000;
  const std::string body(16 * 1024, 'x');
  SwitchMerging(true);
  int64_t mostHeld = 0;
  OnWorker([&] {
    for (int i = 0; i < kTexts; ++i) {
      simhost::String* text = host().NewString(std::to_string(i) + body);
      EXPECT_TRUE(host().Call(label_, "SetTextThreadSafeKZR", {Argument::Text(text)}));
      if (i % 100 == 99) {
        int64_t held = 0;
        for (const simhost::StringRecord& string : host().StringRecords()) held += string.freed ? 0 : 1;
        mostHeld = std::max(mostHeld, held);
      }
    }
  });
  // The program dropped each text after its call, so a text not freed is
  // one the plug-in holds.
  EXPECT_EQ(mostHeld, 1) << "texts the plug-in held at once";
  EXPECT_EQ(Count("RequestsPendingThreadSafeKZR"), 1);
  host().PumpUntilIdle();
  EXPECT_EQ(EffectsOn(label_), std::vector<std::string>{"Text=\"" + std::to_string(kTexts - 1) + body + "\""});
  ExpectDrainedCountsAddUp();
}

// A program that starts a thread per job: past as many threads as the
// plug-in has records, a new thread takes over the record of one that
// stopped calling, so its calls still merge.
TEST_F(Merging, AThreadPerJobStillMergesPastEveryRecord) {
  Load();
  SwitchMerging(true);
  for (int job = 0; job < 1100; ++job) {
    OnWorker([&] { SetValue(job); });
    host().PumpUntilIdle();
  }
  const int64_t mergedBefore = Count("CallsMergedThreadSafeKZR");
  OnWorker([&] {
    SetValue(1);
    SetValue(2);
  });
  EXPECT_EQ(Count("CallsMergedThreadSafeKZR"), mergedBefore + 1);
  host().PumpUntilIdle();
  ExpectDrainedCountsAddUp();
}

// ---- counts read while they change

// Counts that only grow are never read smaller than before by a thread
// reading them over and over, while workers call (some refused, with every
// allocation failing for a while) and the main thread delivers.
class CountsReadWhileTheyChange : public Merging, public ::testing::WithParamInterface<bool> {};

TEST_P(CountsReadWhileTheyChange, NeverGoBack) {
  host().UsePluginBuild(simhost::PluginBuild::kLedger);
  Load();
  SwitchMerging(GetParam());
  const char* const kGrowing[] = {"CallsDeferredThreadSafeKZR",   "CallsMergedThreadSafeKZR",
                                  "CallsRefusedThreadSafeKZR",    "RequestsDeliveredThreadSafeKZR",
                                  "RequestsDroppedThreadSafeKZR", "MostRequestsPendingThreadSafeKZR",
                                  "LongestWaitThreadSafeKZR"};
  std::atomic<bool> done{false};
  std::vector<std::string> wentBack;
  std::thread reader([&] {
    std::vector<int64_t> last(std::size(kGrowing), 0);
    while (!done.load()) {
      for (size_t i = 0; i < std::size(kGrowing); ++i) {
        const int64_t now = host().CallGlobal(kGrowing[i]).value_or(0);
        if (now < last[i] && wentBack.size() < 10) {
          wentBack.push_back(std::string(kGrowing[i]) + ": " + std::to_string(last[i]) + " then " +
                             std::to_string(now));
        }
        last[i] = std::max(last[i], now);
      }
      std::this_thread::yield();
    }
  });
  // The first worker makes every allocation fail for three calls of every
  // twenty-five of its own (and whatever the others call meanwhile); the main
  // thread turns until the workers are done.
  std::atomic<int> working{4};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&, w] {
      for (int64_t i = 0; i < 100; ++i) {
        if (w == 0) host().FailEveryLibraryAllocation(i % 25 < 3);
        host().Call(w % 2 == 0 ? bar_ : label_, w % 2 == 0 ? "SetValueThreadSafeKZR" : "SetVisibleThreadSafeKZR",
                    {w % 2 == 0 ? Argument::Integer(i) : Argument::Boolean(static_cast<uint8_t>(i & 1))});
        std::this_thread::yield();
      }
      if (w == 0) host().FailEveryLibraryAllocation(false);
      --working;
    });
  }
  while (working.load() > 0) host().Pump();
  for (std::thread& worker : workers) worker.join();
  host().PumpUntilIdle();
  done.store(true);
  reader.join();
  EXPECT_TRUE(wentBack.empty()) << wentBack.front();
  EXPECT_GT(Count("CallsRefusedThreadSafeKZR"), 0) << "the allocations failing refused no call";
  ExpectDrainedCountsAddUp();
}

INSTANTIATE_TEST_SUITE_P(MergingOffAndOn, CountsReadWhileTheyChange, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "MergingOn" : "MergingOff");
                         });

// ---- an event loop run from inside a batch's delivery

// A property set whose event handler shows a message box runs the event
// loop from inside the batch's delivery: what that loop delivers was called
// after the rest of the batch, so it must not be overwritten by it, and a
// dialog called after the batch must not be shown before the batch's rest.
class NestedLoop : public Merging, public ::testing::WithParamInterface<bool> {
 protected:
  // The first set of the bar runs `insideHandler` and then a turn of tasks.
  void OnFirstSetOfTheBar(const std::function<void()>& insideHandler) {
    host().ChangeFaults([this, insideHandler](simhost::Faults& faults) {
      faults.onPropertySet = [this, insideHandler](simhost::Object* object, const char*) {
        if (object != bar_ || handled_) return;
        handled_ = true;
        insideHandler();
        host().RunTaskTurn();
      };
    });
  }
  void EndHandler() {
    host().ChangeFaults([](simhost::Faults& faults) { faults.onPropertySet = nullptr; });
  }
  bool handled_ = false;
};

TEST_P(NestedLoop, ACallDeliveredInsideTheLoopStaysTheLastOfItsTarget) {
  Load();
  simhost::Object* other = host().NewControl("Progressbar", window_, "other");
  SwitchMerging(GetParam());
  OnWorker([&] {
    SetValue(1);
    EXPECT_TRUE(host().Call(other, "SetValueThreadSafeKZR", {Argument::Integer(7)}));
  });
  OnFirstSetOfTheBar(
      [&] { OnWorker([&] { EXPECT_TRUE(host().Call(other, "SetValueThreadSafeKZR", {Argument::Integer(9)})); }); });
  host().PumpUntilIdle();
  EndHandler();
  EXPECT_EQ(EffectsOn(other), (std::vector<std::string>{"Value=7", "Value=9"}));
}

TEST_P(NestedLoop, ADialogCalledAfterTheBatchWaitsForTheRestOfIt) {
  Load();
  simhost::Object* other = host().NewControl("Progressbar", window_, "other");
  simhost::Object* dialog = host().NewDialog();
  SwitchMerging(GetParam());
  OnWorker([&] {
    SetValue(1);
    EXPECT_TRUE(host().Call(other, "SetValueThreadSafeKZR", {Argument::Integer(7)}));
    EXPECT_TRUE(host().Call(dialog, "ShowModalThreadSafeKZR", {}));
  });
  OnFirstSetOfTheBar([] {});
  host().PumpUntilIdle();
  EndHandler();
  std::vector<std::string> order;
  for (const Effect& effect : host().Effects()) order.push_back(effect.targetLabel + " " + effect.value);
  EXPECT_EQ(order, (std::vector<std::string>{"bar 1", "other 7", "dialog "}));
}

// Two levels down: the bar's set runs a loop in which the bar is set again
// and runs a loop of its own, with a dialog called last. Every target ends
// on its last call and the dialog comes after everything its thread called
// before it, as with a task per call.
TEST_P(NestedLoop, LoopsTwoDeepKeepEveryCallInItsPlace) {
  Load();
  simhost::Object* other = host().NewControl("Progressbar", window_, "other");
  simhost::Object* dialog = host().NewDialog();
  SwitchMerging(GetParam());
  int depth = 0;
  host().ChangeFaults([&](simhost::Faults& faults) {
    faults.onPropertySet = [&](simhost::Object* object, const char*) {
      if (object != bar_ || depth == 2) return;
      if (++depth == 1) {
        OnWorker([&] {
          EXPECT_TRUE(host().Call(other, "SetValueThreadSafeKZR", {Argument::Integer(5)}));
          SetValue(2);
        });
      } else {
        OnWorker([&] {
          EXPECT_TRUE(host().Call(other, "SetValueThreadSafeKZR", {Argument::Integer(6)}));
          EXPECT_TRUE(host().Call(dialog, "ShowModalThreadSafeKZR", {}));
        });
      }
      host().RunTaskTurn();
    };
  });
  OnWorker([&] {
    SetValue(1);
    EXPECT_TRUE(host().Call(other, "SetValueThreadSafeKZR", {Argument::Integer(7)}));
  });
  host().PumpUntilIdle();
  EndHandler();
  std::vector<std::string> order;
  for (const Effect& effect : host().Effects()) order.push_back(effect.targetLabel + " " + effect.value);
  EXPECT_EQ(order, (std::vector<std::string>{"bar 1", "other 7", "other 5", "bar 2", "other 6", "dialog "}));
  ExpectDrainedCountsAddUp();
}

std::string MergingName(const ::testing::TestParamInfo<bool>& param) { return param.param ? "On" : "Off"; }

INSTANTIATE_TEST_SUITE_P(MergingOffAndOn, NestedLoop, ::testing::Bool(), MergingName);

}  // namespace
