// Work recorded off the main thread and performed later on it. The kinds
// are listed once, below; what each carries and how it is performed is said
// once, in its section of thread_safe_request.cpp, next to its creator.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host_types.h"

// The request kinds, one line each: the kind's name, the number it is known
// by (fixed for good; there is no 4), and how a later call of the same kind
// on the same target (and the same row and column) joins one still waiting
// while merging is on. What each carries, its creator and how the main
// thread performs it are in the kind's section of thread_safe_request.cpp;
// the enum, the dispatcher's cases and the merge step follow from this list,
// so a kind without its perform step (Perform<Kind>) does not build.
#define PELLIMORE_REQUEST_KINDS(X)                                                             \
  X(SetIntegerProperty, 1, kNewerInteger)              /* integerValue */                      \
  X(SetStringProperty, 2, kNewerString)                /* stringValue, null or referenced */   \
  X(SetBooleanProperty, 3, kNewerBoolean)              /* booleanValue */                      \
  X(CallBooleanMethod, 5, kEraseIfEither)              /* booleanValue */                      \
  X(CallRectangleMethod, 6, kBoundingBoxEraseIfEither) /* x, y, width, height, booleanValue */ \
  X(CallObjectFunction, 7, kNeverJoined)               /* nothing more */                      \
  X(CallObjectFunctionWithObject, 8, kNeverJoined)     /* secondObject, null or referenced */  \
  X(CallTwoIntegerMethod, 9, kSameCall)                /* row, column */

enum RequestKind : int64_t {
#define PELLIMORE_REQUEST_KIND_NUMBER(kind, number, join) k##kind = (number),
  PELLIMORE_REQUEST_KINDS(PELLIMORE_REQUEST_KIND_NUMBER)
#undef PELLIMORE_REQUEST_KIND_NUMBER
};

// How a later call joins a waiting request of its kind (request_merging.cpp
// carries each out): the newer value replaces the older; one repaint erases
// if either asked to, over the box holding both rectangles where there are
// rectangles; the same call again (its key already holds all it carries)
// changes nothing; an action of its own (a dialog) never joins and closes
// the batch it meets.
enum class JoinRule : uint8_t {
  kNewerInteger,
  kNewerString,
  kNewerBoolean,
  kEraseIfEither,
  kBoundingBoxEraseIfEither,
  kSameCall,
  kNeverJoined,
};

constexpr JoinRule JoinRuleOf(RequestKind kind) {
  switch (kind) {
#define PELLIMORE_REQUEST_KIND_JOIN(name, number, join) \
  case k##name:                                         \
    return JoinRule::join;
    PELLIMORE_REQUEST_KINDS(PELLIMORE_REQUEST_KIND_JOIN)
#undef PELLIMORE_REQUEST_KIND_JOIN
  }
  return JoinRule::kNeverJoined;
}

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
  // When a call timed for the longest wait was made, in microseconds modulo
  // 2^32 (a wait up to about 71 minutes reads true); 0 for a call not timed.
  uint32_t timedCallAt;
  HostString stringValue;
  int64_t x;
  int64_t y;
  int64_t width;
  int64_t height;
  int64_t row;              // a row and column name a part of the target: they are
  int64_t column;           // part of a merge key, for every kind
  HostObject secondObject;  // a parent window, or null
};

static_assert(sizeof(ThreadSafeRequest) == 104, "ThreadSafeRequest is 104 bytes");
static_assert(offsetof(ThreadSafeRequest, booleanValue) == 32);
static_assert(offsetof(ThreadSafeRequest, heldReferences) == 33, "in the padding before the string");
static_assert(offsetof(ThreadSafeRequest, timedCallAt) == 36, "in the padding before the string");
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

// The dispatcher, the task body of a request with a job of its own: on the
// main thread, delivers the request.
extern "C" void PerformOnMainThread(void* request);

// Performs a request on the main thread if its target is still valid, then
// releases its references, frees it and counts it delivered or dropped.
void DeliverRequest(ThreadSafeRequest* request);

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
