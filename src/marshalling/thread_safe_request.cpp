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

ThreadSafeRequest Call(RequestKind kind, HostObject target, const char* name) {
  ThreadSafeRequest call = {};
  call.kind = kind;
  call.name = name;
  call.target = target;
  return call;
}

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

// Traces the creator's name, then hands the call to the main thread: to
// merging while it may apply, else as one request, one job and one host task
// of its own. The request is counted once its job is registered and before
// the job is published, so the main thread never counts it finished first
// and nothing refused is ever counted queued.
void Submit(const char* creator, const ThreadSafeRequest& call) {
  PELLIMORE_TRACE(creator);
  ThreadRecord& record = RecordOfThread(CurrentThreadId());
  if (MergingMayApply()) {
    SubmitWhileMerging(record, call);
    return;
  }
  auto* request = static_cast<ThreadSafeRequest*>(NewZeroed(sizeof(ThreadSafeRequest)));
  if (request == nullptr) {
    RaiseOutOfMemory(record, static_cast<int>(sizeof(ThreadSafeRequest)));
    return;
  }
  *request = call;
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

}  // namespace

void REALSetPropValueThreadSafeKZR(HostObject target, const char* property, int64_t value) {
  ThreadSafeRequest call = Call(kSetIntegerProperty, target, property);
  call.integerValue = value;
  Submit("REALSetPropValueThreadSafeKZR", call);
}

void REALSetPropValueThreadSafeKZR(HostObject target, const char* property, HostString value) {
  ThreadSafeRequest call = Call(kSetStringProperty, target, property);
  call.stringValue = value;
  Submit("REALSetPropValueThreadSafeKZR", call);
}

void REALSetPropValueThreadSafeKZR(HostObject target, const char* property, uint8_t value) {
  ThreadSafeRequest call = Call(kSetBooleanProperty, target, property);
  call.booleanValue = value;
  Submit("REALSetPropValueThreadSafeKZR", call);
}

void CallMethodThreadSafeKZR(HostObject target, const char* declaration, uint8_t value) {
  ThreadSafeRequest call = Call(kCallBooleanMethod, target, declaration);
  call.booleanValue = value;
  Submit("CallMethodThreadSafeKZR", call);
}

void CallMethodThreadSafeKZR(HostObject target, const char* declaration, int64_t x, int64_t y, int64_t width,
                             int64_t height, uint8_t value) {
  ThreadSafeRequest call = Call(kCallRectangleMethod, target, declaration);
  call.x = x;
  call.y = y;
  call.width = width;
  call.height = height;
  call.booleanValue = value;
  Submit("CallMethodThreadSafeKZR", call);
}

void CallMethodThreadSafeKZR(HostObject target, const char* declaration, int64_t row, int64_t column) {
  ThreadSafeRequest call = Call(kCallTwoIntegerMethod, target, declaration);
  call.row = row;
  call.column = column;
  Submit("CallMethodThreadSafeKZR", call);
}

void CallFunction1ThreadSafeKZR(HostObject target, const char* declaration) {
  Submit("CallFunction1ThreadSafeKZR", Call(kCallObjectFunction, target, declaration));
}

void CallFunction2ThreadSafeKZR(HostObject target, const char* declaration, HostObject other) {
  ThreadSafeRequest call = Call(kCallObjectFunctionWithObject, target, declaration);
  call.secondObject = other;
  Submit("CallFunction2ThreadSafeKZR", call);
}

extern "C" void PerformOnMainThread(void* opaque) {
  // A request of its own job: whatever changes are left in hand around it
  // were called before it.
  FinishChangesInHand();
  DeliverRequest(static_cast<ThreadSafeRequest*>(opaque), true);
}
