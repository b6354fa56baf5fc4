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

HostString REALBuildString(const char* bytes, int32_t length);
HostString REALBuildStringWithEncoding(const char* bytes, int32_t length, uint32_t encoding);
void REALSetStringEncoding(HostString string, uint32_t encoding);
void REALLockString(HostString string);
void REALUnlockString(HostString string);
void REALLockObject(HostObject object);
void REALUnlockObject(HostObject object);
HostObject PluginNewInstance(const char* className);
void RuntimeRaiseException(HostObject exception);
HostClassRef pluginObjectType(const char* className);
bool RuntimeObjectIsa(HostObject object, HostClassRef classRef);
HostObject getControlWindow(HostObject control);
bool REALGetPropValueInteger(HostObject object, const char* name, int64_t* value);
bool REALSetPropValueInteger(HostObject object, const char* name, int64_t value);
bool REALSetPropValueBoolean(HostObject object, const char* name, uint8_t value);
bool REALSetPropValueString(HostObject object, const char* name, HostString value);
HostFunction REALLoadObjectMethod(HostObject object, const char* declaration);
uint32_t PluginRegisterBackgroundTask(BackgroundTaskCallback callback, uint32_t period, void* userData);
void PluginUnregisterBackgroundTask(uint32_t taskId);
void PluginRegisterClassExtension(ClassExtensionDefinition* definition);
void PluginRegisterModule(ModuleDefinition* definition);
void PluginRegisterMethod(MethodDefinition* definition);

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
