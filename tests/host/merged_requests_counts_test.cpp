// The counts of deferred calls and requests, with merging off and on: pending
// and the most pending, read on a worker, calls on the main thread not
// counted, dropped, refused for lack of background tasks or of memory, and
// the switch and counts reached on both registration paths.
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/host_fixture.h"
#include "support/merging_sequences.h"
#include "support/merging_switch_and_counts.h"
#include "support/operation_rows.h"

namespace {

using simhost::Argument;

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

}  // namespace
