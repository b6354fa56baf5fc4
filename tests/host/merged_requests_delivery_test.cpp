// Merging deferred requests, as the host sees each merge: what a merge does
// on the worker (no reference, no task), the texts a merge replaces given
// back on the main thread, a merged request to a closed window dropped, the
// trace of a merge and of the switch, and a dialog's modal loop delivering
// what was called meanwhile.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "simhost/trace_capture.h"
#include "support/host_fixture.h"
#include "support/host_methods.h"
#include "support/merging_sequences.h"
#include "support/merging_switch_and_counts.h"
#include "support/operation_rows.h"

namespace {

// ---- what a merge does on the worker

// Ten calls on one target: one request, one task, one reference on the
// target taken on the worker; the nine merges make no host call there.
TEST_F(MergingScenario, AMergeTakesNoReferenceAndRegistersNoTask) {
  host().Load();
  SequenceScene scene(host());
  SetMerging(host(), true);
  std::atomic<int> locksOffMain{0};
  const std::thread::id mainThread = std::this_thread::get_id();
  host().OnLockObject([&] {
    if (std::this_thread::get_id() != mainThread) ++locksOffMain;
  });
  std::vector<Step> steps;
  for (int value = 1; value <= 10; ++value) steps.push_back({"ProgressbarSetValue", "bar", {Int(value)}});
  CallOnOneWorker(scene, steps);
  EXPECT_EQ(locksOffMain.load(), 1);
  EXPECT_EQ(host().TaskCount(), 1u);
  EXPECT_EQ(host().PluginReferences(scene.Object("bar")), 1);
  host().PumpUntilIdle();
  EXPECT_EQ(TakeEffects(), (std::vector<std::string>{"bar: Value 10"}));
  EXPECT_EQ(scene.Object("bar")->releases, 1);
}

// Each replaced text is released, once, on the main thread when the merged
// request runs, never on the worker that replaced it: the program dropped
// each text when its call returned, so the plug-in's reference is the last
// and its release frees the string.
TEST_F(MergingScenario, EveryReplacedTextIsReleasedOnTheMainThread) {
  host().Load();
  SequenceScene scene(host());
  SetMerging(host(), true);
  std::vector<Step> steps;
  for (int n = 1; n <= 4; ++n) steps.push_back({"LabelSetText", "label", {TextNumber(n)}});
  CallOnOneWorker(scene, steps);
  for (const simhost::StringRecord& string : host().StringRecords()) {
    EXPECT_FALSE(string.freed) << string.bytes << " freed before the request ran";
    EXPECT_EQ(string.releases, 0) << string.bytes << " released on the worker";
  }
  host().PumpUntilIdle();
  EXPECT_EQ(TakeEffects(), (std::vector<std::string>{"label: Text \"text 4\""}));
  std::vector<simhost::StringRecord> strings = host().StringRecords();
  ASSERT_EQ(strings.size(), 4u);
  for (const simhost::StringRecord& string : strings) {
    EXPECT_TRUE(string.freed) << string.bytes;
    EXPECT_EQ(string.releases, 1) << string.bytes;
  }
}

// A merged request whose window closed before it ran is dropped, and gives
// back what it holds.
TEST_F(MergingScenario, AMergedRequestToAClosedWindowIsDropped) {
  host().Load();
  SequenceScene scene(host());
  SetMerging(host(), true);
  simhost::Object* label = scene.Object("label");
  host().Hold(label);
  CallOnOneWorker(scene, {{"LabelSetText", "label", {TextNumber(1)}},
                          {"LabelSetText", "label", {TextNumber(2)}},
                          {"ProgressbarSetValue", "bar", {Int(1)}},
                          {"ProgressbarSetValue", "bar", {Int(2)}}});
  host().CloseWindow(scene.Object("window"));
  host().PumpUntilIdle();
  EXPECT_TRUE(TakeEffects().empty());
  Counts counts = ReadCounts(host());
  EXPECT_EQ(counts.deferred, 4);
  EXPECT_EQ(counts.merged, 2);
  EXPECT_EQ(counts.dropped, 2);
  EXPECT_EQ(counts.delivered, 0);
  ExpectDrainedCountsAddUp(counts);
  for (const simhost::StringRecord& string : host().StringRecords()) EXPECT_TRUE(string.freed) << string.bytes;
  host().Release(label);
}

// ---- the trace

TEST_F(MergingScenario, AMergeAndTheSwitchAreTraced) {
  LoadWithTrace();
  SequenceScene scene(host());
  std::vector<std::string> lines;
  {
    simhost::TraceCapture capture;
    SetMerging(host(), true);
    CallOnOneWorker(scene, {{"ProgressbarSetValue", "bar", {Int(1)}},
                            {"ProgressbarSetValue", "bar", {Int(2)}},
                            {"RectControlRefresh", "bar", {Bool(1)}},
                            {"RectControlRefresh", "bar", {Bool(1)}}});
    lines = capture.Lines();
  }
  host().PumpUntilIdle();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "KZR Debug: SetMergingThreadSafeKZR");
  EXPECT_EQ(lines[1], "KZR Debug: value 1");
  std::vector<std::string> merges;
  for (const std::string& line : lines) {
    if (line.rfind("KZR Debug: Merged", 0) == 0) merges.push_back(line);
  }
  EXPECT_EQ(merges,
            (std::vector<std::string>{"KZR Debug: MergedThreadSafeKZR Value",
                                      std::string("KZR Debug: MergedThreadSafeKZR ") + host_methods::kRefresh}));
  std::vector<std::string> off;
  {
    simhost::TraceCapture capture;
    std::thread worker([&] { SetMerging(host(), false); });
    worker.join();
    off = capture.Lines();
  }
  EXPECT_EQ(off, (std::vector<std::string>{"KZR Debug: SetMergingThreadSafeKZR", "KZR Debug: value 0"}));
}

// ---- a dialog's modal loop delivers what was called meanwhile

// A worker floods the bar while a dialog an earlier request showed runs its
// loop; the loop serves the host's tasks and delivers the merged request: the
// last value, once, while the dialog is up. What was called before the
// dialog was delivered before it.
TEST_F(MergingScenario, ADialogsModalLoopDeliversMergedRequests) {
  host().Load();
  SequenceScene scene(host());
  SetMerging(host(), true);
  std::vector<std::string> seenInLoop;
  Counts inLoop;
  host().OnShowModal([&] {
    CallOnOneWorker(scene, [] {
      std::vector<Step> flood;
      for (int value = 1; value <= 100; ++value) flood.push_back(Value(value));
      flood.push_back({"LabelSetText", "label", {TextNumber(1)}});
      flood.push_back({"LabelSetText", "label", {TextNumber(2)}});
      return flood;
    }());
    for (int turn = 0; turn < 3; ++turn) host().RunTaskTurn();
    seenInLoop = TakeEffects();
    inLoop = ReadCounts(host());
  });
  CallOnOneWorker(scene, {Value(-1), Value(0), {"DialogShowModal", "dialog", {}}});
  host().PumpUntilIdle();
  EXPECT_EQ(seenInLoop, (std::vector<std::string>{"bar: Value 0", std::string("dialog: ") + host_methods::kShowModal,
                                                  "bar: Value 100", "label: Text \"text 2\""}));
  EXPECT_TRUE(TakeEffects().empty()) << "delivered twice";
  EXPECT_EQ(inLoop.deferred, 105);
  EXPECT_EQ(inLoop.merged, 1 + 99 + 1);
  ExpectDrainedCountsAddUp(ReadCounts(host()));
}

}  // namespace
