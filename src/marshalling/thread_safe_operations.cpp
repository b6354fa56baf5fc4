// The operations. Most follow one order: their trace name, the nil test,
// their argument lines, then either a request (off the main thread) or the
// validity check and the direct action (on it). The exceptions:
// - the three progress bar setters trace their argument before the nil test;
// - the text setter traces no name and no argument: the nil test comes first;
// - the visibility setter also traces the calling thread and whether it is
//   the main one;
// - the dialogs are not checked for validity;
// - the merging switch and the counts have no target: the switch traces its
//   name and value like the boolean setters, the counts trace nothing.
#include "marshalling/thread_safe_operations.h"

#include "diagnostics/host_exceptions.h"
#include "diagnostics/trace.h"
#include "host/host_entry_points.h"
#include "host/startup_state.h"
#include "marshalling/call_helpers.h"
#include "marshalling/delivery_counts.h"
#include "marshalling/request_merging.h"
#include "marshalling/target_validity.h"
#include "marshalling/thread_safe_request.h"
#include "platform/platform.h"

namespace {

// The property setters' and the boolean methods' shared bodies are built
// into each operation that uses them. Left to itself, the optimiser of the
// whole library weighs that against everything else the library holds, so a
// new operation anywhere could turn them back into calls and cost every
// existing operation ten to twenty instructions. (The rectangle operations'
// body is better left to it: forced in, it keeps out what it calls.)
#if defined(__GNUC__)
#define PELLIMORE_OPERATION_BODY __attribute__((always_inline)) inline
#else
#define PELLIMORE_OPERATION_BODY inline
#endif

constexpr const char* kRefresh = "Refresh(EraseBackground as boolean)";
constexpr const char* kInvalidate = "Invalidate(EraseBackground as boolean)";
constexpr const char* kInvalidateRect =
    "Invalidate(X As Integer, Y As Integer, Width As Integer, Height As Integer, EraseBackground as boolean)";
constexpr const char* kRefreshRect =
    "RefreshRect(X As Integer, Y As Integer, Width As Integer, Height As Integer, EraseBackground as boolean)";
constexpr const char* kInvalidateCell = "InvalidateCell ( Row as Integer,Column as Integer )";
constexpr const char* kShowModal = "ShowModal() As MessageDialogButton";
constexpr const char* kShowModalWithin = "ShowModalWithin(parent as window) As MessageDialogButton";

// The nil test: true (after tracing and raising) when there is no target.
bool IsNilTarget(HostObject target, const char* role, const char* message) {
  if (target != nullptr) return false;
  PELLIMORE_TRACE(role, "is nil");
  RaiseHostException("NilObjectException", message);
  return true;
}

bool IsNilControl(HostObject control) { return IsNilTarget(control, "control", "control is nil"); }
bool IsNilWindow(HostObject window) { return IsNilTarget(window, "window", "window is nil"); }
bool IsNilDialog(HostObject dialog) { return IsNilTarget(dialog, "dialog", "MessageDialog is nil"); }

int32_t AsTraceBoolean(uint8_t value) { return value != 0 ? 1 : 0; }

// The rectangle's argument lines, under one test of the trace flag.
void TraceRectangle(int64_t x, int64_t y, int64_t width, int64_t height, uint8_t eraseBackground) {
  if (!TraceEnabled()) return;
  DebugLog("x", x);
  DebugLog("y", y);
  DebugLog("w", width);
  DebugLog("h", height);
  DebugLog("EraseBackground", AsTraceBoolean(eraseBackground));
}

PELLIMORE_OPERATION_BODY void SetIntegerProperty(const char* operation, const char* argumentLabel, const char* property,
                                                 HostObject control, int64_t value) {
  PELLIMORE_TRACE(operation);
  PELLIMORE_TRACE(argumentLabel, value);
  if (IsNilControl(control)) return;
  if (!OnMainThread()) {
    REALSetPropValueThreadSafeKZR(control, property, value);
    return;
  }
  if (IsValidControl(control)) REALSetPropValueInteger(control, property, value);
}

// The two boolean setters in one body; `traceThread` adds the visibility
// setter's two extra lines, the calling thread and whether it is the main
// one.
PELLIMORE_OPERATION_BODY void SetBooleanProperty(const char* operation, const char* property, bool traceThread,
                                                 HostObject control, uint8_t value) {
  PELLIMORE_TRACE(operation);
  if (IsNilControl(control)) return;
  PELLIMORE_TRACE("value", AsTraceBoolean(value));
  if (traceThread) {
    PELLIMORE_TRACE("CurrentThreadID", static_cast<int64_t>(CurrentThreadId()));
    PELLIMORE_TRACE("isMainThread", static_cast<int32_t>(OnMainThread() ? 1 : 0));
  }
  if (!OnMainThread()) {
    REALSetPropValueThreadSafeKZR(control, property, value);
    return;
  }
  if (IsValidControl(control)) REALSetPropValueBoolean(control, property, value != 0);
}

// What sets controls and windows apart is how a missing target is reported
// and which check says it is still alive on the main thread. A kind and a
// branch rather than a table of function pointers: each test is a direct
// call the compiler sees through, and one body serves both kinds.
enum class Target : uint8_t { kControl, kWindow };

bool IsNil(Target kind, HostObject target) {
  return kind == Target::kWindow ? IsNilWindow(target) : IsNilControl(target);
}

bool IsValid(Target kind, HostObject target) {
  return kind == Target::kWindow ? IsValidWindow(target) : IsValidControl(target);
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
                              int64_t y, int64_t width, int64_t height, uint8_t eraseBackground) {
  PELLIMORE_TRACE(operation);
  if (IsNil(kind, target)) return;
  TraceRectangle(x, y, width, height, eraseBackground);
  if (!OnMainThread()) {
    CallMethodThreadSafeKZR(target, declaration, x, y, width, height, eraseBackground);
    return;
  }
  if (IsValid(kind, target)) CallMethod(target, declaration, x, y, width, height, eraseBackground);
}

}  // namespace

