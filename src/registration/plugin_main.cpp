// The library's one exported function: version negotiation, start-up state
// and the hand-over to registration.
#include "diagnostics/trace.h"
#include "host/startup_state.h"
#include "platform/build_version.h"
#include "registration/extension_catalogue.h"

#if defined(_WIN32)
#define PELLIMORE_EXPORT __declspec(dllexport)
#else
#define PELLIMORE_EXPORT __attribute__((visibility("default")))
#endif

namespace {

// The two start-up look-ups go straight to the resolver and are not kept.
double AskHostVersion(HostResolverFn resolver) {
  auto getVersion = reinterpret_cast<double (*)()>(resolver("REALGetRBVersion"));
  return getVersion ? getVersion() : 0.0;
}

void TellPluginApiVersion(HostResolverFn resolver, uint32_t version) {
  auto registerVersion = reinterpret_cast<void (*)(int32_t)>(resolver("RegisterPluginVersion"));
  if (registerVersion) registerVersion(static_cast<int32_t>(version));
}

}  // namespace

extern "C" PELLIMORE_EXPORT void REALPluginMain(HostResolverFn resolver) {
  HostResolver = resolver;
  if (resolver != nullptr) HostVersion = AskHostVersion(resolver);
  PluginApiVersion = PluginApiVersionFor(HostVersion);
  // Without a resolver there is nobody to register with.
  if (resolver == nullptr) return;
  TellPluginApiVersion(resolver, PluginApiVersion);
  InitPluginState("Pellimore");
  // The trace's first line says which build is loaded.
  PELLIMORE_TRACE("Pellimore", kBuildVersion);
  RegisterAll();
}
