// Scheduling and running one-shot main-thread jobs.
#include "marshalling/main_thread_jobs.h"

#include <new>

#include "host/host_entry_points.h"
#include "host/startup_state.h"
#include "platform/platform.h"
#include "platform/short_lock.h"

namespace {

// Finished jobs of a host that cannot remove tasks, oldest first, linked
// through their userData, and the lock that guards the queue (held for a
// push or a pop). Handed out in the order they finished, which is the order
// they were armed unless a job's work ran the event loop: the host, which
// calls its tasks in the order it got them, then mostly meets them in ticket
// order, and a round of jobs armed again starts in one turn.
ShortLock g_finishedJobsLock = {};
MainThreadJob* g_oldestFinishedJob = nullptr;
MainThreadJob* g_newestFinishedJob = nullptr;

// Tickets: handed out by any thread as jobs are armed; the next to start is
// known to the main thread alone.
std::atomic<uint64_t> g_ticketsGiven{0};
uint64_t g_nextTicketToStart = 0;

// The jobs by ticket, modulo the ring's size: the main thread starts the next
// ticket's job from whichever job's task the host calls, instead of waiting
// until the host calls that job's own task, which sits anywhere in the
// host's list. Without it, each turn of the host's list starts only the
// jobs up to the first that comes before its turn, and draining many jobs
// takes as many turns. A ticket whose place in the ring a later one took is
// started when the host calls its own task.
constexpr uint64_t kTicketRing = 4096;
std::atomic<MainThreadJob*> g_jobsByTicket[kTicketRing] = {};

// An ordinary heap block, so that a failed allocation is a null answer
// rather than an exception to catch.
MainThreadJob* NewJob() {
  void* block = NewBlock(sizeof(MainThreadJob));
  if (block == nullptr) return nullptr;
  return new (block) MainThreadJob{0, {false}, JobState::kScheduled, false, nullptr, nullptr, 0};
}

void FreeJob(MainThreadJob* job) {
  job->~MainThreadJob();
  FreeBlock(job);
}

// Out of line: only a host that cannot remove tasks comes here.
[[gnu::noinline]] MainThreadJob* TakeFinishedJob() {
  AcquireShortLock(g_finishedJobsLock);
  MainThreadJob* job = g_oldestFinishedJob;
  if (job != nullptr) {
    g_oldestFinishedJob = static_cast<MainThreadJob*>(job->userData);
    if (g_oldestFinishedJob == nullptr) g_newestFinishedJob = nullptr;
  }
  ReleaseShortLock(g_finishedJobsLock);
  return job;
}

[[gnu::noinline]] void KeepFinishedJob(MainThreadJob* job) {
  job->userData = nullptr;
  AcquireShortLock(g_finishedJobsLock);
  if (g_newestFinishedJob == nullptr) {
    g_oldestFinishedJob = job;
  } else {
    g_newestFinishedJob->userData = job;
  }
  g_newestFinishedJob = job;
  ReleaseShortLock(g_finishedJobsLock);
}

void RunGuarded(BackgroundTaskCallback callback, void* data) {
  try {
    callback(data);
  } catch (...) {
    // Nothing may reach the host; the work of this job is simply lost.
  }
}

// Built into its callers: the unmerged path's job costs no extra call.
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline ScheduleResult
PrepareJob(BackgroundTaskCallback callback, void* data, MainThreadJob** prepared) {
  if (callback == nullptr) return ScheduleResult::kNoCallback;
  if (!HostHasBackgroundTasks()) return ScheduleResult::kNoBackgroundTasks;
  const bool tasksStay = !HostCanUnregisterBackgroundTasks();
  MainThreadJob* job = tasksStay ? TakeFinishedJob() : nullptr;
  if (job == nullptr) {
    job = NewJob();
    if (job == nullptr) return ScheduleResult::kNoMemory;
    job->userData = data;
    job->callback = callback;
    // From here on the host may call the task at any moment; it does
    // nothing until the job is published, which orders the task id too.
    job->taskId = PluginRegisterBackgroundTask(RunMainThreadJob, 0, job);
  } else {
    // Its published flag is clear, so the host's calls of its task do
    // nothing while it is filled again.
    job->userData = data;
    job->callback = callback;
    job->state = JobState::kScheduled;
  }
  if (tasksStay) {
    job->tasksStay = true;
    job->ticket = g_ticketsGiven.fetch_add(1, std::memory_order_relaxed);
    g_jobsByTicket[job->ticket % kTicketRing].store(job, std::memory_order_relaxed);
  }
  *prepared = job;
  return ScheduleResult::kScheduled;
}

// Whether the job is the next ticket's, published and waiting.
bool InTurn(MainThreadJob* job) {
  // Published first: a finished job being armed again is not, and its
  // fields are the arming thread's until it is.
  return job != nullptr && job->published.load(std::memory_order_acquire) && job->ticket == g_nextTicketToStart &&
         job->state == JobState::kScheduled;
}

// On a host that cannot remove tasks, on the main thread: the job of the
// next ticket, if it is published and waiting (`called`, the job whose task
// the host called, if it is that one), or null.
MainThreadJob* JobWhoseTurnItIs(MainThreadJob* called) {
  if (InTurn(called)) return called;
  MainThreadJob* job = g_jobsByTicket[g_nextTicketToStart % kTicketRing].load(std::memory_order_relaxed);
  return InTurn(job) ? job : nullptr;
}

// Runs a job in its turn. The next ticket is started before the work, so a
// modal loop inside it starts the jobs after it. The host keeps calling
// this job's task, so the job outlives the process; its state makes every
// call a no-op until it is armed again.
void StartInTurn(MainThreadJob* job) {
  ++g_nextTicketToStart;
  job->state = JobState::kRunning;
  RunGuarded(job->callback, job->userData);
  job->state = JobState::kDone;
  job->published.store(false, std::memory_order_relaxed);
  KeepFinishedJob(job);
}

}  // namespace

