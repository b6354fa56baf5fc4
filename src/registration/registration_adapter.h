// Choosing the registration path for the host at hand: generated modules on
// the hosts IsModuleHost names (host/host_versions.h), class extensions and
// single global methods on every other.
#pragma once

#include <cstdint>

#include "registration/registration_records.h"

void RegisterClassExtension(ClassExtensionDefinition& definition);
void RegisterGlobalMethods(MethodDefinition* table, uint64_t count);
