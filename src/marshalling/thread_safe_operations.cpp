// The out-of-line parts of the operation shapes.
#include "marshalling/thread_safe_operations.h"

#include "diagnostics/host_exceptions.h"

namespace {

// Raising the host exception does not leave this function: the true returned afterwards is what
// tells the caller to stop before it uses the null target.
bool IsNilTarget(HostObject target, const char* role, const char* message) {
  if (target != nullptr) return false;
  PELLIMORE_TRACE(role, "is nil");
  RaiseHostException("NilObjectException", message);
  return true;
}

// The rectangle's argument lines, under one test of the trace flag.
void TraceRectangle(int64_t x, int64_t y, int64_t width, int64_t height, uint8_t eraseBackground) {
  if (!TraceEnabled()) return;
  DebugLog("x", x);
  DebugLog("y", y);
  DebugLog("w", width);
  DebugLog("h", height);
  // Traced as 0 or 1, so a byte of 2 shows as 1 here, though the host method receives the 2
  // unchanged.
  DebugLog("EraseBackground", AsTraceBoolean(eraseBackground));
}

}  // namespace

bool IsNilControl(HostObject control) { return IsNilTarget(control, "control", "control is nil"); }
bool IsNilWindow(HostObject window) { return IsNilTarget(window, "window", "window is nil"); }
bool IsNilDialog(HostObject dialog) { return IsNilTarget(dialog, "dialog", "MessageDialog is nil"); }

void RectangleMethodOperation(const char* operation, Target kind, HostObject target, const char* declaration, int64_t x,
                              int64_t y, int64_t width, int64_t height, uint8_t eraseBackground) {
  PELLIMORE_TRACE(operation);
  if (IsNil(kind, target)) return;
  TraceRectangle(x, y, width, height, eraseBackground);
  if (!OnMainThread()) {
    // Validity is left to DeliverRequest, since the window may close before the request runs. The
    // request keeps the declaration's pointer, not a copy, so the text must outlive this call.
    CallMethodThreadSafeKZR(target, declaration, x, y, width, height, eraseBackground);
    return;
  }
  // Unlike a nil target, one whose window is gone is skipped without an exception.
  if (IsValid(kind, target)) CallMethod(target, declaration, x, y, width, height, eraseBackground);
}
