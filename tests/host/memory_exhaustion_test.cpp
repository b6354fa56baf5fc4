// The plug-in's catch handlers entered while the process has no memory left:
// the host's string construction, or a host call inside a main-thread job,
// throws just as every allocation of the plug-in starts to fail, its own
// heap blocks and (in the Windows build) those of the C++ runtime linked into
// it. Entering a handler must need no memory: the call returns, the failure
// is reported as far as the host can still build strings, and the process
// goes on. Each case is the first catch of its thread in a fresh copy of the
// plug-in, where the runtime would otherwise set up its per-thread exception
// state.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/host_fixture.h"

using simhost::Argument;
using simhost::RaisedException;

namespace {

// Throws out of the host as its memory runs out, with the plug-in's
// allocations failing from then on.
std::function<void()> RunOutOfMemory(simhost::Host& host) {
  return [&host] {
    host.FailEveryLibraryAllocation(true);
    throw std::bad_alloc();
  };
}

// A nil target: the plug-in builds the message "control is nil".
void RaiseNilControl(simhost::Host& host) {
  EXPECT_TRUE(host.CallAs("Progressbar", nullptr, "SetValueThreadSafeKZR", {Argument::Integer(1)}));
}

// The report of the failed build, then the nil exception without its
// message, both raised on the calling thread after the `earlier` ones.
void ExpectReportedOnThisThread(simhost::Host& host, size_t earlier = 0) {
  std::vector<RaisedException> raised = host.RaisedExceptions();
  ASSERT_EQ(raised.size(), earlier + 2);
  EXPECT_EQ(raised[earlier].className, "OutOfMemoryException");
  EXPECT_EQ(raised[earlier].message, "Failed to allocate memory: " + std::string(std::bad_alloc().what()));
  EXPECT_EQ(raised[earlier].thread, std::this_thread::get_id());
  EXPECT_EQ(raised[earlier + 1].className, "NilObjectException");
  EXPECT_FALSE(raised[earlier + 1].message.has_value());
  EXPECT_TRUE(host.TakePendingException().has_value());
}

// Where the string build fails.
enum class Place { kMainThread, kWorkerAfterTheMainThread, kThreadStartedBeforeLoad };

struct ExhaustionCase {
  const char* name;
  Place place;
};

void PrintTo(const ExhaustionCase& c, std::ostream* os) { *os << c.name; }

class StringBuildOutOfMemory : public HostScenario, public ::testing::WithParamInterface<ExhaustionCase> {};

TEST_P(StringBuildOutOfMemory, IsReportedAndTheCallReturns) {
  // A thread of the host program's that is already running when the
  // plug-in is loaded, and makes its call once told to.
  std::mutex mutex;
  std::condition_variable changed;
  bool loaded = false;
  bool called = false;
  std::optional<std::thread> early;
  if (GetParam().place == Place::kThreadStartedBeforeLoad) {
    early.emplace([&] {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return loaded; });
      host().ThrowOnNextStringBuild(RunOutOfMemory(host()));
      RaiseNilControl(host());
      host().FailEveryLibraryAllocation(false);
      ExpectReportedOnThisThread(host());
      called = true;
    });
  }
  host().Load();

  switch (GetParam().place) {
    case Place::kMainThread:
      host().ThrowOnNextStringBuild(RunOutOfMemory(host()));
      RaiseNilControl(host());
      host().FailEveryLibraryAllocation(false);
      ExpectReportedOnThisThread(host());
      break;
    case Place::kWorkerAfterTheMainThread: {
      // The main thread has been through a handler of the plug-in's, with
      // memory to spare; the worker's first one comes with none.
      host().ThrowOnNextStringBuild([] { throw std::bad_alloc(); });
      RaiseNilControl(host());
      host().TakePendingException();
      std::thread worker([&] {
        host().ThrowOnNextStringBuild(RunOutOfMemory(host()));
        RaiseNilControl(host());
        host().FailEveryLibraryAllocation(false);
        ExpectReportedOnThisThread(host(), 2);
      });
      worker.join();
      break;
    }
    case Place::kThreadStartedBeforeLoad: {
      std::lock_guard<std::mutex> lock(mutex);
      loaded = true;
    }
      changed.notify_all();
      early->join();
      EXPECT_TRUE(called);
      break;
  }
  std::optional<simhost::LibraryBlocks> blocks = host().LibraryBlockFigures();
  ASSERT_TRUE(blocks.has_value());
  EXPECT_EQ(blocks->failures, 0) << "the handler asked the plug-in's heap for memory";
}

INSTANTIATE_TEST_SUITE_P(Threads, StringBuildOutOfMemory,
                         ::testing::Values(ExhaustionCase{"MainThread", Place::kMainThread},
                                           ExhaustionCase{"WorkerAfterTheMainThread", Place::kWorkerAfterTheMainThread},
                                           ExhaustionCase{"ThreadStartedBeforeLoad", Place::kThreadStartedBeforeLoad}),
                         [](const ::testing::TestParamInfo<ExhaustionCase>& test) {
                           return std::string(test.param.name);
                         });

#if defined(_WIN32)
// A job whose host call throws as memory runs out: the job's guard drops the
// work and frees the job. Its request, and the reference on the dialog it
// names, are lost with the work by design, so this scenario keeps its own
// host instead of the fixture's audits. Windows only: natively the C++
// runtime's exception state needs no allocation anyway, and the leak checker
// of the asan suite would report the request (the in-process tests cover a
// throwing job there).
TEST(JobOutOfMemory, TheGuardDropsTheWorkAndTheTaskIsGone) {
  simhost::Host host(2019.0, simhost::UserInterfaceKind::kInMemory);
  host.UsePluginBuild(simhost::PluginBuild::kLedger);
  host.Load();
  simhost::Object* dialog = host.NewDialog();
  std::thread worker([&] { EXPECT_TRUE(host.Call(dialog, "ShowModalThreadSafeKZR", {})); });
  worker.join();
  host.OnShowModal(RunOutOfMemory(host));
  EXPECT_EQ(host.PumpUntilIdle(), 1u);
  host.FailEveryLibraryAllocation(false);
  host.OnShowModal(nullptr);
  EXPECT_EQ(host.TaskCount(), 0u);
  EXPECT_TRUE(host.RaisedExceptions().empty());
  std::optional<simhost::LibraryBlocks> blocks = host.LibraryBlockFigures();
  ASSERT_TRUE(blocks.has_value());
  EXPECT_EQ(blocks->liveRunTime, 1) << "the job is freed; only its request is left";
}
#endif

}  // namespace
