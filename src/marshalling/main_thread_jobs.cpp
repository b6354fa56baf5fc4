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
  return new (block) MainThreadJob{0, {false}, JobState::kScheduled, nullptr, nullptr};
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
  // Running: the host called the task again from inside one of its own calls
  // (unregistering it, or a modal loop the callback runs). Done: a host that
  // cannot remove the task keeps calling it.
  if (job->state != JobState::kScheduled) return;

  // Everything the run needs is in locals, and the job is marked, before the
  // first host call, so a call back into this task finds nothing to do and
  // nothing is written to the job that such a call could have changed.
  job->state = JobState::kRunning;
  BackgroundTaskCallback callback = job->callback;
  void* data = job->userData;
  uint32_t taskId = job->taskId;

  if (!HostCanUnregisterBackgroundTasks()) {
    // The host will keep calling this task, so the job must outlive the
    // process; its state makes every later call a no-op.
    RunGuarded(callback, data);
    job->state = JobState::kDone;
    return;
  }

  // Removed exactly once, whatever id the host gave, and before the work: a
  // callback that runs the event loop (a modal dialog) must not be entered
  // again for the same job.
  PluginUnregisterBackgroundTask(taskId);
  RunGuarded(callback, data);
  // Freed even when the callback threw: its task is gone, so nothing can
  // reach the job any more.
  FreeJob(job);
}
