// References, refusals and the dispatcher.
//
// A reference is taken wherever the host can take one, and the request notes
// which it took: releasing one never taken would free the object under the
// program's feet. A host that can take references but not give them back
// keeps those objects alive for good, which is better than a request that
// names an object the program has already let go of.
#include "marshalling/request_delivery.h"

#include <cstdio>

#include "diagnostics/host_exceptions.h"
#include "diagnostics/trace.h"
#include "host/host_entry_points.h"
#include "marshalling/call_helpers.h"
#include "marshalling/delivery_counts.h"
#include "marshalling/target_validity.h"
#include "platform/platform.h"

void TakeStringReference(ThreadSafeRequest& request) {
  if (!HostCanTakeStringReferences()) return;
  REALLockString(request.stringValue);
  request.heldReferences |= kHeldString;
}

void TakeObjectReferences(ThreadSafeRequest& request) {
  if (!HostCanTakeObjectReferences()) return;
  if (request.secondObject != nullptr) {
    REALLockObject(request.secondObject);
    request.heldReferences |= kHeldSecondObject;
  }
  REALLockObject(request.target);
  request.heldReferences |= kHeldTarget;
}

void ReleaseReferences(ThreadSafeRequest& request) {
  const uint8_t held = request.heldReferences;
  if (request.target != nullptr) {
    if (held & kHeldTarget) REALUnlockObject(request.target);
    request.target = nullptr;
  }
  if (request.stringValue != nullptr) {
    if (held & kHeldString) REALUnlockString(request.stringValue);
    request.stringValue = nullptr;
  }
  if (request.secondObject != nullptr) {
    if (held & kHeldSecondObject) REALUnlockObject(request.secondObject);
    request.secondObject = nullptr;
  }
  request.heldReferences = 0;
}

[[gnu::noinline, gnu::cold]] void RaiseOutOfMemory(ThreadRecord& record, int size) {
  CountOne(record.callsRefused);
  char message[100];
  std::snprintf(message, sizeof message, "Failed to allocate %d bytes of memory.", size);
  RaiseHostException("OutOfMemoryException", message);
}

[[gnu::noinline, gnu::cold]] void RaiseNoBackgroundTasks(ThreadRecord& record) {
  CountOne(record.callsRefused);
  RaiseHostException("RuntimeException",
                     "Cannot defer the call to the main thread: the host does not run background tasks.");
}

namespace {

// ---- how the main thread performs each kind

void PerformSetIntegerProperty(const ThreadSafeRequest& request) {
  REALSetPropValueInteger(request.target, request.name, request.integerValue);
}

void PerformSetStringProperty(const ThreadSafeRequest& request) {
  REALSetPropValueString(request.target, request.name, request.stringValue);
}

// True for any non-zero byte.
void PerformSetBooleanProperty(const ThreadSafeRequest& request) {
  REALSetPropValueBoolean(request.target, request.name, request.booleanValue != 0);
}

// The byte is passed unchanged.
void PerformCallBooleanMethod(const ThreadSafeRequest& request) {
  CallMethod(request.target, request.name, request.booleanValue);
}

void PerformCallRectangleMethod(const ThreadSafeRequest& request) {
  CallMethod(request.target, request.name, request.x, request.y, request.width, request.height, request.booleanValue);
}

void PerformCallTwoIntegerMethod(const ThreadSafeRequest& request) {
  CallMethod(request.target, request.name, request.row, request.column);
}

// The function's result is released.
void PerformCallObjectFunction(const ThreadSafeRequest& request) { CallFunction1(request.target, request.name); }

void PerformCallObjectFunctionWithObject(const ThreadSafeRequest& request) {
  CallFunction2(request.target, request.name, request.secondObject);
}

// A kind outside the list does nothing.
void Perform(const ThreadSafeRequest& request) {
  switch (request.kind) {
#define PELLIMORE_PERFORM_KIND(kind, number, payload, join) \
  case k##kind:                                             \
    return Perform##kind(request);
    PELLIMORE_REQUEST_KINDS(PELLIMORE_PERFORM_KIND)
#undef PELLIMORE_PERFORM_KIND
  }
}

[[gnu::noinline]] void CountWaitOfTimedCall(uint64_t calledAt) {
  RaiseLongestWait(WaitSince(calledAt, MonotonicMicroseconds()));
}

}  // namespace

void DeliverRequest(ThreadSafeRequest* request, bool change) {
  PELLIMORE_TRACE("PerformOnMainThread");
  // Only the target is tested; a dialog's parent window is passed on as is.
  const bool valid = IsValidControl(request->target);
  if (valid) Perform(*request);
  const uint64_t timedCallAt = TimedCallAt(*request);
  ReleaseReferences(*request);
  FreeZeroed(request);
  CountFinishedRequest(valid, change);
  if (timedCallAt != 0) CountWaitOfTimedCall(timedCallAt);
}
