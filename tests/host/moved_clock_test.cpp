// The longest wait of a call whose wait the test decides: the process runs
// under libfaketime, whose clock the test moves on by writing an offset into
// its timestamp file (ctest's "MovedClock" entry sets this up; anywhere else
// these tests skip). A wait past 2^32 microseconds (about 71 minutes) reads
// true.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "support/host_fixture.h"

namespace {

using simhost::Argument;

class MovedClock : public HostScenario, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    HostScenario::SetUp();
    const char* file = std::getenv("FAKETIME_TIMESTAMP_FILE");
    if (file == nullptr) GTEST_SKIP() << "runs under libfaketime only (the MovedClock test entry)";
    file_ = file;
    MoveClockBy(0);
  }
  void TearDown() override {
    if (!file_.empty()) MoveClockBy(0);
    HostScenario::TearDown();
  }
  void MoveClockBy(int64_t seconds) {
    std::ofstream(file_, std::ios::trunc) << (seconds >= 0 ? "+" : "") << seconds << "\n";
  }
  std::string file_;
};

TEST_P(MovedClock, AWaitPastTwoToThe32MicrosecondsReadsTrue) {
  host().Load();
  simhost::Object* window = host().NewWindow();
  simhost::Object* bar = host().NewControl("Progressbar", window, "bar");
  host().CallGlobal("SetMergingThreadSafeKZR", {Argument::Boolean(GetParam() ? 1 : 0)});
  std::thread worker([&] { EXPECT_TRUE(host().Call(bar, "SetValueThreadSafeKZR", {Argument::Integer(1)})); });
  worker.join();
  constexpr int64_t kWaitSeconds = 4300;  // 2^32 microseconds are about 4,295 s
  MoveClockBy(kWaitSeconds);
  host().PumpUntilIdle();
  const int64_t longest = host().CallGlobal("LongestWaitThreadSafeKZR").value_or(-1);
  EXPECT_GE(longest, kWaitSeconds * 1000000);
  EXPECT_LT(longest, (kWaitSeconds + 60) * 1000000);
}

INSTANTIATE_TEST_SUITE_P(MergingOffAndOn, MovedClock, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "MergingOn" : "MergingOff");
                         });

}  // namespace
