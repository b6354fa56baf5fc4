// Scheduling and running one-shot main-thread jobs.
#include "marshalling/main_thread_jobs.h"

#include <new>

#include "host/host_entry_points.h"
#include "host/startup_state.h"
#include "platform/platform.h"

namespace {

// An ordinary heap block, so that a failed allocation is a null answer
// rather than an exception to catch.
MainThreadJob* NewJob() {
  void* block = NewBlock(sizeof(MainThreadJob));
  if (block == nullptr) return nullptr;
  return new (block) MainThreadJob{0, {false}, nullptr, nullptr};
}

void FreeJob(MainThreadJob* job) {
  job->~MainThreadJob();
  FreeBlock(job);
}

void RunGuarded(BackgroundTaskCallback callback, void* data) {
  try {
    callback(data);
  } catch (...) {
    // Nothing may reach the host; the work of this job is simply lost.
  }
}

}  // namespace

ScheduleResult ScheduleOnMainThread(BackgroundTaskCallback callback, void* data) {
  if (callback == nullptr) return ScheduleResult::kNoCallback;
  if (!HostHasBackgroundTasks()) return ScheduleResult::kNoBackgroundTasks;
  MainThreadJob* job = NewJob();
  if (job == nullptr) return ScheduleResult::kNoMemory;
  job->userData = data;
  job->callback = callback;
  job->taskId = PluginRegisterBackgroundTask(RunMainThreadJob, 0, job);
  // From here on the host may run the job at any moment, so the task id is
  // written after the host already holds the job: publishing orders it for
  // the main thread, and is the last thing this thread does with the job.
  job->published.store(true, std::memory_order_release);
  return ScheduleResult::kScheduled;
}

extern "C" void RunMainThreadJob(void* opaque) {
  auto* job = static_cast<MainThreadJob*>(opaque);
  if (!OnMainThread() || !job->published.load(std::memory_order_acquire)) return;
  if (job->callback == nullptr) return;  // already run on a host that cannot remove it

  if (!HostCanUnregisterBackgroundTasks()) {
    // The host will keep calling this task, so the job must outlive the
    // process; clearing the callback makes every later call a no-op.
    BackgroundTaskCallback callback = job->callback;
    void* data = job->userData;
    job->callback = nullptr;
    job->userData = nullptr;
    RunGuarded(callback, data);
    return;
  }

  // Unregister before running: a callback that runs the event loop (a modal
  // dialog) must not be entered again for the same job.
  if (job->taskId != 0) {
    PluginUnregisterBackgroundTask(job->taskId);
    job->taskId = 0;
  }
  RunGuarded(job->callback, job->userData);
  // Freed even when the callback threw: its task is gone, so nothing can
  // reach the job any more.
  job->callback = nullptr;
  job->userData = nullptr;
  FreeJob(job);
}
