// The start-up state and how it is derived.
#include "host/startup_state.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "host/host_versions.h"
#include "platform/platform.h"

HostResolverFn HostResolver = nullptr;
double HostVersion = 0.0;
uint32_t PluginApiVersion = kOldestPluginApiVersion;
const char* PluginName = nullptr;
uint32_t MainThreadId = 0;
std::atomic<bool> DebugEnabled{false};

uint32_t PluginApiVersionFor(double hostVersion) {
  for (const PluginApiVersionStep& step : kPluginApiVersionSteps) {
    if (hostVersion >= step.firstHost) return step.apiVersion;
  }
  return kOldestPluginApiVersion;
}

static bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

bool IsTraceSwitchValue(const char* value) {
  if (value == nullptr) return false;
  // The whole value counts: nothing is trimmed.
  return EqualsIgnoringCase(value, "1") || EqualsIgnoringCase(value, "true") || EqualsIgnoringCase(value, "yes");
}

// A child forked from the main thread goes on with the host's event loop on
// its only thread, so that thread stays the main thread under its new id.
static void KeepForkedMainThread(uint32_t idInParent, uint32_t idInChild) {
  if (idInParent == MainThreadId) MainThreadId = idInChild;
}

void InitPluginState(const char* name) {
  PluginName = name;
  // The switch is only ever turned on here; an unset or other value leaves it.
  if (IsTraceSwitchValue(EnvironmentValue("KZRDEBUG"))) {
    DebugEnabled.store(true, std::memory_order_relaxed);
  }
  MainThreadId = CurrentThreadId();
  SetForkedThreadHandler(KeepForkedMainThread);
}

bool OnMainThread() { return CurrentThreadId() == MainThreadId; }
