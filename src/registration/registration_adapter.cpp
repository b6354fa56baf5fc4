// The registration adapter. Flags and version fields are rewritten in the
// catalogue's own records, which are never changed again once registered.
#include "registration/registration_adapter.h"

#include "host/host_entry_points.h"
#include "host/host_versions.h"
#include "host/startup_state.h"
#include "registration/extension_modules.h"

namespace {

void ApplyToMethods(MethodDefinition* methods, uint64_t count) {
  if (methods == nullptr) return;
  for (uint64_t i = 0; i < count; ++i) ApplyVersionFlagRules(methods[i].flags);
}

void ApplyToProperties(PropertyDefinition* properties, uint64_t count) {
  if (properties == nullptr) return;
  for (uint64_t i = 0; i < count; ++i) ApplyVersionFlagRules(properties[i].flags);
}

}  // namespace

void RegisterClassExtension(ClassExtensionDefinition& definition) {
  ApplyVersionFlagRules(definition.classFlags);
  ApplyToMethods(definition.methods, definition.methodCount);
  ApplyToMethods(definition.secondMethods, definition.secondMethodCount);
  ApplyToProperties(definition.properties, definition.propertyCount);
  ApplyToProperties(definition.secondProperties, definition.secondPropertyCount);
  if (IsModuleHost(HostVersion)) {
    ConvertClassExtensionToModule(definition);
    return;
  }
  definition.version = PluginApiVersion;
  PluginRegisterClassExtension(&definition);
}

void RegisterGlobalMethods(MethodDefinition* table, uint64_t count) {
  count = RecordsIn(table, count);
  ApplyToMethods(table, count);
  if (IsModuleHost(HostVersion)) {
    RegisterGlobalsModule(table, count);
    return;
  }
  for (uint64_t i = 0; i < count; ++i) PluginRegisterMethod(&table[i]);
}
