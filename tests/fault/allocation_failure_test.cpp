// A worker's request when memory runs out: either the request itself or the
// job that would carry it to the main thread cannot be allocated. Either way
// the worker is told with an OutOfMemoryException naming the size it could
// not get, nothing is scheduled, and nothing the request would have held is
// left referenced or allocated.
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

extern "C" void REALPluginMain(HostResolverFn resolver);

namespace {

using simhost::Argument;

std::string NoMemoryMessage(size_t size) { return "Failed to allocate " + std::to_string(size) + " bytes of memory."; }

// One operation of each request kind. A request locks its parent window
// before its target, so the target's lock, the last host call before the
// job is allocated, is the second object lock for the dialog with a parent.
struct KindCase {
  const char* name;
  const char* className;
  const char* method;
  enum class Extra { kNone, kText, kParent } extra;
  std::vector<Argument> arguments;  // before the text or parent
  int objectLocks;
};

// Test parameters print as their names.
void PrintTo(const KindCase& row, std::ostream* out) { *out << row.name; }

using Extra = KindCase::Extra;

class OutOfMemory : public HostScenario, public ::testing::WithParamInterface<KindCase> {
 protected:
  void SetUp() override {
    HostScenario::SetUp();
    host().LoadLinked(REALPluginMain);
    window_ = host().NewWindow("window");
    host().NewControl("Label", window_, "keeps the window alive");
    const std::string className = GetParam().className;
    if (className == "Window") {
      target_ = window_;
    } else if (className == "MessageDialog") {
      target_ = host().NewDialog();
    } else {
      target_ = host().NewControl(className, window_, "target");
    }
    text_ = host().NewString("text");
    arguments_ = GetParam().arguments;
    if (GetParam().extra == Extra::kText) arguments_.push_back(Argument::Text(text_));
    if (GetParam().extra == Extra::kParent) arguments_.push_back(Argument::Obj(window_));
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
      EXPECT_TRUE(host().Call(target_, GetParam().method, arguments_));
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

  simhost::Object* window_ = nullptr;
  simhost::Object* target_ = nullptr;
  simhost::String* text_ = nullptr;
  std::vector<Argument> arguments_;
};

TEST_P(OutOfMemory, NoJobIsReportedAndTheRequestGivesBackWhatItTook) {
  static_assert(sizeof(MainThreadJob) == 24, "the size the message reports");
  RunOneRequest();
  size_t effects = host().Effects().size();
  int64_t targetReleases = target_->releases;
  int64_t parentReleases = ParentReleases();
  int64_t textReleases = text_->releases;
  int zeroedBefore = ZeroedAllocationCount();

  // The job is the first ordinary allocation after the target is locked.
  int locksLeft = GetParam().objectLocks;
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
  EXPECT_EQ(text_->releases, textReleases + (GetParam().extra == Extra::kText ? 1 : 0));
  EXPECT_EQ(ParentReleases(), parentReleases + (GetParam().extra == Extra::kParent ? 1 : 0));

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
  ASSERT_TRUE(host().Call(target_, GetParam().method, arguments_));
  EXPECT_EQ(host().Effects().size(), effects + 1);
  EXPECT_FALSE(host().TakePendingException().has_value());

  AllowAllAllocations();
  RunOneRequest();
  EXPECT_EQ(host().Effects().size(), effects + 2);
}

INSTANTIATE_TEST_SUITE_P(
    EveryKind, OutOfMemory,
    ::testing::Values(
        KindCase{"IntegerProperty", "Progressbar", "SetValueThreadSafeKZR", Extra::kNone, {Argument::Integer(5)}, 1},
        KindCase{"StringProperty", "TextField", "SetTextThreadSafeKZR", Extra::kText, {}, 1},
        KindCase{"BooleanProperty", "Label", "SetVisibleThreadSafeKZR", Extra::kNone, {Argument::Boolean(1)}, 1},
        KindCase{"BooleanMethod", "Window", "InvalidateThreadSafeKZR", Extra::kNone, {Argument::Boolean(0)}, 1},
        KindCase{"RectangleMethod",
                 "Progressbar",
                 "InvalidateThreadSafeKZR",
                 Extra::kNone,
                 {Argument::Integer(1), Argument::Integer(2), Argument::Integer(3), Argument::Integer(4)},
                 1},
        KindCase{"Dialog", "MessageDialog", "ShowModalThreadSafeKZR", Extra::kNone, {}, 1},
        KindCase{"DialogWithParent", "MessageDialog", "ShowModalWithinThreadSafeKZR", Extra::kParent, {}, 2},
        KindCase{"TwoIntegerMethod",
                 "Listbox",
                 "InvalidateCellThreadSafeKZR",
                 Extra::kNone,
                 {Argument::Integer(0), Argument::Integer(1)},
                 1}),
    [](const ::testing::TestParamInfo<KindCase>& param) { return std::string(param.param.name); });

}  // namespace
