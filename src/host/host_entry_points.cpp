// Lazy by-name binding of the host's entry points.
//
// The list in host_entry_points.h gives every slot, name and wrapper here;
// every wrapper goes through the same binding rule. A slot only ever goes from null to the host's address,
// so racing first calls at worst ask the resolver twice and store the same
// answer; relaxed ordering suffices because a slot publishes nothing else.
#include "host/host_entry_points.h"

#include <atomic>

#include "host/startup_state.h"

namespace {

enum EntryPointId {
#define PELLIMORE_ENTRY_ID(name, ...) kEntry_##name,
  PELLIMORE_HOST_ENTRY_POINTS(PELLIMORE_ENTRY_ID, PELLIMORE_ENTRY_ID, PELLIMORE_ENTRY_ID)
#undef PELLIMORE_ENTRY_ID
      kEntryPointCount
};

constexpr const char* kEntryPointNames[kEntryPointCount] = {
#define PELLIMORE_ENTRY_NAME(name, ...) #name,
    PELLIMORE_HOST_ENTRY_POINTS(PELLIMORE_ENTRY_NAME, PELLIMORE_ENTRY_NAME, PELLIMORE_ENTRY_NAME)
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

// The wrapper shapes state a signature once: the host's function type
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

// The wrappers, one per line of the list.
#define PELLIMORE_DEFINE_VALUE(name, Result, fallback, parameters, arguments) \
  Result name parameters { return CallOr<kEntry_##name>(static_cast<Result>(fallback), PELLIMORE_UNPACK arguments); }
#define PELLIMORE_DEFINE_ACTION(name, parameters, arguments) \
  void name parameters { CallIfPresent<kEntry_##name>(PELLIMORE_UNPACK arguments); }
#define PELLIMORE_DEFINE_ANSWER(name, parameters, arguments) \
  bool name parameters { return AskHost<kEntry_##name>(PELLIMORE_UNPACK arguments); }
#define PELLIMORE_UNPACK(...) __VA_ARGS__
PELLIMORE_HOST_ENTRY_POINTS(PELLIMORE_DEFINE_VALUE, PELLIMORE_DEFINE_ACTION, PELLIMORE_DEFINE_ANSWER)
#undef PELLIMORE_DEFINE_VALUE
#undef PELLIMORE_DEFINE_ACTION
#undef PELLIMORE_DEFINE_ANSWER
#undef PELLIMORE_UNPACK

bool HostHasBackgroundTasks() { return Bind(kEntry_PluginRegisterBackgroundTask) != nullptr; }

bool HostCanUnregisterBackgroundTasks() { return Bind(kEntry_PluginUnregisterBackgroundTask) != nullptr; }

bool HostCanRegisterModules() { return Bind(kEntry_PluginRegisterModule) != nullptr; }

bool HostCanTakeObjectReferences() { return Bind(kEntry_REALLockObject) != nullptr; }

bool HostCanTakeStringReferences() { return Bind(kEntry_REALLockString) != nullptr; }
