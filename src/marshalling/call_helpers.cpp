// The call helpers and their trace lines.
#include "marshalling/call_helpers.h"

#include "diagnostics/trace.h"
#include "host/host_entry_points.h"

namespace {

// The cast is unchecked, so Method must match the declaration's parameters and result, with the
// object itself first. Gives null while the host lacks the lookup itself.
template <typename Method>
Method LoadMethod(HostObject object, const char* declaration) {
  return reinterpret_cast<Method>(REALLoadObjectMethod(object, declaration));
}

void ReleaseResult(HostObject result) {
  if (result != nullptr) REALUnlockObject(result);
}

}  // namespace

// For a lone uint8_t argument, overload resolution prefers this plain function to the header's
// template, which traces less.
void CallMethod(HostObject object, const char* declaration, uint8_t value) {
  PELLIMORE_TRACE("CallMethod");
  PELLIMORE_TRACE("method declaration", declaration);
  PELLIMORE_TRACE("parameter", static_cast<int32_t>(value));
  auto method = LoadMethod<void (*)(HostObject, uint8_t)>(object, declaration);
  if (method) method(object, value);
}

void CallFunction1(HostObject object, const char* declaration) {
  PELLIMORE_TRACE("CallFunction1");
  PELLIMORE_TRACE("m", declaration);
  auto function = LoadMethod<HostObject (*)(HostObject)>(object, declaration);
  // The returned object's reference is given back here, since no caller sees it to do so.
  if (function) ReleaseResult(function(object));
}

void CallFunction2(HostObject object, const char* declaration, HostObject other) {
  PELLIMORE_TRACE("CallFunction2");
  PELLIMORE_TRACE("m", declaration);
  PELLIMORE_TRACE("parent", static_cast<const void*>(other));
  auto function = LoadMethod<HostObject (*)(HostObject, HostObject)>(object, declaration);
  // Only the result is released; `other` is passed on with its reference count untouched here.
  if (function) ReleaseResult(function(object, other));
}
