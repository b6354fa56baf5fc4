// Building generated modules. Every record handed to the host lives for the
// rest of the process; a module that cannot be built completely is not
// registered at all, and the other modules go on.
#include "registration/extension_modules.h"

#include <cstdio>

#include "diagnostics/trace.h"
#include "host/host_entry_points.h"
#include "host/startup_state.h"
#include "platform/platform.h"
#include "registration/declaration_rewrites.h"

namespace {

constexpr size_t kModuleNameBufferSize = 100;

AttributeDefinition g_hiddenAttribute = {"Hidden", ""};

// One record shared by every module, so all of them show the same switch.
PropertyDefinition g_debuggingProperty = {
    nullptr,
    "Debugging",
    "Boolean",
    kDebuggingPropertyFlags,
    0,
    reinterpret_cast<HostFunction>(&DebuggingGetter),
    reinterpret_cast<HostFunction>(&DebuggingSetter),
    {},
    1,
    &g_hiddenAttribute,
};

// Registration warnings and errors are written whatever the trace switch says.
void Warn(const char* message) { DebugLog(message); }

// A heap copy of the formatted module name, or null when it would not fit its
// 100-byte buffer or cannot be copied.
char* ModuleName(const char* first, const char* second, const char* third) {
  char buffer[kModuleNameBufferSize] = {};
  int written = std::snprintf(buffer, sizeof buffer, "%s%s%s", first, second, third);
  if (written < 0 || static_cast<size_t>(written) >= sizeof buffer) return nullptr;
  return CopyText(buffer);
}

ModuleDefinition* NewModule() {
  auto* module = static_cast<ModuleDefinition*>(NewZeroed(sizeof(ModuleDefinition)));
  if (module == nullptr) Warn("Warning: Failed to allocate memory for module definition.");
  return module;
}

MethodDefinition* NewMethods(uint64_t count) {
  auto* methods = static_cast<MethodDefinition*>(NewZeroed(static_cast<int64_t>(count * sizeof(MethodDefinition))));
  if (methods == nullptr) Warn("Warning: Failed to allocate memory for method definitions.");
  return methods;
}

void FillAndRegister(ModuleDefinition* module, char* name, MethodDefinition* methods, uint64_t count) {
  module->version = PluginApiVersion;
  module->name = name;
  module->methods = methods;
  module->methodCount = count;
  module->properties = &g_debuggingProperty;
  module->propertyCount = 1;
  module->flags = kDefaultModuleFlags;
  RegisterModule(module);
}

MethodDefinition Generated(HostFunction function, const char* declaration, const MethodDefinition& source) {
  MethodDefinition method = {};
  method.function = function;
  method.declaration = declaration;
  method.flags = source.flags | kGeneratedMethodFlag;
  method.carriedWord1 = source.carriedWord1;
  method.carriedWord2 = source.carriedWord2;
  return method;
}

// Gives back what a module that cannot be completed had taken.
void DiscardModule(ModuleDefinition* module, char* name, MethodDefinition* methods, uint64_t filled) {
  for (uint64_t i = 0; i < filled; ++i) FreeBlock(const_cast<char*>(methods[i].declaration));
  FreeZeroed(methods);
  FreeBlock(name);
  FreeZeroed(module);
}

// Sets 0x40 on every record whose member-kind bits are all clear; the flags
// word lies at `flagsOffset` in each `stride`-byte record.
void DefaultMemberFlags(void* records, uint64_t count, size_t stride, size_t flagsOffset, const char* nilError) {
  if (count == 0) return;
  if (records == nullptr) {
    Warn(nilError);
    return;
  }
  auto* bytes = static_cast<unsigned char*>(records);
  for (uint64_t i = 0; i < count; ++i) {
    auto* flags = reinterpret_cast<uint32_t*>(bytes + i * stride + flagsOffset);
    if ((*flags & kMemberKindMask) == 0) *flags |= kDefaultMemberFlag;
  }
}

}  // namespace

void ConvertClassExtensionToModule(const ClassExtensionDefinition& definition) {
  if (definition.methodCount == 0) return;
  // Blocks built for a host that cannot take them would be lost for good.
  if (!HostCanRegisterModules()) return;
  char* name = ModuleName(definition.className, PluginName, "ExtensionKZR");
  if (name == nullptr) return;
  ModuleDefinition* module = NewModule();
  if (module == nullptr) {
    FreeBlock(name);
    return;
  }

  // A null method array behind a non-zero count holds no methods, like an
  // array of records with nothing to call.
  const uint64_t records = RecordsIn(definition.methods, definition.methodCount);
  uint64_t count = 0;
  for (uint64_t i = 0; i < records; ++i) {
    if (definition.methods[i].function != nullptr) ++count;
    if (definition.methods[i].setter != nullptr) ++count;
  }
  MethodDefinition* methods = NewMethods(count);
  if (methods == nullptr) {
    FreeBlock(name);
    FreeZeroed(module);
    return;
  }

  uint64_t filled = 0;
  for (uint64_t i = 0; i < records; ++i) {
    const MethodDefinition& source = definition.methods[i];
    // A record with nothing to call gives no record, so its declaration is
    // neither read nor rewritten: it may be anything, null included.
    if (source.function == nullptr && source.setter == nullptr) continue;
    char* extended = AddExtendsParameter(source.declaration, definition.className);
    if (extended == nullptr) {
      DiscardModule(module, name, methods, filled);
      return;
    }
    // The setter comes first, under its "assigns value" form.
    if (source.setter != nullptr) {
      char* assigns = MakeAssignsDeclaration(extended);
      if (assigns == nullptr) {
        FreeBlock(extended);
        DiscardModule(module, name, methods, filled);
        return;
      }
      methods[filled++] = Generated(source.setter, assigns, source);
    }
    if (source.function != nullptr) {
      methods[filled++] = Generated(source.function, extended, source);
    } else {
      FreeBlock(extended);
    }
  }
  FillAndRegister(module, name, methods, count);
}

void RegisterGlobalsModule(const MethodDefinition* table, uint64_t count) {
  if (!HostCanRegisterModules()) return;
  count = RecordsIn(table, count);
  char* name = ModuleName(PluginName, "GlobalsKZR", "");
  if (name == nullptr) return;
  ModuleDefinition* module = NewModule();
  if (module == nullptr) {
    FreeBlock(name);
    return;
  }
  MethodDefinition* methods = NewMethods(count);
  if (methods == nullptr) {
    FreeBlock(name);
    FreeZeroed(module);
    return;
  }
  for (uint64_t i = 0; i < count; ++i) {
    methods[i] = table[i];
    methods[i].flags |= kGeneratedMethodFlag;
  }
  FillAndRegister(module, name, methods, count);
}

void RegisterModule(ModuleDefinition* module) {
  DefaultMemberFlags(module->methods, module->methodCount, sizeof(MethodDefinition), offsetof(MethodDefinition, flags),
                     "Error: method array is nil while count is not zero!");
  DefaultMemberFlags(module->properties, module->propertyCount, sizeof(PropertyDefinition),
                     offsetof(PropertyDefinition, flags), "Error: property array is nil while count is not zero!");
  DefaultMemberFlags(module->enums, module->enumCount, sizeof(EnumDefinition), offsetof(EnumDefinition, flags),
                     "Error: enum array is nil while count is not zero!");

  ApplyVersionFlagRules(module->methods, module->methodCount);
  ApplyVersionFlagRules(module->properties, module->propertyCount);
  if (module->flags == 0) module->flags = kDefaultModuleFlags;
  module->version = PluginApiVersion;
  PluginRegisterModule(module);
}
