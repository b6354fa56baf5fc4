// What the plug-in registers, seen from the sweeps: the heap blocks a
// generated module hands to the host, read from its record at the host's
// offsets (the module record, its name, its method array and every method's
// declaration), and which registration makes a method reachable.
#pragma once

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "simhost/registrations.h"
#include "support/operation_rows.h"

// The module a module host receives for a registration group.
inline std::string ModuleNameOf(const std::string& group) {
  return group == kGlobals ? "PellimoreGlobalsKZR" : group + "PellimoreExtensionKZR";
}

// What a class-extension host of `version` receives, by name and in order:
// a class extension for each class, and a method of no name for each global
// method.
inline std::vector<std::string> ClassExtensionHostNames(double version) {
  std::vector<std::string> names;
  for (const std::string& group : RegistrationGroups(version)) {
    if (group != kGlobals) {
      names.push_back(group);
      continue;
    }
    for (const OperationRow::Registration& method : RegisteredMethods()) {
      if (method.on == nullptr && (!method.lastVersionWithout || version > *method.lastVersionWithout)) {
        names.emplace_back();
      }
    }
  }
  return names;
}

// The group of a registration (a class extension, a module or a single
// global method), by its name.
inline std::string GroupOfRegistration(const std::string& name) {
  if (name.empty() || name == "PellimoreGlobalsKZR") return kGlobals;
  const std::string suffix = "PellimoreExtensionKZR";
  if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
    return name.substr(0, name.size() - suffix.size());
  }
  return name;
}

// The registration blocks of a module host of `version`: one module per
// class extension it registers and one for the globals, each with its
// record, name and method array, and the rewritten declaration of every
// class-extension method it registers; the globals module shares the
// catalogue's declarations.
inline int64_t ModuleHostRegistrationBlocks(double version) {
  std::set<std::string> extensions;
  int64_t rewritten = 0;
  for (const OperationRow::Registration& method : RegisteredMethods()) {
    if (method.on == nullptr) continue;
    if (method.lastVersionWithout && version <= *method.lastVersionWithout) continue;
    extensions.insert(method.on);
    ++rewritten;
  }
  return (static_cast<int64_t>(extensions.size()) + 1) * 3 + rewritten;
}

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
