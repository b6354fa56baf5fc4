// The record of one deferred call and the list of its kinds: what requests,
// their delivery and merging all build on, below each of them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host_types.h"

// What a kind carries besides its target and name: the fields it fills, and
// the references it holds beyond the target's.
enum class Payload : uint8_t {
  kInteger,              // integerValue
  kText,                 // stringValue, null or referenced
  kBoolean,              // booleanValue, as received
  kRectangleAndBoolean,  // x, y, width, height, booleanValue
  kNothing,              //
  kSecondObject,         // secondObject, null or referenced
  kRowAndColumn,         // row, column: they name a part of the target
};

// How a later call joins a change still waiting for the main thread while
// merging is on: the newer value replaces the older; one repaint erases if
// either asked to, over the box holding both rectangles where there are
// rectangles; the same call again (its key already holds all it carries)
// changes nothing; an action of its own (a dialog) never joins.
enum class JoinRule : uint8_t {
  kNewerValue,
  kEraseIfEither,
  kBoundingBoxEraseIfEither,
  kSameCall,
  kNeverJoined,
};

// The request kinds, one line each: the kind's name, the number it is known
// by (fixed for good; there is no 4), what it carries and how it joins. The
// enum, the payload and join look-ups and the dispatcher's cases follow from
// this list, so a kind without its perform step (Perform<Kind>) does not
// build, and nothing else names a particular kind to decide what it holds.
#define PELLIMORE_REQUEST_KINDS(X)                                           \
  X(SetIntegerProperty, 1, kInteger, kNewerValue)                            \
  X(SetStringProperty, 2, kText, kNewerValue)                                \
  X(SetBooleanProperty, 3, kBoolean, kNewerValue)                            \
  X(CallBooleanMethod, 5, kBoolean, kEraseIfEither)                          \
  X(CallRectangleMethod, 6, kRectangleAndBoolean, kBoundingBoxEraseIfEither) \
  X(CallObjectFunction, 7, kNothing, kNeverJoined)                           \
  X(CallObjectFunctionWithObject, 8, kSecondObject, kNeverJoined)            \
  X(CallTwoIntegerMethod, 9, kRowAndColumn, kSameCall)

enum RequestKind : int64_t {
#define PELLIMORE_REQUEST_KIND_NUMBER(kind, number, payload, join) k##kind = (number),
  PELLIMORE_REQUEST_KINDS(PELLIMORE_REQUEST_KIND_NUMBER)
#undef PELLIMORE_REQUEST_KIND_NUMBER
};

constexpr Payload PayloadOf(RequestKind kind) {
  switch (kind) {
#define PELLIMORE_REQUEST_KIND_PAYLOAD(name, number, payload, join) \
  case k##name:                                                     \
    return Payload::payload;
    PELLIMORE_REQUEST_KINDS(PELLIMORE_REQUEST_KIND_PAYLOAD)
#undef PELLIMORE_REQUEST_KIND_PAYLOAD
  }
  return Payload::kNothing;
}

constexpr JoinRule JoinRuleOf(RequestKind kind) {
  switch (kind) {
#define PELLIMORE_REQUEST_KIND_JOIN(name, number, payload, join) \
  case k##name:                                                  \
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
  // 2^48 (high and low parts; a wait up to about 8.9 years reads true); 0
  // for a call not timed.
  uint16_t timedCallAtHigh;
  uint32_t timedCallAtLow;
  HostString stringValue;
  int64_t x;
  int64_t y;
  int64_t width;
  int64_t height;
  int64_t row;              // a row and column name a part of the target: they are
  int64_t column;           // part of a merge key, for every kind
  HostObject secondObject;  // an object the call passes on, or null; part of a merge key, as row and column are
};

static_assert(sizeof(ThreadSafeRequest) == 104, "ThreadSafeRequest is 104 bytes");
static_assert(offsetof(ThreadSafeRequest, booleanValue) == 32);
static_assert(offsetof(ThreadSafeRequest, heldReferences) == 33, "in the padding before the string");
static_assert(offsetof(ThreadSafeRequest, timedCallAtHigh) == 34, "in the padding before the string");
static_assert(offsetof(ThreadSafeRequest, timedCallAtLow) == 36, "in the padding before the string");
static_assert(offsetof(ThreadSafeRequest, stringValue) == 40);
static_assert(offsetof(ThreadSafeRequest, secondObject) == 96);

constexpr uint64_t kTimedCallMask = (uint64_t{1} << 48) - 1;

inline void NoteTimedCall(ThreadSafeRequest& request, int64_t microseconds) {
  uint64_t at = static_cast<uint64_t>(microseconds) & kTimedCallMask;
  if (at == 0) at = 1;
  request.timedCallAtHigh = static_cast<uint16_t>(at >> 32);
  request.timedCallAtLow = static_cast<uint32_t>(at);
}

inline uint64_t TimedCallAt(const ThreadSafeRequest& request) {
  return (uint64_t{request.timedCallAtHigh} << 32) | request.timedCallAtLow;
}

// The wait of a timed call, from its note to `now`, modulo 2^48.
inline int64_t WaitSince(uint64_t calledAt, int64_t now) {
  return static_cast<int64_t>((static_cast<uint64_t>(now) - calledAt) & kTimedCallMask);
}
