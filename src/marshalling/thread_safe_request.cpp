// Requests: made off the main thread, performed on it.
//
// Ownership: a creator fills a request and takes a reference on every host
// object and string it names, wherever the host can take one; once
// scheduled, the request belongs to its job, and the dispatcher performs it,
// gives back the references it took (where the host can) and frees it,
// whether or not the target was still there to act on.
//
// Each kind of request has one section below: what its creator puts in the
// request, and how the main thread performs it. A new kind is its line in
// PELLIMORE_REQUEST_KINDS and its creator's declaration
// (thread_safe_request.h), and its section here: the creator and
// Perform<Kind>, which the dispatcher calls by that name.
#include "marshalling/thread_safe_request.h"

#include <cstdio>

#include "diagnostics/host_exceptions.h"
#include "diagnostics/trace.h"
#include "host/host_entry_points.h"
#include "marshalling/call_helpers.h"
#include "marshalling/delivery_counts.h"
#include "marshalling/main_thread_jobs.h"
#include "marshalling/request_merging.h"
#include "marshalling/target_validity.h"
#include "platform/platform.h"

namespace {

// The cold path, kept out of line so the creators stay small enough to be
// built into their operations.
[[gnu::noinline, gnu::cold]] void RaiseOutOfMemory(int size) {
  char message[100];
  std::snprintf(message, sizeof message, "Failed to allocate %d bytes of memory.", size);
  RaiseHostException("OutOfMemoryException", message);
}

// Notes when a timed call was made; out of line, as only one call in many
// reads the clock.
[[gnu::noinline]] void TimeCall(ThreadSafeRequest* request) {
  auto now = static_cast<uint32_t>(MonotonicMicroseconds());
  request->timedCallAt = now != 0 ? now : 1;
}

[[gnu::noinline]] void CountWaitOfTimedCall(uint32_t calledAt) {
  auto now = static_cast<uint32_t>(MonotonicMicroseconds());
  CountWait(static_cast<int64_t>(static_cast<uint32_t>(now - calledAt)));
}

// Traces the creator's name, then allocates the request; on failure the
// caller is told with a host exception and gets null.
ThreadSafeRequest* NewRequest(const char* creator, RequestKind kind, HostObject target, const char* name) {
  PELLIMORE_TRACE(creator);
  auto* request = static_cast<ThreadSafeRequest*>(NewZeroed(sizeof(ThreadSafeRequest)));
  if (request == nullptr) {
    CountRefusedCall();
    RaiseOutOfMemory(static_cast<int>(sizeof(ThreadSafeRequest)));
    return nullptr;
  }
  request->kind = kind;
  request->name = name;
  request->target = target;
  return request;
}

void TakeReferences(ThreadSafeRequest* request) {
  if (request->stringValue != nullptr) TakeStringReference(request);
  TakeObjectReferences(request);
}

// Hands a filled request to the main thread: merged into a request already
// waiting, or one request, one job and one host task of its own. If it
// cannot be scheduled, the caller is still holding the objects for the
// length of its call, so the references can be given back here on the
// calling thread. It is counted before it is handed over, so the main
// thread never counts it finished first.
void Submit(ThreadSafeRequest* request) {
  if (MergingMayApply() && DeferStateChangeWhileMerging(request)) return;
  StartUnmergedRequest();
  if (MergingMayApply() && DeferWhileMerging(request)) return;
  TakeReferences(request);
  if (IsTimedCall(CountNewRequest())) TimeCall(request);
  switch (ScheduleOnMainThread(PerformOnMainThread, request)) {
    case ScheduleResult::kScheduled:
      EndUnmergedRequest();
      return;  // the request is the job's now
    case ScheduleResult::kNoMemory:
      UncountNewRequest();
      EndUnmergedRequest();
      RefuseForLackOfMemory(request, kMainThreadJobSize);
      return;
    case ScheduleResult::kNoBackgroundTasks:
    case ScheduleResult::kNoCallback:
      UncountNewRequest();
      EndUnmergedRequest();
      RefuseForLackOfBackgroundTasks(request);
      return;
  }
}
}  // namespace

