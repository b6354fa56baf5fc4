// The call helpers and their trace lines.
#include "marshalling/call_helpers.h"

#include "diagnostics/debug_log.h"
#include "host/host_entry_points.h"

namespace {

template <typename Method>
Method LoadMethod(HostObject object, const char* declaration) {
  return reinterpret_cast<Method>(REALLoadObjectMethod(object, declaration));
}

void ReleaseResult(HostObject result) {
  if (result != nullptr) REALUnlockObject(result);
}

}  // namespace

void CallMethod(HostObject object, const char* declaration, uint8_t value) {
  KZR_TRACE("CallMethod");
  KZR_TRACE("method declaration", declaration);
  KZR_TRACE("parameter", static_cast<int32_t>(value));
  auto method = LoadMethod<void (*)(HostObject, uint8_t)>(object, declaration);
  if (method) method(object, value);
}

void CallMethod(HostObject object, const char* declaration, int64_t x, int64_t y, int64_t width, int64_t height,
                uint8_t value) {
  KZR_TRACE("CallMethod");
  auto method = LoadMethod<void (*)(HostObject, int64_t, int64_t, int64_t, int64_t, uint8_t)>(object, declaration);
  if (method) method(object, x, y, width, height, value);
}

void CallMethod(HostObject object, const char* declaration, int64_t a, int64_t b) {
  KZR_TRACE("CallMethod");
  auto method = LoadMethod<void (*)(HostObject, int64_t, int64_t)>(object, declaration);
  if (method) method(object, a, b);
}

void CallFunction1(HostObject object, const char* declaration) {
  KZR_TRACE("CallFunction1");
  KZR_TRACE("m", declaration);
  auto function = LoadMethod<HostObject (*)(HostObject)>(object, declaration);
  if (function) ReleaseResult(function(object));
}

void CallFunction2(HostObject object, const char* declaration, HostObject other) {
  KZR_TRACE("CallFunction2");
  KZR_TRACE("m", declaration);
  KZR_TRACE("parent", static_cast<const void*>(other));
  auto function = LoadMethod<HostObject (*)(HostObject, HostObject)>(object, declaration);
  if (function) ReleaseResult(function(object, other));
}
