// The shapes of the thread-safe operations: one body for each way a method
// acts, which the catalogue's methods (registration/extension_catalogue.cpp)
// call with their own trace name, property or host-method declaration, and
// trace order.
//
// Every shape may be called from any thread. On the main thread it acts at
// once, after checking its target; on any other thread it records the work
// in a request and returns without waiting. Most follow one order: the trace
// name, the nil test, the argument lines, then either a request (off the
// main thread) or the validity check and the direct action (on it). A shape
// whose order differs says how above its body (the integer setter, the text
// setter, the dialogs), and that order is the same for every operation of
// the shape. The one difference between operations of one shape, whether a
// boolean setter traces the calling thread, is an argument of the shape
// (ThreadTraced), so the catalogue's line for it says so.
#pragma once

#include <cstdint>

#include "diagnostics/trace.h"
#include "host/host_entry_points.h"
#include "host/host_types.h"
#include "marshalling/call_helpers.h"
#include "marshalling/target_validity.h"
#include "marshalling/thread_safe_request.h"
#include "platform/platform.h"

// The shapes below are built into each operation that uses them. Left to
// itself, the optimiser of the whole library weighs that against everything
// else the library holds, so a new operation anywhere could turn them back
// into calls and cost every existing operation ten to twenty instructions.
// (The rectangle shape is better left to it: forced in, it keeps out what it
// calls.)
#if defined(__GNUC__)
#define PELLIMORE_OPERATION_BODY __attribute__((always_inline)) inline
#else
#define PELLIMORE_OPERATION_BODY inline
#endif

// The nil tests: true (after tracing the role "is nil" and raising a
// NilObjectException) when there is no target.
bool IsNilControl(HostObject control);
bool IsNilWindow(HostObject window);
bool IsNilDialog(HostObject dialog);

inline int32_t AsTraceBoolean(uint8_t value) { return value != 0 ? 1 : 0; }

// What sets controls and windows apart is how a missing target is reported
// and which check says it is still alive on the main thread. A kind and a
// branch rather than a table of function pointers: each test is a direct
// call the compiler sees through, and one body serves both kinds.
enum class Target : uint8_t { kControl, kWindow };

inline bool IsNil(Target kind, HostObject target) {
  return kind == Target::kWindow ? IsNilWindow(target) : IsNilControl(target);
}

inline bool IsValid(Target kind, HostObject target) {
  return kind == Target::kWindow ? IsValidWindow(target) : IsValidControl(target);
}

// Whether a boolean setter also traces the calling thread and whether it is
// the main one, after its value.
enum class ThreadTraced : uint8_t { kNo, kYes };

// An integer setter traces its value before the nil test, so a nil target's
// trace still shows the value it was given.
PELLIMORE_OPERATION_BODY void SetIntegerProperty(const char* operation, const char* argumentLabel, Target kind,
                                                 HostObject target, const char* property, int64_t value) {
  PELLIMORE_TRACE(operation);
  PELLIMORE_TRACE(argumentLabel, value);
  if (IsNil(kind, target)) return;
  if (!OnMainThread()) {
    REALSetPropValueThreadSafeKZR(target, property, value);
    return;
  }
  if (IsValid(kind, target)) REALSetPropValueInteger(target, property, value);
}

PELLIMORE_OPERATION_BODY void SetBooleanProperty(const char* operation, ThreadTraced traced, Target kind,
                                                 HostObject target, const char* property, uint8_t value) {
  PELLIMORE_TRACE(operation);
  if (IsNil(kind, target)) return;
  PELLIMORE_TRACE("value", AsTraceBoolean(value));
  if (traced == ThreadTraced::kYes) {
    PELLIMORE_TRACE("CurrentThreadID", static_cast<int64_t>(CurrentThreadId()));
    PELLIMORE_TRACE("isMainThread", static_cast<int32_t>(OnMainThread() ? 1 : 0));
  }
  if (!OnMainThread()) {
    REALSetPropValueThreadSafeKZR(target, property, value);
    return;
  }
  if (IsValid(kind, target)) REALSetPropValueBoolean(target, property, value != 0);
}

// A text setter writes no trace name of its own: the nil test comes first,
// and the text is not traced.
PELLIMORE_OPERATION_BODY void SetStringProperty(Target kind, HostObject target, const char* property, HostString text) {
  if (IsNil(kind, target)) return;
  if (!OnMainThread()) {
    REALSetPropValueThreadSafeKZR(target, property, text);
    return;
  }
  if (IsValid(kind, target)) REALSetPropValueString(target, property, text);
}

// A refresh or invalidate with only the EraseBackground argument.
PELLIMORE_OPERATION_BODY void BooleanMethodOperation(const char* operation, Target kind, HostObject target,
                                                     const char* declaration, uint8_t eraseBackground) {
  PELLIMORE_TRACE(operation);
  if (IsNil(kind, target)) return;
  PELLIMORE_TRACE("EraseBackground", AsTraceBoolean(eraseBackground));
  if (!OnMainThread()) {
    CallMethodThreadSafeKZR(target, declaration, eraseBackground);
    return;
  }
  if (IsValid(kind, target)) CallMethod(target, declaration, eraseBackground);
}

// A refresh or invalidate of a rectangle.
void RectangleMethodOperation(const char* operation, Target kind, HostObject target, const char* declaration, int64_t x,
                              int64_t y, int64_t width, int64_t height, uint8_t eraseBackground);

// A list-box cell's repaint: its row and column.
PELLIMORE_OPERATION_BODY void CellMethodOperation(const char* operation, const char* declaration, HostObject listbox,
                                                  int64_t row, int64_t column) {
  PELLIMORE_TRACE(operation);
  if (IsNilControl(listbox)) return;
  PELLIMORE_TRACE("row", row);
  PELLIMORE_TRACE("column", column);
  if (!OnMainThread()) {
    CallMethodThreadSafeKZR(listbox, declaration, row, column);
    return;
  }
  if (IsValidControl(listbox)) CallMethod(listbox, declaration, row, column);
}

// A dialog's function, with no argument or with a parent window. On the
// main thread a dialog is not tested for validity; a deferred one meets the
// test every request meets, which passes any object that is neither a
// control nor a window.
PELLIMORE_OPERATION_BODY void DialogFunction(const char* operation, const char* declaration, HostObject dialog) {
  PELLIMORE_TRACE(operation);
  if (IsNilDialog(dialog)) return;
  if (!OnMainThread()) {
    CallFunction1ThreadSafeKZR(dialog, declaration);
    return;
  }
  CallFunction1(dialog, declaration);
}

PELLIMORE_OPERATION_BODY void DialogFunctionWithParent(const char* operation, const char* declaration,
                                                       HostObject dialog, HostObject parent) {
  PELLIMORE_TRACE(operation);
  if (IsNilDialog(dialog)) return;
  if (!OnMainThread()) {
    CallFunction2ThreadSafeKZR(dialog, declaration, parent);
    return;
  }
  CallFunction2(dialog, declaration, parent);
}