// A reference is taken wherever the host can take one, and the request notes
// which it took: releasing one never taken would free the object under the
// program's feet. A host that can take references but not give them back
// keeps those objects alive for good, which is better than a request that
// names an object the program has already let go of.
void TakeStringReference(ThreadSafeRequest* request) {
  if (!HostCanTakeStringReferences()) return;
  REALLockString(request->stringValue);
  request->heldReferences |= kHeldString;
}

void TakeObjectReferences(ThreadSafeRequest* request) {
  if (!HostCanTakeObjectReferences()) return;
  if (request->secondObject != nullptr) {
    REALLockObject(request->secondObject);
    request->heldReferences |= kHeldSecondObject;
  }
  REALLockObject(request->target);
  request->heldReferences |= kHeldTarget;
}

void ReleaseReferencesAndFree(ThreadSafeRequest* request) {
  uint8_t held = request->heldReferences;
  if (request->target != nullptr) {
    if (held & kHeldTarget) REALUnlockObject(request->target);
    request->target = nullptr;
  }
  if (request->stringValue != nullptr) {
    if (held & kHeldString) REALUnlockString(request->stringValue);
    request->stringValue = nullptr;
  }
  if (request->secondObject != nullptr) {
    if (held & kHeldSecondObject) REALUnlockObject(request->secondObject);
    request->secondObject = nullptr;
  }
  request->heldReferences = 0;
  FreeZeroed(request);
}

[[gnu::noinline, gnu::cold]] void RefuseForLackOfMemory(ThreadSafeRequest* request, int size) {
  ReleaseReferencesAndFree(request);
  CountRefusedCall();
  RaiseOutOfMemory(size);
}

[[gnu::noinline, gnu::cold]] void RefuseForLackOfBackgroundTasks(ThreadSafeRequest* request) {
  ReleaseReferencesAndFree(request);
  CountRefusedCall();
  RaiseHostException("RuntimeException",
                     "Cannot defer the call to the main thread: the host does not run background tasks.");
}

// ---- kSetIntegerProperty: the integer value, set as the property `name`.

void REALSetPropValueThreadSafeKZR(HostObject target, const char* property, int64_t value) {
  ThreadSafeRequest* request = NewRequest("REALSetPropValueThreadSafeKZR", kSetIntegerProperty, target, property);
  if (request == nullptr) return;
  request->integerValue = value;
  Submit(request);
}

namespace {
void PerformSetIntegerProperty(const ThreadSafeRequest& request) {
  REALSetPropValueInteger(request.target, request.name, request.integerValue);
}
}  // namespace

// ---- kSetStringProperty: the string value, null or referenced, set as the
// property `name`.

void REALSetPropValueThreadSafeKZR(HostObject target, const char* property, HostString value) {
  ThreadSafeRequest* request = NewRequest("REALSetPropValueThreadSafeKZR", kSetStringProperty, target, property);
  if (request == nullptr) return;
  request->stringValue = value;
  Submit(request);
}

namespace {
void PerformSetStringProperty(const ThreadSafeRequest& request) {
  REALSetPropValueString(request.target, request.name, request.stringValue);
}
}  // namespace

// ---- kSetBooleanProperty: the boolean byte as received, set as the property
// `name` as true for any non-zero byte.

void REALSetPropValueThreadSafeKZR(HostObject target, const char* property, uint8_t value) {
  ThreadSafeRequest* request = NewRequest("REALSetPropValueThreadSafeKZR", kSetBooleanProperty, target, property);
  if (request == nullptr) return;
  request->booleanValue = value;
  Submit(request);
}

namespace {
void PerformSetBooleanProperty(const ThreadSafeRequest& request) {
  REALSetPropValueBoolean(request.target, request.name, request.booleanValue != 0);
}
}  // namespace

// ---- kCallBooleanMethod: the boolean byte, passed unchanged to the method
// declared `name`.

void CallMethodThreadSafeKZR(HostObject target, const char* declaration, uint8_t value) {
  ThreadSafeRequest* request = NewRequest("CallMethodThreadSafeKZR", kCallBooleanMethod, target, declaration);
  if (request == nullptr) return;
  request->booleanValue = value;
  Submit(request);
}

