// One-shot main-thread jobs, scheduled directly: deferral even from the main
// thread, task calls that must do nothing (off the main thread, before the
// job is published), unregistration before the callback runs, callbacks that
// throw, and hosts with only part of the background-task service.
#include <stdexcept>
#include <thread>
#include <vector>

#include "host/host_types.h"
#include "marshalling/main_thread_jobs.h"
#include "support/host_fixture.h"

extern "C" void REALPluginMain(HostResolverFn resolver);

namespace {

// What a callback saw, one record per scheduled job.
struct Runs {
  int count = 0;
  std::thread::id thread;
  void* data = nullptr;
};

void CountRun(void* data) {
  auto* runs = static_cast<Runs*>(data);
  ++runs->count;
  runs->thread = std::this_thread::get_id();
  runs->data = data;
}

void CountRunThenThrowStandard(void* data) {
  CountRun(data);
  throw std::runtime_error("callback failed");
}

void CountRunThenThrowOther(void* data) {
  CountRun(data);
  throw 42;
}

class MainThreadJobs : public HostScenario {
 protected:
  void Start() { host().LoadLinked(REALPluginMain); }
};

TEST_F(MainThreadJobs, SchedulingOnTheMainThreadStillDefers) {
  Start();
  Runs runs;
  EXPECT_EQ(ScheduleOnMainThread(CountRun, &runs), ScheduleResult::kScheduled);
  EXPECT_EQ(runs.count, 0);
  EXPECT_EQ(host().TaskCount(), 1u);

  EXPECT_EQ(host().Pump(), 1u);
  EXPECT_EQ(runs.count, 1);
  EXPECT_EQ(runs.thread, std::this_thread::get_id());
  EXPECT_EQ(runs.data, &runs);
  EXPECT_EQ(host().TaskCount(), 0u);

  EXPECT_EQ(host().Pump(), 0u);
  EXPECT_EQ(runs.count, 1);
  // The task was removed by its own id.
  EXPECT_EQ(host().UnregisteredUnknownTasks(), 0u);
}

TEST_F(MainThreadJobs, TaskCallOffTheMainThreadDoesNothing) {
  Start();
  Runs runs;
  ASSERT_EQ(ScheduleOnMainThread(CountRun, &runs), ScheduleResult::kScheduled);
  const std::vector<uint32_t> ids = host().TaskIds();
  ASSERT_EQ(ids.size(), 1u);

  std::thread other([&] { EXPECT_TRUE(host().CallTask(ids[0])); });
  other.join();
  EXPECT_EQ(runs.count, 0);
  EXPECT_EQ(host().TaskIds(), ids);

  EXPECT_EQ(host().Pump(), 1u);
  EXPECT_EQ(runs.count, 1);
  EXPECT_EQ(runs.thread, std::this_thread::get_id());
  EXPECT_EQ(host().TaskCount(), 0u);
}

TEST_F(MainThreadJobs, TaskCallBeforePublicationDoesNothing) {
  Start();
  Runs runs;
  int earlyCalls = 0;
  // The host calls the task from inside its registration, on the main
  // thread, before the id has been handed back.
  host().OnRegisterTask([&](simhost::TaskCallback body, void* user) {
    EXPECT_EQ(body, &RunMainThreadJob);
    body(user);
    ++earlyCalls;
  });
  ASSERT_EQ(ScheduleOnMainThread(CountRun, &runs), ScheduleResult::kScheduled);
  EXPECT_EQ(earlyCalls, 1);
  EXPECT_EQ(runs.count, 0);
  EXPECT_EQ(host().TaskCount(), 1u);

  EXPECT_EQ(host().Pump(), 1u);
  EXPECT_EQ(runs.count, 1);
  EXPECT_EQ(host().TaskCount(), 0u);
  EXPECT_EQ(host().UnregisteredUnknownTasks(), 0u);
}

// A callback that runs the host's event loop, as a modal dialog does.
struct Reentry {
  simhost::Host* host = nullptr;
  int runs = 0;
  size_t tasksInside = 99;
  size_t ranInside = 99;
};

void PumpFromInside(void* data) {
  auto* reentry = static_cast<Reentry*>(data);
  ++reentry->runs;
  reentry->tasksInside = reentry->host->TaskCount();
  reentry->ranInside = reentry->host->Pump();
}

TEST_F(MainThreadJobs, TaskIsUnregisteredBeforeTheCallbackRuns) {
  Start();
  Reentry reentry;
  reentry.host = &host();
  ASSERT_EQ(ScheduleOnMainThread(PumpFromInside, &reentry), ScheduleResult::kScheduled);
  EXPECT_EQ(host().Pump(), 1u);
  EXPECT_EQ(reentry.runs, 1);
  EXPECT_EQ(reentry.tasksInside, 0u);
  EXPECT_EQ(reentry.ranInside, 0u);
}

TEST_F(MainThreadJobs, NullCallbackSchedulesNothing) {
  Start();
  Runs runs;
  EXPECT_EQ(ScheduleOnMainThread(nullptr, &runs), ScheduleResult::kNoCallback);
  EXPECT_EQ(host().TaskCount(), 0u);
  // Not even the host's task service was looked for.
  EXPECT_EQ(host().LookupCount("PluginRegisterBackgroundTask"), 0);
}

Runs g_nullDataRuns;
int g_marker;

void RecordNullData(void* data) {
  ++g_nullDataRuns.count;
  g_nullDataRuns.data = data;
}

TEST_F(MainThreadJobs, NullDataIsPassedAsNull) {
  Start();
  g_nullDataRuns = Runs{};
  g_nullDataRuns.data = &g_marker;
  ASSERT_EQ(ScheduleOnMainThread(RecordNullData, nullptr), ScheduleResult::kScheduled);
  EXPECT_EQ(host().Pump(), 1u);
  EXPECT_EQ(g_nullDataRuns.count, 1);
  EXPECT_EQ(g_nullDataRuns.data, nullptr);
}

TEST_F(MainThreadJobs, ThrowingCallbackIsDroppedAndItsJobFreed) {
  Start();
  // Under the leak checker a job left allocated shows as a leak.
  Runs standard, other, after;
  ASSERT_EQ(ScheduleOnMainThread(CountRunThenThrowStandard, &standard), ScheduleResult::kScheduled);
  ASSERT_EQ(ScheduleOnMainThread(CountRunThenThrowOther, &other), ScheduleResult::kScheduled);
  ASSERT_EQ(ScheduleOnMainThread(CountRun, &after), ScheduleResult::kScheduled);

  size_t ran = 0;
  EXPECT_NO_THROW(ran = host().Pump());
  EXPECT_EQ(ran, 3u);
  EXPECT_EQ(standard.count, 1);
  EXPECT_EQ(other.count, 1);
  EXPECT_EQ(after.count, 1) << "a job after the throwing ones did not run";
  EXPECT_EQ(host().TaskCount(), 0u);

  EXPECT_EQ(host().Pump(), 0u);
  EXPECT_EQ(standard.count, 1);
  EXPECT_EQ(other.count, 1);
}

TEST_F(MainThreadJobs, WithoutBackgroundTasksNothingIsScheduled) {
  host().RemoveEntryPoint("PluginRegisterBackgroundTask");
  Start();
  Runs runs;
  for (int call = 1; call <= 2; ++call) {
    EXPECT_EQ(ScheduleOnMainThread(CountRun, &runs), ScheduleResult::kNoBackgroundTasks);
    // The missing service is looked for again on every attempt.
    EXPECT_EQ(host().LookupCount("PluginRegisterBackgroundTask"), call);
  }
  EXPECT_EQ(host().TaskCount(), 0u);
  EXPECT_EQ(host().Pump(), 0u);
  EXPECT_EQ(runs.count, 0);
}

TEST_F(MainThreadJobs, WithoutUnregisterEachCallbackRunsOnce) {
  host().RemoveEntryPoint("PluginUnregisterBackgroundTask");
  Start();
  // Such a host cannot remove a task: both stay registered for good, with
  // their jobs, so the end-of-scenario task audit does not apply.
  SkipTaskAudit();
  Runs plain, throwing;
  ASSERT_EQ(ScheduleOnMainThread(CountRun, &plain), ScheduleResult::kScheduled);
  ASSERT_EQ(ScheduleOnMainThread(CountRunThenThrowStandard, &throwing), ScheduleResult::kScheduled);

  // Off the main thread the task still does nothing.
  const std::vector<uint32_t> ids = host().TaskIds();
  ASSERT_EQ(ids.size(), 2u);
  std::thread other([&] {
    for (uint32_t id : ids) EXPECT_TRUE(host().CallTask(id));
  });
  other.join();
  EXPECT_EQ(plain.count, 0);

  for (int turn = 0; turn < 50; ++turn) EXPECT_EQ(host().Pump(), 2u);
  EXPECT_EQ(plain.count, 1);
  EXPECT_EQ(plain.thread, std::this_thread::get_id());
  EXPECT_EQ(throwing.count, 1);
  EXPECT_EQ(host().TaskIds(), ids);
}

}  // namespace
