// Work recorded off the main thread and performed later on it. What each
// kind of request carries and how it is performed is said once, in its
// section of thread_safe_request.cpp, next to its creator.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host_types.h"

enum RequestKind : int64_t {
  kSetIntegerProperty = 1,
  kSetStringProperty = 2,
  kSetBooleanProperty = 3,
  // There is no kind 4.
  kCallBooleanMethod = 5,
  kCallRectangleMethod = 6,
  kCallObjectFunction = 7,
  kCallObjectFunctionWithObject = 8,
  kCallTwoIntegerMethod = 9,
};

// The references a request holds, as bits of its heldReferences byte.
enum HeldReference : uint8_t {
  kHeldTarget = 1,
  kHeldString = 2,
  kHeldSecondObject = 4,
};

// Zero-filled on allocation; fields a kind does not use stay zero.
// heldReferences, not the fields themselves, says which references the
// request holds: a host that cannot take a reference has none given back.
struct ThreadSafeRequest {
  RequestKind kind;
  const char* name;  // property name or method declaration; static text
  HostObject target;
  int64_t integerValue;
  uint8_t booleanValue;    // stored exactly as received
  uint8_t heldReferences;  // which references the creator took: HeldReference bits
  HostString stringValue;
  int64_t x;
  int64_t y;
  int64_t width;
  int64_t height;
  int64_t row;
  int64_t column;
  HostObject secondObject;  // a parent window, or null
};

static_assert(sizeof(ThreadSafeRequest) == 104, "ThreadSafeRequest is 104 bytes");
static_assert(offsetof(ThreadSafeRequest, booleanValue) == 32);
static_assert(offsetof(ThreadSafeRequest, heldReferences) == 33, "in the padding before the string");
static_assert(offsetof(ThreadSafeRequest, stringValue) == 40);
static_assert(offsetof(ThreadSafeRequest, secondObject) == 96);

// Creators: called off the main thread with a non-null target. Each records
// the call, takes references on what it names (wherever the host can) and
// schedules the work. When the work cannot be scheduled the
// references are given back and the caller gets a host exception instead.
void REALSetPropValueThreadSafeKZR(HostObject target, const char* property, int64_t value);
void REALSetPropValueThreadSafeKZR(HostObject target, const char* property, HostString value);
void REALSetPropValueThreadSafeKZR(HostObject target, const char* property, uint8_t value);
void CallMethodThreadSafeKZR(HostObject target, const char* declaration, uint8_t value);
void CallMethodThreadSafeKZR(HostObject target, const char* declaration, int64_t x, int64_t y, int64_t width,
                             int64_t height, uint8_t value);
void CallMethodThreadSafeKZR(HostObject target, const char* declaration, int64_t row, int64_t column);
void CallFunction1ThreadSafeKZR(HostObject target, const char* declaration);
void CallFunction2ThreadSafeKZR(HostObject target, const char* declaration, HostObject other);

// The dispatcher: performs a request on the main thread if its target is
// still valid, then releases its references, frees it and counts it
// delivered or dropped.
extern "C" void PerformOnMainThread(void* request);

// ---- shared with request merging (request_merging.cpp)

// References taken wherever the host can, noted in heldReferences: on the
// request's string, and on its objects (the target and any second object).
void TakeStringReference(ThreadSafeRequest* request);
void TakeObjectReferences(ThreadSafeRequest* request);
// Gives back what the request holds (where the host can) and frees it.
void ReleaseReferencesAndFree(ThreadSafeRequest* request);
// A refused call: its references given back and its block freed, counted,
// and the caller told with a host exception.
void RefuseForLackOfMemory(ThreadSafeRequest* request, int size);
void RefuseForLackOfBackgroundTasks(ThreadSafeRequest* request);
