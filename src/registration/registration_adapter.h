// Choosing the registration path for the host at hand: class extensions and
// single global methods on older hosts and from 3000.0 on; generated modules
// from 2013.0 up to 3000.0.
#pragma once

#include <cstdint>

#include "registration/registration_records.h"

// Whether the host at hand takes generated modules instead of class
// extensions.
bool InModuleRange();

void RegisterClassExtension(ClassExtensionDefinition& definition);
void RegisterGlobalMethods(MethodDefinition* table, uint64_t count);
