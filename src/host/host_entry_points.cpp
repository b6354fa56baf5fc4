// Lazy by-name binding of the host's entry points.
//
// The table below is the single list of names; every wrapper goes through the
// same binding rule. A slot only ever goes from null to the host's address,
// so racing first calls at worst ask the resolver twice and store the same
// answer; relaxed ordering suffices because a slot publishes nothing else.
#include "host/host_entry_points.h"

#include <atomic>

#include "host/startup_state.h"

#define PELLIMORE_HOST_ENTRY_POINTS(X) \
  X(REALBuildString)                   \
  X(REALBuildStringWithEncoding)       \
  X(REALSetStringEncoding)             \
  X(REALLockString)                    \
  X(REALUnlockString)                  \
  X(REALLockObject)                    \
  X(REALUnlockObject)                  \
  X(PluginNewInstance)                 \
  X(RuntimeRaiseException)             \
  X(pluginObjectType)                  \
  X(RuntimeObjectIsa)                  \
  X(getControlWindow)                  \
  X(REALGetPropValueInteger)           \
  X(REALSetPropValueInteger)           \
  X(REALSetPropValueBoolean)           \
  X(REALSetPropValueString)            \
  X(REALLoadObjectMethod)              \
  X(PluginRegisterBackgroundTask)      \
  X(PluginUnregisterBackgroundTask)    \
  X(PluginRegisterClassExtension)      \
  X(PluginRegisterModule)              \
  X(PluginRegisterMethod)

namespace {

enum EntryPointId {
#define PELLIMORE_ENTRY_ID(name) kEntry_##name,
  PELLIMORE_HOST_ENTRY_POINTS(PELLIMORE_ENTRY_ID)
#undef PELLIMORE_ENTRY_ID
  kEntryPointCount
};

constexpr const char* kEntryPointNames[kEntryPointCount] = {
#define PELLIMORE_ENTRY_NAME(name) #name,
    PELLIMORE_HOST_ENTRY_POINTS(PELLIMORE_ENTRY_NAME)
#undef PELLIMORE_ENTRY_NAME
};

std::atomic<void*> g_slots[kEntryPointCount];

void* Bind(EntryPointId id) {
  void* address = g_slots[id].load(std::memory_order_relaxed);
  if (address == nullptr && HostResolver != nullptr) {
    address = HostResolver(kEntryPointNames[id]);
    // Only an address is stored: a slot is never cleared once filled.
    if (address != nullptr) g_slots[id].store(address, std::memory_order_relaxed);
  }
  return address;
}

template <typename Function>
Function Bound(EntryPointId id) {
  return reinterpret_cast<Function>(Bind(id));
}

// Host booleans are one byte; any non-zero byte means true.
bool FromHostBoolean(uint8_t answer) { return answer != 0; }

}  // namespace

HostString REALBuildString(const char* bytes, int32_t length) {
  auto host = Bound<HostString (*)(const char*, int32_t)>(kEntry_REALBuildString);
  return host ? host(bytes, length) : nullptr;
}

HostString REALBuildStringWithEncoding(const char* bytes, int32_t length, uint32_t encoding) {
  auto host = Bound<HostString (*)(const char*, int32_t, uint32_t)>(kEntry_REALBuildStringWithEncoding);
  return host ? host(bytes, length, encoding) : nullptr;
}

void REALSetStringEncoding(HostString string, uint32_t encoding) {
  // The host's answer is of no use to the library and is dropped.
  auto host = Bound<void (*)(HostString, uint32_t)>(kEntry_REALSetStringEncoding);
  if (host) host(string, encoding);
}

void REALLockString(HostString string) {
  auto host = Bound<void (*)(HostString)>(kEntry_REALLockString);
  if (host) host(string);
}

void REALUnlockString(HostString string) {
  auto host = Bound<void (*)(HostString)>(kEntry_REALUnlockString);
  if (host) host(string);
}

void REALLockObject(HostObject object) {
  auto host = Bound<void (*)(HostObject)>(kEntry_REALLockObject);
  if (host) host(object);
}

