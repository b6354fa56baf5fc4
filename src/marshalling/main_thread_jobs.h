// One-shot main-thread jobs on top of the host's background tasks.
//
// A background task runs again and again on the host's main event loop until
// it is unregistered; a job unregisters its task the first time it runs, so
// its callback runs exactly once, on the main thread, some time after the
// scheduling call returned.
#pragma once

#include <atomic>
#include <cstdint>

#include "host/host_types.h"

// Where a job is in its one run. Any task id is a valid id, 0 and 0xFFFFFFFF
// included, so the id never says whether the task is still registered.
enum class JobState : uint8_t {
  kScheduled,  // registered and not yet run
  kRunning,    // taken by the main thread: every further call does nothing
  kDone,       // run, on a host that cannot remove the task; kept for its later calls
};

struct MainThreadJob {
  uint32_t taskId;
  // Set with release ordering as the scheduling thread's last write to the
  // job; the task body reads it with acquire ordering before anything else.
  std::atomic<bool> published;
  JobState state;  // read and written by the main thread only, after publication
  void* userData;
  BackgroundTaskCallback callback;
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

// The background-task body; the host calls it with the job as user pointer.
extern "C" void RunMainThreadJob(void* job);
