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

// Asks the resolver for an entry point whose slot is still empty.
void* Resolve(EntryPointId id) {
  if (HostResolver == nullptr) return nullptr;
  void* address = HostResolver(kEntryPointNames[id]);
  // Only an address is stored: a slot is never cleared once filled.
  if (address != nullptr) g_slots[id].store(address, std::memory_order_relaxed);
  return address;
}

void* Bind(EntryPointId id) {
  void* address = g_slots[id].load(std::memory_order_relaxed);
  return address != nullptr ? address : Resolve(id);
}

// The wrappers below state their signature once: the host's function type
// is the wrapper's own parameter list (deduced from the arguments passed on)
// with the result the host gives, and the default sits next to the call.
//
// A bound slot is the common case by far: it costs a load, a test and the
// call. Binding and the default are out of line, so that the wrappers need
// no registers saved around the host's call.

template <EntryPointId kId, typename Result, typename... Parameters>
[[gnu::noinline, gnu::cold]] Result BindAndCallOr(Result fallback, Parameters... arguments) {
  auto host = reinterpret_cast<Result (*)(Parameters...)>(Resolve(kId));
  return host ? host(arguments...) : fallback;
}

// Calls the host's entry point, or gives `fallback` while the host lacks it.
template <EntryPointId kId, typename Result, typename... Parameters>
Result CallOr(Result fallback, Parameters... arguments) {
  auto host = reinterpret_cast<Result (*)(Parameters...)>(g_slots[kId].load(std::memory_order_relaxed));
  if (host != nullptr) return host(arguments...);
  return BindAndCallOr<kId>(fallback, arguments...);
}

template <EntryPointId kId, typename... Parameters>
[[gnu::noinline, gnu::cold]] void BindAndCallIfPresent(Parameters... arguments) {
  auto host = reinterpret_cast<void (*)(Parameters...)>(Resolve(kId));
  if (host) host(arguments...);
}

// Calls the host's entry point if the host has it.
template <EntryPointId kId, typename... Parameters>
void CallIfPresent(Parameters... arguments) {
  auto host = reinterpret_cast<void (*)(Parameters...)>(g_slots[kId].load(std::memory_order_relaxed));
  if (host != nullptr) return host(arguments...);
  BindAndCallIfPresent<kId>(arguments...);
}

// A host boolean is one byte and any non-zero byte means true; false while
// the host lacks the entry point.
template <EntryPointId kId, typename... Parameters>
bool AskHost(Parameters... arguments) {
  return CallOr<kId>(uint8_t{0}, arguments...) != 0;
}

}  // namespace

HostString REALBuildString(const char* bytes, int32_t length) {
  return CallOr<kEntry_REALBuildString>(HostString{nullptr}, bytes, length);
}

HostString REALBuildStringWithEncoding(const char* bytes, int32_t length, uint32_t encoding) {
  return CallOr<kEntry_REALBuildStringWithEncoding>(HostString{nullptr}, bytes, length, encoding);
}

// The host's answer is of no use to the library and is dropped.
void REALSetStringEncoding(HostString string, uint32_t encoding) {
  CallIfPresent<kEntry_REALSetStringEncoding>(string, encoding);
}

void REALLockString(HostString string) { CallIfPresent<kEntry_REALLockString>(string); }

void REALUnlockString(HostString string) { CallIfPresent<kEntry_REALUnlockString>(string); }

void REALLockObject(HostObject object) { CallIfPresent<kEntry_REALLockObject>(object); }

void REALUnlockObject(HostObject object) { CallIfPresent<kEntry_REALUnlockObject>(object); }

HostObject PluginNewInstance(const char* className) {
  return CallOr<kEntry_PluginNewInstance>(HostObject{nullptr}, className);
}

void RuntimeRaiseException(HostObject exception) { CallIfPresent<kEntry_RuntimeRaiseException>(exception); }

HostClassRef pluginObjectType(const char* className) {
  return CallOr<kEntry_pluginObjectType>(HostClassRef{nullptr}, className);
}

bool RuntimeObjectIsa(HostObject object, HostClassRef classRef) {
  return AskHost<kEntry_RuntimeObjectIsa>(object, classRef);
}

HostObject getControlWindow(HostObject control) {
  return CallOr<kEntry_getControlWindow>(HostObject{nullptr}, control);
}

bool REALGetPropValueInteger(HostObject object, const char* name, int64_t* value) {
  return AskHost<kEntry_REALGetPropValueInteger>(object, name, value);
}

bool REALSetPropValueInteger(HostObject object, const char* name, int64_t value) {
  return AskHost<kEntry_REALSetPropValueInteger>(object, name, value);
}

bool REALSetPropValueBoolean(HostObject object, const char* name, uint8_t value) {
  return AskHost<kEntry_REALSetPropValueBoolean>(object, name, value);
}

bool REALSetPropValueString(HostObject object, const char* name, HostString value) {
  return AskHost<kEntry_REALSetPropValueString>(object, name, value);
}

HostFunction REALLoadObjectMethod(HostObject object, const char* declaration) {
  return CallOr<kEntry_REALLoadObjectMethod>(HostFunction{nullptr}, object, declaration);
}

uint32_t PluginRegisterBackgroundTask(BackgroundTaskCallback callback, uint32_t period, void* userData) {
  return CallOr<kEntry_PluginRegisterBackgroundTask>(kNoBackgroundTask, callback, period, userData);
}

void PluginUnregisterBackgroundTask(uint32_t taskId) { CallIfPresent<kEntry_PluginUnregisterBackgroundTask>(taskId); }

void PluginRegisterClassExtension(ClassExtensionDefinition* definition) {
  CallIfPresent<kEntry_PluginRegisterClassExtension>(definition);
}

void PluginRegisterModule(ModuleDefinition* definition) { CallIfPresent<kEntry_PluginRegisterModule>(definition); }

void PluginRegisterMethod(MethodDefinition* definition) { CallIfPresent<kEntry_PluginRegisterMethod>(definition); }

bool HostHasBackgroundTasks() { return Bind(kEntry_PluginRegisterBackgroundTask) != nullptr; }

bool HostCanUnregisterBackgroundTasks() { return Bind(kEntry_PluginUnregisterBackgroundTask) != nullptr; }

bool HostCanRegisterModules() { return Bind(kEntry_PluginRegisterModule) != nullptr; }

bool HostCanTakeObjectReferences() { return Bind(kEntry_REALLockObject) != nullptr; }

bool HostCanTakeStringReferences() { return Bind(kEntry_REALLockString) != nullptr; }
