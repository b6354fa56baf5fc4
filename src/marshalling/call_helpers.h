// Calling a host object's method by its declaration, on the main thread.
// The method is looked up anew on every call; a host without it makes the
// call a no-op.
#pragma once

#include <cstdint>
#include <type_traits>

#include "diagnostics/trace.h"
#include "host/host_entry_points.h"
#include "host/host_types.h"

// A method of one boolean also traces its declaration and the byte it
// passes.
void CallMethod(HostObject object, const char* declaration, uint8_t value);

// A method of any other parameter list receives the arguments as given:
// integers as int64_t, booleans as uint8_t, texts and objects as handles.
template <typename... Arguments>
void CallMethod(HostObject object, const char* declaration, Arguments... arguments) {
  // Any other type (a bool, an int) would call the host method with a
  // signature its declaration does not have.
  static_assert(((std::is_same_v<Arguments, int64_t> || std::is_same_v<Arguments, uint8_t> ||
                  std::is_same_v<Arguments, HostString> || std::is_same_v<Arguments, HostObject>)&&...),
                "a host method takes int64_t, uint8_t, HostString or HostObject arguments");
  PELLIMORE_TRACE("CallMethod");
  auto method = reinterpret_cast<void (*)(HostObject, Arguments...)>(REALLoadObjectMethod(object, declaration));
  if (method) method(object, arguments...);
}

// Functions returning an object (dialogs returning their button): the result
// is released at once, unseen.
void CallFunction1(HostObject object, const char* declaration);
void CallFunction2(HostObject object, const char* declaration, HostObject other);
