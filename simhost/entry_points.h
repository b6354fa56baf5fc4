// The host's entry points, as the plug-in finds them through the resolver
// (resolver.cpp): the shared services in shared_entry_points.cpp, the
// user interface in user_interface.cpp.
//
// Handles given to the plug-in are plain pointers to the host's own Object
// and String records, freed when nothing refers to them. Every entry point
// checks that a handle is one it gave out and has not freed before it uses
// it, and records the misuse when it is not.
#pragma once

#include <cstdint>

#include "simhost/host.h"

// Every entry point the host offers, one line each: its result, its exact
// name and its parameters. The declarations below and the resolver's table
// of names follow from this list.
#define PELLIMORE_SIMHOST_ENTRY_POINTS(ENTRY)                                                             \
  /* shared services */                                                                                   \
  ENTRY(double, REALGetRBVersion, ())                                                                     \
  ENTRY(void, RegisterPluginVersion, (int32_t version))                                                   \
  ENTRY(String*, REALBuildString, (const char* bytes, int32_t length))                                    \
  ENTRY(String*, REALBuildStringWithEncoding, (const char* bytes, int32_t length, uint32_t encoding))     \
  ENTRY(uint8_t, REALSetStringEncoding, (String * string, uint32_t encoding))                             \
  ENTRY(void, REALLockString, (String * string))                                                          \
  ENTRY(void, REALUnlockString, (String * string))                                                        \
  ENTRY(void, REALLockObject, (Object * object))                                                          \
  ENTRY(void, REALUnlockObject, (Object * object))                                                        \
  ENTRY(Object*, PluginNewInstance, (const char* className))                                              \
  ENTRY(void, RuntimeRaiseException, (Object * exception))                                                \
  ENTRY(const Class*, pluginObjectType, (const char* className))                                          \
  ENTRY(uint8_t, RuntimeObjectIsa, (Object * object, const Class* cls))                                   \
  ENTRY(uint32_t, PluginRegisterBackgroundTask, (TaskCallback callback, uint32_t period, void* userData)) \
  ENTRY(void, PluginUnregisterBackgroundTask, (uint32_t id))                                              \
  ENTRY(void, PluginRegisterClassExtension, (const void* record))                                         \
  ENTRY(void, PluginRegisterModule, (const void* record))                                                 \
  ENTRY(void, PluginRegisterMethod, (const void* record))                                                 \
  /* user interface */                                                                                    \
  ENTRY(Object*, getControlWindow, (Object * control))                                                    \
  ENTRY(uint8_t, REALGetPropValueInteger, (Object * object, const char* name, int64_t* value))            \
  ENTRY(uint8_t, REALSetPropValueInteger, (Object * object, const char* name, int64_t value))             \
  ENTRY(uint8_t, REALSetPropValueBoolean, (Object * object, const char* name, uint8_t value))             \
  ENTRY(uint8_t, REALSetPropValueString, (Object * object, const char* name, String* value))              \
  ENTRY(void*, REALLoadObjectMethod, (Object * object, const char* declaration))

namespace simhost::entry {

#define PELLIMORE_SIMHOST_DECLARE(Result, name, parameters) Result name parameters;
PELLIMORE_SIMHOST_ENTRY_POINTS(PELLIMORE_SIMHOST_DECLARE)
#undef PELLIMORE_SIMHOST_DECLARE

}  // namespace simhost::entry