void REALUnlockObject(HostObject object) {
  auto host = Bound<void (*)(HostObject)>(kEntry_REALUnlockObject);
  if (host) host(object);
}

HostObject PluginNewInstance(const char* className) {
  auto host = Bound<HostObject (*)(const char*)>(kEntry_PluginNewInstance);
  return host ? host(className) : nullptr;
}

void RuntimeRaiseException(HostObject exception) {
  auto host = Bound<void (*)(HostObject)>(kEntry_RuntimeRaiseException);
  if (host) host(exception);
}

HostClassRef pluginObjectType(const char* className) {
  auto host = Bound<HostClassRef (*)(const char*)>(kEntry_pluginObjectType);
  return host ? host(className) : nullptr;
}

bool RuntimeObjectIsa(HostObject object, HostClassRef classRef) {
  auto host = Bound<uint8_t (*)(HostObject, HostClassRef)>(kEntry_RuntimeObjectIsa);
  return host ? FromHostBoolean(host(object, classRef)) : false;
}

HostObject getControlWindow(HostObject control) {
  auto host = Bound<HostObject (*)(HostObject)>(kEntry_getControlWindow);
  return host ? host(control) : nullptr;
}

bool REALGetPropValueInteger(HostObject object, const char* name, int64_t* value) {
  auto host = Bound<uint8_t (*)(HostObject, const char*, int64_t*)>(kEntry_REALGetPropValueInteger);
  return host ? FromHostBoolean(host(object, name, value)) : false;
}

bool REALSetPropValueInteger(HostObject object, const char* name, int64_t value) {
  auto host = Bound<uint8_t (*)(HostObject, const char*, int64_t)>(kEntry_REALSetPropValueInteger);
  return host ? FromHostBoolean(host(object, name, value)) : false;
}

bool REALSetPropValueBoolean(HostObject object, const char* name, uint8_t value) {
  auto host = Bound<uint8_t (*)(HostObject, const char*, uint8_t)>(kEntry_REALSetPropValueBoolean);
  return host ? FromHostBoolean(host(object, name, value)) : false;
}

bool REALSetPropValueString(HostObject object, const char* name, HostString value) {
  auto host = Bound<uint8_t (*)(HostObject, const char*, HostString)>(kEntry_REALSetPropValueString);
  return host ? FromHostBoolean(host(object, name, value)) : false;
}

HostFunction REALLoadObjectMethod(HostObject object, const char* declaration) {
  auto host = Bound<HostFunction (*)(HostObject, const char*)>(kEntry_REALLoadObjectMethod);
  return host ? host(object, declaration) : nullptr;
}

uint32_t PluginRegisterBackgroundTask(BackgroundTaskCallback callback, uint32_t period, void* userData) {
  auto host = Bound<uint32_t (*)(BackgroundTaskCallback, uint32_t, void*)>(kEntry_PluginRegisterBackgroundTask);
  return host ? host(callback, period, userData) : kNoBackgroundTask;
}

void PluginUnregisterBackgroundTask(uint32_t taskId) {
  auto host = Bound<void (*)(uint32_t)>(kEntry_PluginUnregisterBackgroundTask);
  if (host) host(taskId);
}

void PluginRegisterClassExtension(ClassExtensionDefinition* definition) {
  auto host = Bound<void (*)(ClassExtensionDefinition*)>(kEntry_PluginRegisterClassExtension);
  if (host) host(definition);
}

void PluginRegisterModule(ModuleDefinition* definition) {
  auto host = Bound<void (*)(ModuleDefinition*)>(kEntry_PluginRegisterModule);
  if (host) host(definition);
}

void PluginRegisterMethod(MethodDefinition* definition) {
  auto host = Bound<void (*)(MethodDefinition*)>(kEntry_PluginRegisterMethod);
  if (host) host(definition);
}

bool HostHasBackgroundTasks() { return Bind(kEntry_PluginRegisterBackgroundTask) != nullptr; }

bool HostCanUnregisterBackgroundTasks() { return Bind(kEntry_PluginUnregisterBackgroundTask) != nullptr; }
