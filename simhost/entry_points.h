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

namespace simhost::entry {

// ---- shared services
double REALGetRBVersion();
void RegisterPluginVersion(int32_t version);
String* REALBuildString(const char* bytes, int32_t length);
String* REALBuildStringWithEncoding(const char* bytes, int32_t length, uint32_t encoding);
uint8_t REALSetStringEncoding(String* string, uint32_t encoding);
void REALLockString(String* string);
void REALUnlockString(String* string);
void REALLockObject(Object* object);
void REALUnlockObject(Object* object);
Object* PluginNewInstance(const char* className);
void RuntimeRaiseException(Object* exception);
const Class* pluginObjectType(const char* className);
uint8_t RuntimeObjectIsa(Object* object, const Class* cls);
uint32_t PluginRegisterBackgroundTask(TaskCallback callback, uint32_t period, void* userData);
void PluginUnregisterBackgroundTask(uint32_t id);
void PluginRegisterClassExtension(const void* record);
void PluginRegisterModule(const void* record);
void PluginRegisterMethod(const void* record);

// ---- user interface
Object* getControlWindow(Object* control);
uint8_t REALGetPropValueInteger(Object* object, const char* name, int64_t* value);
uint8_t REALSetPropValueInteger(Object* object, const char* name, int64_t value);
uint8_t REALSetPropValueBoolean(Object* object, const char* name, uint8_t value);
uint8_t REALSetPropValueString(Object* object, const char* name, String* value);
void* REALLoadObjectMethod(Object* object, const char* declaration);

}  // namespace simhost::entry
