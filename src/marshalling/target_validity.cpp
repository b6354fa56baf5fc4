// The validity tests and their trace lines.
#include "marshalling/target_validity.h"

#include "diagnostics/trace.h"
#include "host/host_entry_points.h"

namespace {

// Class references are asked for anew on every test, never cached.
bool IsOfClass(HostObject object, const char* className) {
  if (object == nullptr) return false;
  HostClassRef classRef = pluginObjectType(className);
  // With no class reference the answer is no, so IsValidControl moves on to its next class test or
  // its default.
  if (classRef == nullptr) return false;
  return RuntimeObjectIsa(object, classRef);
}

bool TraceResult(bool result) {
  PELLIMORE_TRACE("result", static_cast<int32_t>(result ? 1 : 0));
  return result;
}

}  // namespace

// Only a window can make the answer false: null, or an object of neither class, falls through to
// true.
bool IsValidControl(HostObject object) {
  PELLIMORE_TRACE("IsValidControl", static_cast<const void*>(object));
  if (object != nullptr) {
    if (IsOfClass(object, "RectControl")) {
      HostObject window = getControlWindow(object);  // borrowed, not released
      PELLIMORE_TRACE("w", static_cast<const void*>(window));
      // A control whose window is null comes out invalid here, unlike a null control;
      // IsValidWindow traces the result, so it is not traced twice.
      return IsValidWindow(window);
    }
    PELLIMORE_TRACE("no RectControl");
    if (IsOfClass(object, "Window")) return IsValidWindow(object);
    PELLIMORE_TRACE("no Window");
  }
  return TraceResult(true);
}

bool IsValidWindow(HostObject window) {
  PELLIMORE_TRACE("IsValidWindow", static_cast<const void*>(window));
  bool valid = false;
  if (window != nullptr) {
    int64_t controlCount = -1;
    if (REALGetPropValueInteger(window, "ControlCount", &controlCount)) {
      PELLIMORE_TRACE("ControlCount", controlCount);
      // Reached only if the property was read; a failed read leaves the answer false. A count of 0
      // gives false, 3 gives true.
      valid = controlCount != 0;
    }
  }
  return TraceResult(valid);
}
