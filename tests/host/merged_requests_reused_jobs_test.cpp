// Deferred requests on a host that cannot remove its background tasks: the
// finished jobs are armed again for later requests, started in the order
// they were armed, with merging off and on.
#include <string>
#include <thread>
#include <vector>

#include "support/host_fixture.h"
#include "support/host_methods.h"
#include "support/merging_sequences.h"
#include "support/merging_switch_and_counts.h"
#include "support/operation_rows.h"

namespace {

using simhost::Argument;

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

// A job's turn passes to the next job as it starts, not once it is done: a
// dialog's modal loop, which serves the host's tasks from inside the
// dialog's job, delivers what was called after the dialog, in every round,
// on jobs armed again with later tickets. A value called before the dialog
// is delivered before it.
TEST_P(WithoutTaskRemoval, ADialogsModalLoopDeliversWhatFollowsItOnReusedJobs) {
  host().RemoveEntryPoint("PluginUnregisterBackgroundTask");
  host().Load();
  SkipTaskAudit();
  SequenceScene scene(host());
  if (GetParam() == Switch::kOn) SetMerging(host(), true);
  std::vector<std::string> seenInLoop;
  host().OnShowModal([&] {
    for (int turn = 0; turn < 2; ++turn) host().RunTaskTurn();
    seenInLoop = TakeEffects();
  });
  size_t tasksAfterFirstRound = 0;
  for (int round = 1; round <= 4; ++round) {
    seenInLoop.clear();
    CallOnOneWorker(scene, {Value(round * 10), {"DialogShowModal", "dialog", {}}, Value(round * 10 + 1)});
    for (int turn = 0; turn < 3; ++turn) host().Pump();
    EXPECT_EQ(seenInLoop, (std::vector<std::string>{"bar: Value " + std::to_string(round * 10),
                                                    std::string("dialog: ") + host_methods::kShowModal,
                                                    "bar: Value " + std::to_string(round * 10 + 1)}))
        << "round " << round << ": what the dialog's loop delivered";
    EXPECT_TRUE(TakeEffects().empty()) << "round " << round << ": delivered after the dialog closed";
    if (round == 1) tasksAfterFirstRound = host().TaskCount();
  }
  EXPECT_EQ(host().TaskCount(), tasksAfterFirstRound) << "the later rounds registered tasks of their own";
  Counts counts = ReadCounts(host());
  EXPECT_EQ(counts.delivered, 4 * 3);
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

}  // namespace
