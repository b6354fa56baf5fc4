// Every host service the library uses, bound lazily by name.
//
// Each wrapper below has the host entry point's own name. The first call asks
// the resolver for the address and keeps it; a missing entry point is asked
// for again on the next call and, until the host answers, the wrapper gives
// its default without calling anything. One-byte boolean answers come back
// as bool: any non-zero byte is true.
#pragma once

#include <cstdint>

#include "host/host_types.h"

struct ClassExtensionDefinition;
struct ModuleDefinition;
struct MethodDefinition;

// The host's entry points, one line each: how the wrapper answers while the
// host lacks it, the entry point's exact name, its parameters, and the names
// they are passed on with. The declarations below and the binding slots and
// wrappers in host_entry_points.cpp all follow from this list.
//
//   VALUE(name, Result, fallback, (parameters), (arguments))
//       gives the host's result, or `fallback` while the host lacks it;
//   ACTION(name, (parameters), (arguments))
//       calls the host if it has the entry point, and gives nothing;
//   ANSWER(name, (parameters), (arguments))
//       the host's one-byte boolean answer, any non-zero byte true; false
//       while the host lacks it.
#define PELLIMORE_HOST_ENTRY_POINTS(VALUE, ACTION, ANSWER)                                                        \
  VALUE(REALBuildString, HostString, nullptr, (const char* bytes, int32_t length), (bytes, length))               \
  VALUE(REALBuildStringWithEncoding, HostString, nullptr, (const char* bytes, int32_t length, uint32_t encoding), \
        (bytes, length, encoding))                                                                                \
  /* The host's answer is of no use to the library and is dropped. */                                             \
  ACTION(REALSetStringEncoding, (HostString string, uint32_t encoding), (string, encoding))                       \
  ACTION(REALLockString, (HostString string), (string))                                                           \
  ACTION(REALUnlockString, (HostString string), (string))                                                         \
  ACTION(REALLockObject, (HostObject object), (object))                                                           \
  ACTION(REALUnlockObject, (HostObject object), (object))                                                         \
  VALUE(PluginNewInstance, HostObject, nullptr, (const char* className), (className))                             \
  ACTION(RuntimeRaiseException, (HostObject exception), (exception))                                              \
  VALUE(pluginObjectType, HostClassRef, nullptr, (const char* className), (className))                            \
  ANSWER(RuntimeObjectIsa, (HostObject object, HostClassRef classRef), (object, classRef))                        \
  VALUE(getControlWindow, HostObject, nullptr, (HostObject control), (control))                                   \
  ANSWER(REALGetPropValueInteger, (HostObject object, const char* name, int64_t* value), (object, name, value))   \
  ANSWER(REALSetPropValueInteger, (HostObject object, const char* name, int64_t value), (object, name, value))    \
  ANSWER(REALSetPropValueBoolean, (HostObject object, const char* name, uint8_t value), (object, name, value))    \
  ANSWER(REALSetPropValueString, (HostObject object, const char* name, HostString value), (object, name, value))  \
  VALUE(REALLoadObjectMethod, HostFunction, nullptr, (HostObject object, const char* declaration),                \
        (object, declaration))                                                                                    \
  VALUE(PluginRegisterBackgroundTask, uint32_t, kNoBackgroundTask,                                                \
        (BackgroundTaskCallback callback, uint32_t period, void* userData), (callback, period, userData))         \
  ACTION(PluginUnregisterBackgroundTask, (uint32_t taskId), (taskId))                                             \
  ACTION(PluginRegisterClassExtension, (ClassExtensionDefinition * definition), (definition))                     \
  ACTION(PluginRegisterModule, (ModuleDefinition * definition), (definition))                                     \
  ACTION(PluginRegisterMethod, (MethodDefinition * definition), (definition))

#define PELLIMORE_DECLARE_VALUE(name, Result, fallback, parameters, arguments) Result name parameters;
#define PELLIMORE_DECLARE_ACTION(name, parameters, arguments) void name parameters;
#define PELLIMORE_DECLARE_ANSWER(name, parameters, arguments) bool name parameters;
PELLIMORE_HOST_ENTRY_POINTS(PELLIMORE_DECLARE_VALUE, PELLIMORE_DECLARE_ACTION, PELLIMORE_DECLARE_ANSWER)
#undef PELLIMORE_DECLARE_VALUE
#undef PELLIMORE_DECLARE_ACTION
#undef PELLIMORE_DECLARE_ANSWER

// Whether the host offers the background-task registration at all, so a
// caller can tell "not scheduled" from a task id.
bool HostHasBackgroundTasks();
// Whether the host can remove a background task once registered.
bool HostCanUnregisterBackgroundTasks();
// Whether the host takes generated modules at all, so that none is built
// for a host that would drop it.
bool HostCanRegisterModules();
// Whether the host can take a reference on an object, or on a string. Giving
// one back needs nothing more: the release wrapper does nothing on a host
// without it.
bool HostCanTakeObjectReferences();
bool HostCanTakeStringReferences();
