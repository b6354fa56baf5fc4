// The merging switch: off by default, and flipped between one worker's calls
// from that worker, from the main thread or from another worker, while
// requests wait: no later call overtakes an earlier one, and calls made
// while off are delivered as queued.
#include <algorithm>
#include <atomic>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/host_fixture.h"
#include "support/merging_sequences.h"
#include "support/merging_switch_and_counts.h"
#include "support/operation_rows.h"

namespace {

// ---- the switch flipped while requests wait

TEST_F(MergingScenario, MergingIsOffByDefault) {
  host().Load();
  SequenceScene scene(host());
  CallOnOneWorker(scene, {{"ProgressbarSetValue", "bar", {Int(1)}}, {"ProgressbarSetValue", "bar", {Int(2)}}});
  EXPECT_EQ(host().TaskCount(), 2u);
  host().PumpUntilIdle();
  EXPECT_EQ(TakeEffects(), (std::vector<std::string>{"bar: Value 1", "bar: Value 2"}));
  EXPECT_EQ(Count(host(), "CallsMergedThreadSafeKZR"), 0);
}

// Where the switch is flipped from, between one worker's calls.
enum class FlippedOn { kTheCallingWorker, kTheMainThread, kAnotherWorker };

void PrintTo(FlippedOn on, std::ostream* out) {
  *out << (on == FlippedOn::kTheCallingWorker ? "TheCallingWorker"
           : on == FlippedOn::kTheMainThread  ? "TheMainThread"
                                              : "AnotherWorker");
}

class FlippedSwitch : public MergingScenario, public ::testing::WithParamInterface<FlippedOn> {
 protected:
  // Runs the program on one worker: a call is a step, a flip a null row.
  // The main thread's and another worker's flips are made while the
  // calling worker waits for them.
  std::vector<std::string> Run(const std::vector<std::optional<Step>>& program, bool startOn) {
    host().Load();
    SequenceScene scene(host());
    if (startOn) SetMerging(host(), true);
    bool on = startOn;
    std::atomic<int> flipsAsked{0};
    std::atomic<int> flipsDone{0};
    std::thread worker([&] {
      for (const std::optional<Step>& step : program) {
        if (step) {
          scene.Call(*step);
          continue;
        }
        on = !on;
        if (GetParam() == FlippedOn::kTheCallingWorker) {
          SetMerging(host(), on);
        } else if (GetParam() == FlippedOn::kAnotherWorker) {
          std::thread other([&] { SetMerging(host(), on); });
          other.join();
        } else {
          const int asked = ++flipsAsked;
          while (flipsDone.load() < asked) std::this_thread::yield();
        }
      }
    });
    if (GetParam() == FlippedOn::kTheMainThread) {
      bool mainOn = startOn;
      const auto flips = std::count(program.begin(), program.end(), std::nullopt);
      for (int flip = 1; flip <= flips; ++flip) {
        while (flipsAsked.load() < flip) std::this_thread::yield();
        mainOn = !mainOn;
        SetMerging(host(), mainOn);
        ++flipsDone;
      }
    }
    worker.join();
    host().PumpUntilIdle();
    ExpectDrainedCountsAddUp(ReadCounts(host()));
    return TakeEffects();
  }
};

const std::optional<Step> kFlip = std::nullopt;

// Calls made while off are delivered as queued, even once the switch is on.
TEST_P(FlippedSwitch, CallsMadeWhileOffAreDeliveredAsQueued) {
  EXPECT_EQ(Run({Value(1), Value(2), kFlip, Value(3), Value(4)}, false),
            (std::vector<std::string>{"bar: Value 1", "bar: Value 2", "bar: Value 4"}));
}

// On, off, on: the third call may join neither the first (it would overtake
// the second) nor the second (made while off).
TEST_P(FlippedSwitch, OnOffOnLetsNoLaterCallOvertakeAnEarlierOne) {
  EXPECT_EQ(Run({Value(1), kFlip, Value(2), kFlip, Value(3)}, true),
            (std::vector<std::string>{"bar: Value 1", "bar: Value 2", "bar: Value 3"}));
}

// Flipping closes what was open for merging, even with no call in between.
TEST_P(FlippedSwitch, FlippingOffAndOnClosesWhatIsOpen) {
  EXPECT_EQ(Run({Value(1), Value(2), kFlip, kFlip, Value(3), Value(4)}, true),
            (std::vector<std::string>{"bar: Value 2", "bar: Value 4"}));
}

// Off while calls wait: later calls are queued one by one after them.
TEST_P(FlippedSwitch, SwitchedOffWhileMergedRequestsWait) {
  EXPECT_EQ(Run({Value(1), Value(2), kFlip, Value(3), Value(4)}, true),
            (std::vector<std::string>{"bar: Value 2", "bar: Value 3", "bar: Value 4"}));
}

INSTANTIATE_TEST_SUITE_P(From, FlippedSwitch,
                         ::testing::Values(FlippedOn::kTheCallingWorker, FlippedOn::kTheMainThread,
                                           FlippedOn::kAnotherWorker),
                         [](const ::testing::TestParamInfo<FlippedOn>& param) {
                           std::ostringstream name;
                           PrintTo(param.param, &name);
                           return name.str();
                         });

}  // namespace
