// Generated modules: on hosts that take them, each class extension becomes a
// module of global "extends" methods, and the global methods one more module.
// Every generated module carries the hidden Debugging property.
#pragma once

#include <cstdint>

#include "registration/registration_records.h"

// Builds and registers the module for one class extension. Reads only the
// class name and the first method array.
void ConvertClassExtensionToModule(const ClassExtensionDefinition& definition);

// Builds and registers the module of global methods, whose declarations
// already name their object and are shared, not rewritten.
void RegisterGlobalsModule(const MethodDefinition* table, uint64_t count);

// Completes a module's member flags, version and module flags, then hands it
// to the host.
void RegisterModule(ModuleDefinition* module);