ScheduleResult PrepareMainThreadJob(BackgroundTaskCallback callback, void* data, MainThreadJob** prepared) {
  return PrepareJob(callback, data, prepared);
}

ScheduleResult ScheduleOnMainThread(BackgroundTaskCallback callback, void* data) {
  MainThreadJob* job = nullptr;
  ScheduleResult result = PrepareJob(callback, data, &job);
  // The last thing this thread does with the job.
  if (result == ScheduleResult::kScheduled) job->published.store(true, std::memory_order_release);
  return result;
}

extern "C" void RunMainThreadJob(void* opaque) {
  auto* job = static_cast<MainThreadJob*>(opaque);
  if (!OnMainThread() || !job->published.load(std::memory_order_acquire)) return;
  // Running: the host called the task again from inside one of its own calls
  // (unregistering it, or a modal loop the callback runs). Done: a host that
  // cannot remove the task keeps calling it.
  if (job->state != JobState::kScheduled) return;

  if (job->tasksStay) {
    // The jobs whose turn it is go first, this one too once its turn comes;
    // one armed later than a job still waiting, and not reached, waits for
    // a later call.
    while (MainThreadJob* next = JobWhoseTurnItIs(job)) StartInTurn(next);
    return;
  }

  // Everything the run needs is in locals, and the job is marked, before the
  // first host call, so a call back into this task finds nothing to do and
  // nothing is written to the job that such a call could have changed.
  job->state = JobState::kRunning;
  BackgroundTaskCallback callback = job->callback;
  void* data = job->userData;
  uint32_t taskId = job->taskId;

  // Removed exactly once, whatever id the host gave, and before the work: a
  // callback that runs the event loop (a modal dialog) must not be entered
  // again for the same job.
  PluginUnregisterBackgroundTask(taskId);
  RunGuarded(callback, data);
  // Freed even when the callback threw: its task is gone, so nothing can
  // reach the job any more.
  FreeJob(job);
}