extern "C" {

void SetValueThreadSafeKZR(HostObject control, int64_t value) {
  SetIntegerProperty("SetValueThreadSafeKZR", "value", "Value", control, value);
}

void SetMaximumThreadSafeKZR(HostObject control, int64_t value) {
  SetIntegerProperty("SetMaximumThreadSafeKZR", "Maximum", "Maximum", control, value);
}

void SetMinimumThreadSafeKZR(HostObject control, int64_t value) {
  SetIntegerProperty("SetMinimumThreadSafeKZR", "Minimum", "Minimum", control, value);
}

void SetTextThreadSafeKZR(HostObject control, HostString text) {
  // This operation writes no trace name of its own.
  if (IsNilControl(control)) return;
  if (!OnMainThread()) {
    REALSetPropValueThreadSafeKZR(control, "Text", text);
    return;
  }
  if (IsValidControl(control)) REALSetPropValueString(control, "Text", text);
}

void SetEnabledThreadSafeKZR(HostObject control, uint8_t value) {
  SetBooleanProperty("SetEnabledThreadSafeKZR", "Enabled", false, control, value);
}

void SetVisibleThreadSafeKZR(HostObject control, uint8_t value) {
  SetBooleanProperty("SetVisibleThreadSafeKZR", "Visible", true, control, value);
}

void RefreshThreadSafeKZR(HostObject control, uint8_t eraseBackground) {
  BooleanMethodOperation("RefreshThreadSafeKZR", Target::kControl, control, kRefresh, eraseBackground);
}

void InvalidateThreadSafeKZR(HostObject control, uint8_t eraseBackground) {
  BooleanMethodOperation("InvalidateThreadSafeKZR", Target::kControl, control, kInvalidate, eraseBackground);
}

void InvalidateThreadSafe2KZR(HostObject control, int64_t x, int64_t y, int64_t width, int64_t height,
                              uint8_t eraseBackground) {
  RectangleMethodOperation("InvalidateThreadSafe2KZR", Target::kControl, control, kInvalidateRect, x, y, width, height,
                           eraseBackground);
}

void InvalidateCellThreadSafeKZR(HostObject listbox, int64_t row, int64_t column) {
  PELLIMORE_TRACE("InvalidateCellThreadSafeKZR");
  if (IsNilControl(listbox)) return;
  PELLIMORE_TRACE("row", row);
  PELLIMORE_TRACE("column", column);
  if (!OnMainThread()) {
    CallMethodThreadSafeKZR(listbox, kInvalidateCell, row, column);
    return;
  }
  if (IsValidControl(listbox)) CallMethod(listbox, kInvalidateCell, row, column);
}

void WindowRefreshThreadSafeKZR(HostObject window, uint8_t eraseBackground) {
  BooleanMethodOperation("WindowRefreshThreadSafeKZR", Target::kWindow, window, kRefresh, eraseBackground);
}

void WindowRefreshRectThreadSafeKZR(HostObject window, int64_t x, int64_t y, int64_t width, int64_t height,
                                    uint8_t eraseBackground) {
  RectangleMethodOperation("WindowRefreshRectThreadSafeKZR", Target::kWindow, window, kRefreshRect, x, y, width, height,
                           eraseBackground);
}

void WindowInvalidateThreadSafeKZR(HostObject window, uint8_t eraseBackground) {
  BooleanMethodOperation("WindowInvalidateThreadSafeKZR", Target::kWindow, window, kInvalidate, eraseBackground);
}

void WindowInvalidateRectThreadSafeKZR(HostObject window, int64_t x, int64_t y, int64_t width, int64_t height,
                                       uint8_t eraseBackground) {
  RectangleMethodOperation("WindowInvalidateRectThreadSafeKZR", Target::kWindow, window, kInvalidateRect, x, y, width,
                           height, eraseBackground);
}

void ShowModalThreadSafeKZR(HostObject dialog) {
  PELLIMORE_TRACE("ShowModalThreadSafeKZR");
  if (IsNilDialog(dialog)) return;
  // Dialogs are not tested for validity.
  if (!OnMainThread()) {
    CallFunction1ThreadSafeKZR(dialog, kShowModal);
    return;
  }
  CallFunction1(dialog, kShowModal);
}

void ShowModalWithinThreadSafeKZR(HostObject dialog, HostObject parent) {
  PELLIMORE_TRACE("ShowModalWithinThreadSafeKZR");
  if (IsNilDialog(dialog)) return;
  if (!OnMainThread()) {
    CallFunction2ThreadSafeKZR(dialog, kShowModalWithin, parent);
    return;
  }
  CallFunction2(dialog, kShowModalWithin, parent);
}

void SetMergingThreadSafeKZR(uint8_t value) {
  PELLIMORE_TRACE("SetMergingThreadSafeKZR");
  PELLIMORE_TRACE("value", AsTraceBoolean(value));
  SetMerging(value != 0);
}

int64_t CallsDeferredThreadSafeKZR() { return g_deliveryCounts.callsDeferred.load(std::memory_order_relaxed); }

int64_t CallsMergedThreadSafeKZR() { return g_deliveryCounts.callsMerged.load(std::memory_order_relaxed); }

int64_t CallsRefusedThreadSafeKZR() { return g_deliveryCounts.callsRefused.load(std::memory_order_relaxed); }

int64_t RequestsDeliveredThreadSafeKZR() { return g_deliveryCounts.requestsDelivered.load(std::memory_order_relaxed); }

int64_t RequestsDroppedThreadSafeKZR() { return g_deliveryCounts.requestsDropped.load(std::memory_order_relaxed); }

int64_t RequestsPendingThreadSafeKZR() { return g_deliveryCounts.requestsPending.load(std::memory_order_relaxed); }

int64_t MostRequestsPendingThreadSafeKZR() { return MostRequestsPending(); }

int64_t LongestWaitThreadSafeKZR() { return g_deliveryCounts.longestWaitMicroseconds.load(std::memory_order_relaxed); }

}  // extern "C"
