// Requests: made off the main thread, performed on it.
//
// Ownership: a creator fills a request and takes a reference on every host
// object and string it names, wherever the host can take one; once
// scheduled, the request belongs to its job, and the dispatcher performs it,
// gives back the references it took (where the host can) and frees it,
// whether or not the target was still there to act on. While merging may
// apply, the filled call goes to merging instead (request_merging.h).
//
// Each creator fills the fields its kind's payload names (request_record.h)
// and hands the call to Submit; how the main thread performs each kind is in
// request_delivery.cpp.
#include "marshalling/thread_safe_request.h"

#include "diagnostics/trace.h"
#include "marshalling/delivery_counts.h"
#include "marshalling/main_thread_jobs.h"
#include "marshalling/request_delivery.h"
#include "marshalling/request_merging.h"
#include "platform/platform.h"

namespace {

[[gnu::noinline]] void TimeCall(ThreadSafeRequest& request) { NoteTimedCall(request, MonotonicMicroseconds()); }

// The cold end of a call whose job could not be made: its references given
// back on the calling thread (the caller still holds the objects for the
// length of its call), its block freed, and the caller told.
[[gnu::noinline, gnu::cold]] void Refuse(ThreadRecord& record, ThreadSafeRequest* request, ScheduleResult result) {
  ReleaseReferences(*request);
  FreeZeroed(request);
  if (result == ScheduleResult::kNoMemory) {
    RaiseOutOfMemory(record, kMainThreadJobSize);
  } else {
    RaiseNoBackgroundTasks(record);
  }
}

// A filled request of its own: its references taken and its job made, then
// counted and published. The request is counted once its job is registered
// and before the job is published, so the main thread never counts it
// finished first and nothing refused is ever counted queued.
void Queue(ThreadRecord& record, ThreadSafeRequest* request) {
  if (request->stringValue != nullptr) TakeStringReference(*request);
  TakeObjectReferences(*request);
  MainThreadJob* job = nullptr;
  const ScheduleResult result = PrepareMainThreadJob(PerformOnMainThread, request, &job);
  if (result != ScheduleResult::kScheduled) {
    Refuse(record, request, result);
    return;
  }
  if (CountQueuedRequest(record)) TimeCall(*request);
  PublishMainThreadJob(job);  // the request is the job's now
}

// Traces the creator's name, then hands the call to the main thread: to
// merging while it may apply (filled on the stack), else as one request (a
// zero-filled block, filled in place), one job and one host task of its own.
// `fill` sets the fields of the kind's payload.
template <typename Fill>
inline void Submit(const char* creator, RequestKind kind, HostObject target, const char* name, Fill fill) {
  PELLIMORE_TRACE(creator);
  ThreadRecord& record = RecordOfThread(CurrentThreadId());
  if (MergingMayApply()) {
    ThreadSafeRequest call = {};
    call.kind = kind;
    call.name = name;
    call.target = target;
    fill(call);
    SubmitWhileMerging(record, call);
    return;
  }
  auto* request = static_cast<ThreadSafeRequest*>(NewZeroed(sizeof(ThreadSafeRequest)));
  if (request == nullptr) {
    RaiseOutOfMemory(record, static_cast<int>(sizeof(ThreadSafeRequest)));
    return;
  }
  request->kind = kind;
  request->name = name;
  request->target = target;
  fill(*request);
  Queue(record, request);
}

}  // namespace

void REALSetPropValueThreadSafeKZR(HostObject target, const char* property, int64_t value) {
  Submit("REALSetPropValueThreadSafeKZR", kSetIntegerProperty, target, property,
         [value](ThreadSafeRequest& request) { request.integerValue = value; });
}

void REALSetPropValueThreadSafeKZR(HostObject target, const char* property, HostString value) {
  Submit("REALSetPropValueThreadSafeKZR", kSetStringProperty, target, property,
         [value](ThreadSafeRequest& request) { request.stringValue = value; });
}

void REALSetPropValueThreadSafeKZR(HostObject target, const char* property, uint8_t value) {
  Submit("REALSetPropValueThreadSafeKZR", kSetBooleanProperty, target, property,
         [value](ThreadSafeRequest& request) { request.booleanValue = value; });
}

void CallMethodThreadSafeKZR(HostObject target, const char* declaration, uint8_t value) {
  Submit("CallMethodThreadSafeKZR", kCallBooleanMethod, target, declaration,
         [value](ThreadSafeRequest& request) { request.booleanValue = value; });
}

void CallMethodThreadSafeKZR(HostObject target, const char* declaration, int64_t x, int64_t y, int64_t width,
                             int64_t height, uint8_t value) {
  Submit("CallMethodThreadSafeKZR", kCallRectangleMethod, target, declaration, [&](ThreadSafeRequest& request) {
    request.x = x;
    request.y = y;
    request.width = width;
    request.height = height;
    request.booleanValue = value;
  });
}

void CallMethodThreadSafeKZR(HostObject target, const char* declaration, int64_t row, int64_t column) {
  Submit("CallMethodThreadSafeKZR", kCallTwoIntegerMethod, target, declaration, [&](ThreadSafeRequest& request) {
    request.row = row;
    request.column = column;
  });
}

void CallFunction1ThreadSafeKZR(HostObject target, const char* declaration) {
  Submit("CallFunction1ThreadSafeKZR", kCallObjectFunction, target, declaration, [](ThreadSafeRequest&) {});
}

void CallFunction2ThreadSafeKZR(HostObject target, const char* declaration, HostObject other) {
  Submit("CallFunction2ThreadSafeKZR", kCallObjectFunctionWithObject, target, declaration,
         [other](ThreadSafeRequest& request) { request.secondObject = other; });
}

extern "C" void PerformOnMainThread(void* opaque) {
  // A request of its own job: whatever changes are left in hand around it
  // were called before it.
  FinishChangesInHand();
  DeliverRequest(static_cast<ThreadSafeRequest*>(opaque), false);
}
