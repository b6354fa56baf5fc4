// The registration adapter. Flags and version fields are rewritten in the
// catalogue's own records, which are never changed again once registered.
#include "registration/registration_adapter.h"

#include "host/host_entry_points.h"
#include "host/host_versions.h"
#include "host/startup_state.h"
#include "registration/extension_modules.h"

void RegisterClassExtension(ClassExtensionDefinition& definition) {
  ApplyVersionFlagRules(definition.classFlags);
  ApplyVersionFlagRules(definition.methods, definition.methodCount);
  ApplyVersionFlagRules(definition.secondMethods, definition.secondMethodCount);
  ApplyVersionFlagRules(definition.properties, definition.propertyCount);
  ApplyVersionFlagRules(definition.secondProperties, definition.secondPropertyCount);
  if (IsModuleHost(HostVersion)) {
    ConvertClassExtensionToModule(definition);
    return;
  }
  definition.version = PluginApiVersion;
  PluginRegisterClassExtension(&definition);
}

void RegisterGlobalMethods(MethodDefinition* table, uint64_t count) {
  count = RecordsIn(table, count);
  ApplyVersionFlagRules(table, count);
  if (IsModuleHost(HostVersion)) {
    RegisterGlobalsModule(table, count);
    return;
  }
  for (uint64_t i = 0; i < count; ++i) PluginRegisterMethod(&table[i]);
}