namespace {
void PerformCallBooleanMethod(const ThreadSafeRequest& request) {
  CallMethod(request.target, request.name, request.booleanValue);
}
}  // namespace

// ---- kCallRectangleMethod: a rectangle and the boolean byte, passed
// unchanged to the method declared `name`.

void CallMethodThreadSafeKZR(HostObject target, const char* declaration, int64_t x, int64_t y, int64_t width,
                             int64_t height, uint8_t value) {
  ThreadSafeRequest* request = NewRequest("CallMethodThreadSafeKZR", kCallRectangleMethod, target, declaration);
  if (request == nullptr) return;
  request->x = x;
  request->y = y;
  request->width = width;
  request->height = height;
  request->booleanValue = value;
  Submit(request);
}

namespace {
void PerformCallRectangleMethod(const ThreadSafeRequest& request) {
  CallMethod(request.target, request.name, request.x, request.y, request.width, request.height, request.booleanValue);
}
}  // namespace

// ---- kCallTwoIntegerMethod: a row and a column, passed to the method
// declared `name`.

void CallMethodThreadSafeKZR(HostObject target, const char* declaration, int64_t row, int64_t column) {
  ThreadSafeRequest* request = NewRequest("CallMethodThreadSafeKZR", kCallTwoIntegerMethod, target, declaration);
  if (request == nullptr) return;
  request->row = row;
  request->column = column;
  Submit(request);
}

namespace {
void PerformCallTwoIntegerMethod(const ThreadSafeRequest& request) {
  CallMethod(request.target, request.name, request.row, request.column);
}
}  // namespace

// ---- kCallObjectFunction: nothing more; the function declared `name` is
// called and its result released.

void CallFunction1ThreadSafeKZR(HostObject target, const char* declaration) {
  ThreadSafeRequest* request = NewRequest("CallFunction1ThreadSafeKZR", kCallObjectFunction, target, declaration);
  if (request == nullptr) return;
  Submit(request);
}

namespace {
void PerformCallObjectFunction(const ThreadSafeRequest& request) { CallFunction1(request.target, request.name); }
}  // namespace

// ---- kCallObjectFunctionWithObject: a second object (a parent window), null
// or referenced, passed to the function declared `name`, whose result is
// released.

void CallFunction2ThreadSafeKZR(HostObject target, const char* declaration, HostObject other) {
  ThreadSafeRequest* request =
      NewRequest("CallFunction2ThreadSafeKZR", kCallObjectFunctionWithObject, target, declaration);
  if (request == nullptr) return;
  request->secondObject = other;
  Submit(request);
}

namespace {
void PerformCallObjectFunctionWithObject(const ThreadSafeRequest& request) {
  CallFunction2(request.target, request.name, request.secondObject);
}
}  // namespace

// ---- the dispatcher

namespace {

// A kind outside the list does nothing.
void Perform(const ThreadSafeRequest& request) {
  switch (request.kind) {
#define PELLIMORE_PERFORM_KIND(kind, number, merging) \
  case k##kind:                                       \
    return Perform##kind(request);
    PELLIMORE_REQUEST_KINDS(PELLIMORE_PERFORM_KIND)
#undef PELLIMORE_PERFORM_KIND
  }
}

}  // namespace

extern "C" void PerformOnMainThread(void* opaque) {
  // A request of its own job: whatever is left of batches being delivered
  // around it was called before it.
  FinishBatchesBeingDelivered();
  DeliverRequest(static_cast<ThreadSafeRequest*>(opaque));
}

void DeliverRequest(ThreadSafeRequest* request) {
  PELLIMORE_TRACE("PerformOnMainThread");
  // Only the target is tested; a dialog's parent window is passed on as is.
  bool valid = IsValidControl(request->target);
  if (valid) Perform(*request);
  uint32_t timedCallAt = request->timedCallAt;
  ReleaseReferencesAndFree(request);
  CountFinishedRequest(valid);
  if (timedCallAt != 0) CountWaitOfTimedCall(timedCallAt);
}
