// A worker's request when memory runs out: either the request itself or the
// job that would carry it to the main thread cannot be allocated. Either way
// the worker is told with an OutOfMemoryException naming the size it could
// not get, nothing is scheduled, and nothing the request would have held is
// left referenced or allocated. Every operation on each of its classes, so
// every kind of request.
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "failing_platform.h"
#include "host/host_types.h"
#include "marshalling/main_thread_jobs.h"
#include "marshalling/thread_safe_request.h"
#include "support/host_fixture.h"
#include "support/operation_rows.h"

extern "C" void REALPluginMain(HostResolverFn resolver);

namespace {

std::string NoMemoryMessage(size_t size) { return "Failed to allocate " + std::to_string(size) + " bytes of memory."; }

class OutOfMemory : public HostScenario, public ::testing::WithParamInterface<RowOnClass> {
 protected:
  const OperationRow& Row() const { return GetParam().row; }

  void SetUp() override {
    HostScenario::SetUp();
    host().LoadLinked(REALPluginMain);
    scene_ = MakeScene(host(), Row(), GetParam().className);
    window_ = scene_.window;
    target_ = scene_.target;
    text_ = scene_.text;
    arguments_ = HostArguments(Row(), text_, window_);
  }

  void TearDown() override {
    AllowAllAllocations();
    host().OnLockObject(nullptr);
    HostScenario::TearDown();
  }

  // Calls the operation on a new worker and gives back what was raised there.
  std::optional<simhost::RaisedException> CallOnWorker() {
    std::optional<simhost::RaisedException> raised;
    std::thread worker([&] {
      EXPECT_TRUE(host().Call(target_, Row().method, arguments_));
      raised = host().TakePendingException();
    });
    worker.join();
    return raised;
  }

  // A request that goes through, so every host entry point the scheduling
  // path needs is bound before a failure is armed.
  void RunOneRequest() {
    EXPECT_FALSE(CallOnWorker().has_value());
    EXPECT_EQ(host().Pump(), 1u);
  }

  int64_t ParentReleases() const { return target_ == window_ ? 0 : window_->releases; }

  Scene scene_;
  simhost::Object* window_ = nullptr;
  simhost::Object* target_ = nullptr;
  simhost::String* text_ = nullptr;
  std::vector<simhost::Argument> arguments_;
};

TEST_P(OutOfMemory, NoJobIsReportedAndTheRequestGivesBackWhatItTook) {
  static_assert(sizeof(MainThreadJob) == 32, "the size the message reports");
  RunOneRequest();
  size_t effects = host().Effects().size();
  int64_t targetReleases = target_->releases;
  int64_t parentReleases = ParentReleases();
  int64_t textReleases = text_->releases;
  int zeroedBefore = ZeroedAllocationCount();

  // The job is the first ordinary allocation after the target is locked; a
  // request locks its parent window before its target.
  int locksLeft = TakesParent(Row()) ? 2 : 1;
  host().OnLockObject([&locksLeft] {
    if (--locksLeft == 0) FailNextOrdinaryAllocationOnThisThread();
  });
  std::optional<simhost::RaisedException> raised = CallOnWorker();
  host().OnLockObject(nullptr);

  ASSERT_TRUE(raised.has_value());
  EXPECT_EQ(raised->className, "OutOfMemoryException");
  EXPECT_EQ(raised->message, NoMemoryMessage(sizeof(MainThreadJob)));
  EXPECT_EQ(raised->errorNumber, 0);
  EXPECT_EQ(locksLeft, 0) << "the target was not locked the expected number of times";
  EXPECT_EQ(host().TaskCount(), 0u);
  EXPECT_EQ(ZeroedAllocationCount(), zeroedBefore + 1) << "the request was allocated once";
  // Taken and given back at once, on the worker.
  EXPECT_TRUE(host().ReferenceProblems().empty());
  EXPECT_EQ(target_->releases, targetReleases + 1);
  EXPECT_EQ(text_->releases, textReleases + (TakesText(Row()) ? 1 : 0));
  EXPECT_EQ(ParentReleases(), parentReleases + (TakesParent(Row()) ? 1 : 0));

  EXPECT_EQ(host().Pump(), 0u);
  EXPECT_EQ(host().Effects().size(), effects);
  RunOneRequest();
  EXPECT_EQ(host().Effects().size(), effects + 1);
}

TEST_P(OutOfMemory, NoRequestIsReportedAndNothingIsTaken) {
  static_assert(sizeof(ThreadSafeRequest) == 104, "the size the message reports");
  RunOneRequest();
  size_t effects = host().Effects().size();
  int64_t targetReleases = target_->releases;
  int64_t parentReleases = ParentReleases();
  int64_t textReleases = text_->releases;
  int locks = 0;
  host().OnLockObject([&locks] { ++locks; });

  FailZeroedAllocationsAfter(0);
  std::optional<simhost::RaisedException> raised = CallOnWorker();

  ASSERT_TRUE(raised.has_value());
  EXPECT_EQ(raised->className, "OutOfMemoryException");
  EXPECT_EQ(raised->message, NoMemoryMessage(sizeof(ThreadSafeRequest)));
  EXPECT_EQ(raised->errorNumber, 0);
  EXPECT_EQ(host().TaskCount(), 0u);
  EXPECT_EQ(locks, 0);
  EXPECT_EQ(target_->releases, targetReleases);
  EXPECT_EQ(text_->releases, textReleases);
  EXPECT_EQ(ParentReleases(), parentReleases);
  EXPECT_TRUE(host().ReferenceProblems().empty());

  // The main thread allocates nothing to act at once.
  ASSERT_TRUE(host().Call(target_, Row().method, arguments_));
  EXPECT_EQ(host().Effects().size(), effects + 1);
  EXPECT_FALSE(host().TakePendingException().has_value());

  AllowAllAllocations();
  RunOneRequest();
  EXPECT_EQ(host().Effects().size(), effects + 2);
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, OutOfMemory, ::testing::ValuesIn(EveryRowOnEveryClass()),
                         [](const ::testing::TestParamInfo<RowOnClass>& param) { return RowOnClassName(param.param); });

}  // namespace
