// One-shot main-thread jobs on top of the host's background tasks.
//
// A background task runs again and again on the host's main event loop until
// it is unregistered; a job unregisters its task the first time it runs, so
// its callback runs exactly once, on the main thread, some time after the
// scheduling call returned.
//
// A host that cannot remove tasks keeps calling every task it was given, for
// good. There a finished job is kept and armed again for a later callback
// instead of registering one more task, so such a host calls no more tasks
// per turn than the most jobs ever waiting at once. The host calls its tasks
// in the order it got them, which a re-armed job no longer follows, so each
// job there takes a ticket when it is armed, and the main thread starts jobs
// in ticket order: a job called before its turn waits for a later call.
#pragma once

#include <atomic>
#include <cstdint>

#include "host/host_types.h"

// Where a job is in its one run. Any task id is a valid id, 0 and 0xFFFFFFFF
// included, so the id never says whether the task is still registered.
enum class JobState : uint8_t {
  kScheduled,  // registered (or armed again) and not yet run
  kRunning,    // taken by the main thread: every further call does nothing
  kDone,       // run, on a host that cannot remove the task; kept to be armed again
};

struct MainThreadJob {
  uint32_t taskId;
  // Set with release ordering as the scheduling thread's last write to the
  // job; the task body reads it with acquire ordering before anything else.
  // A finished job waiting to be armed again has it clear.
  std::atomic<bool> published;
  JobState state;  // read and written by the main thread only, after publication
  bool tasksStay;  // made for a host that cannot remove tasks: it takes tickets
  // The callback's data; while a finished job waits to be armed again, the
  // next such job.
  void* userData;
  BackgroundTaskCallback callback;
  uint64_t ticket;  // on a host that cannot remove tasks: its place in the start order
};

enum class ScheduleResult : uint8_t {
  kScheduled,
  kNoCallback,
  kNoMemory,          // the job could not be allocated
  kNoBackgroundTasks  // the host cannot register background tasks
};

// Size of the block a job needs, for reporting an allocation failure.
constexpr int kMainThreadJobSize = static_cast<int>(sizeof(MainThreadJob));

// Arranges for callback(data) to run once on the main thread. Never runs the
// callback itself, not even on the main thread. Only kScheduled means the
// callback will run; on any other result the caller still owns `data`.
ScheduleResult ScheduleOnMainThread(BackgroundTaskCallback callback, void* data);

// The same in two steps, for a caller that must know the job's place in the
// order of jobs before it lets anyone else see `data`: Prepare registers the
// task (or arms a finished job) and fixes that place; on kScheduled the job
// must then be handed to Publish, after which the callback may run at any
// moment and the caller touches the job no more.
ScheduleResult PrepareMainThreadJob(BackgroundTaskCallback callback, void* data, MainThreadJob** prepared);
inline void PublishMainThreadJob(MainThreadJob* job) { job->published.store(true, std::memory_order_release); }

// The background-task body; the host calls it with the job as user pointer.
extern "C" void RunMainThreadJob(void* job);
