// Many threads scheduling main-thread jobs at once while the main thread
// pumps: every callback runs exactly once, on the main thread, and sees what
// its scheduling thread wrote before scheduling. Meant to be run under
// ThreadSanitizer as well, where a missing ordering can show as a race. The
// ordering the library itself provides is the release/acquire pair on the
// job's `published` flag: it orders what the scheduling thread writes into
// the job after the host already holds it (the task id, and the flag) before
// the main thread unregisters the task and frees the job. The first test
// runs jobs from many threads at once; with the pair made relaxed it seldom
// shows the race, since the threads' next registrations, under the host's
// lock, order most of those writes anyway. The second hands each job over
// with nothing but the flag between the two threads, and ThreadSanitizer
// reports the relaxed pair on its first job.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "host/host_types.h"
#include "marshalling/main_thread_jobs.h"
#include "support/host_fixture.h"

extern "C" void REALPluginMain(HostResolverFn resolver);

namespace {

constexpr int kThreads = 8;
constexpr int kJobsPerThread = 2000;

std::thread::id g_mainThread;

// Written by the scheduling thread before it schedules, read by the
// callback. Those writes come before the task's registration, so the host's
// own hand-over of the task to its event loop (the simulated host's lock)
// orders them; the callback checks that they arrive intact.
struct Job {
  int payload = 0;
  int seenPayload = -1;
  int runs = 0;
  bool onMainThread = false;
};

// Gives the main thread time to run the job just scheduled while this
// thread does nothing that synchronises with it, so jobs run while the next
// ones are being scheduled.
void PauseWithoutSynchronising() {
  volatile int spin = 0;
  for (int i = 0; i < 2000; ++i) spin = spin + 1;
}

void RunJob(void* data) {
  auto* job = static_cast<Job*>(data);
  ++job->runs;
  job->seenPayload = job->payload;
  job->onMainThread = std::this_thread::get_id() == g_mainThread;
}

TEST_F(HostScenario, JobsFromManyThreadsEachRunOnceOnTheMainThread) {
  host().LoadLinked(REALPluginMain);
  g_mainThread = std::this_thread::get_id();
  std::vector<std::unique_ptr<Job[]>> jobs;
  for (int t = 0; t < kThreads; ++t) jobs.push_back(std::make_unique<Job[]>(kJobsPerThread));

  std::atomic<int> schedulersLeft{kThreads};
  std::atomic<int> notScheduled{0};
  std::vector<std::thread> schedulers;
  for (int t = 0; t < kThreads; ++t) {
    schedulers.emplace_back([&, t] {
      for (int i = 0; i < kJobsPerThread; ++i) {
        Job& job = jobs[t][i];
        job.payload = t * kJobsPerThread + i + 1;
        if (ScheduleOnMainThread(RunJob, &job) != ScheduleResult::kScheduled) ++notScheduled;
        PauseWithoutSynchronising();
      }
      --schedulersLeft;
    });
  }
  // Pump while jobs arrive, then until the last one has run.
  while (schedulersLeft.load() > 0) host().Pump();
  for (std::thread& scheduler : schedulers) scheduler.join();
  host().PumpUntilIdle();

  EXPECT_EQ(notScheduled.load(), 0);
  EXPECT_EQ(host().TaskCount(), 0u);
  EXPECT_EQ(host().UnregisteredUnknownTasks(), 0u);
  int wrong = 0;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kJobsPerThread; ++i) {
      const Job& job = jobs[t][i];
      if (job.runs != 1 || !job.onMainThread || job.seenPayload != job.payload) {
        if (++wrong <= 10) {
          ADD_FAILURE() << "job " << t << "/" << i << ": runs " << job.runs << ", on main thread " << job.onMainThread
                        << ", payload " << job.seenPayload << " of " << job.payload;
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

// One scheduling thread, and after each job it waits for the main thread to
// run it, watching a relaxed counter: nothing but the job's published flag
// orders the task id the scheduling thread stored after registering before
// the main thread reads it to unregister the task.
TEST_F(HostScenario, OnlyPublicationOrdersTheTaskIdForTheMainThread) {
  host().LoadLinked(REALPluginMain);
  g_mainThread = std::this_thread::get_id();
  constexpr int kJobs = 200;
  static std::atomic<int> ran{0};
  ran.store(0, std::memory_order_relaxed);
  std::atomic<bool> done{false};
  std::thread scheduler([&] {
    for (int i = 0; i < kJobs; ++i) {
      ScheduleResult scheduled =
          ScheduleOnMainThread([](void*) { ran.fetch_add(1, std::memory_order_relaxed); }, nullptr);
      EXPECT_EQ(scheduled, ScheduleResult::kScheduled);
      if (scheduled != ScheduleResult::kScheduled) break;  // the main thread must not wait for it
      while (ran.load(std::memory_order_relaxed) <= i) std::this_thread::yield();
    }
    done.store(true, std::memory_order_relaxed);
  });
  while (!done.load(std::memory_order_relaxed)) host().Pump();
  scheduler.join();
  EXPECT_EQ(ran.load(), kJobs);
  EXPECT_EQ(host().TaskCount(), 0u);
}

}  // namespace
