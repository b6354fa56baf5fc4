// The heap blocks a generated module hands to the host, read from its record
// at the host's offsets: the module record, its name, its method array and
// every method's declaration.
#pragma once

#include <cstdint>
#include <cstring>
#include <set>

#include "simhost/registrations.h"

inline const void* PointerInRecord(const void* record, size_t offset) {
  const void* pointer;
  std::memcpy(&pointer, static_cast<const unsigned char*>(record) + offset, sizeof pointer);
  return pointer;
}

inline uint64_t CountInRecord(const void* record, size_t offset) {
  uint64_t count;
  std::memcpy(&count, static_cast<const unsigned char*>(record) + offset, sizeof count);
  return count;
}

inline const void* ModuleName(const simhost::Registration& module) { return PointerInRecord(module.record, 8); }
inline const void* ModuleMethods(const simhost::Registration& module) { return PointerInRecord(module.record, 16); }

inline std::set<const void*> AddressesOfModule(const simhost::Registration& module) {
  std::set<const void*> addresses = {module.record, ModuleName(module)};
  const void* methods = ModuleMethods(module);
  addresses.insert(methods);
  for (uint64_t i = 0; i < CountInRecord(module.record, 24); ++i) {
    addresses.insert(PointerInRecord(static_cast<const unsigned char*>(methods) + i * 48, 16));
  }
  return addresses;
}

inline std::set<const void*> AddressesOfModules(const simhost::Registrations& registrations) {
  std::set<const void*> addresses;
  for (const simhost::Registration& registration : registrations.all) {
    if (registration.kind != simhost::RegistrationKind::kModule) continue;
    std::set<const void*> module = AddressesOfModule(registration);
    addresses.insert(module.begin(), module.end());
  }
  return addresses;
}
