// What the plug-in registered, decoded from its records byte by byte at the
// host's offsets, independently of how the plug-in declares them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace simhost {

struct RegisteredMethod {
  void* function = nullptr;
  void* setter = nullptr;
  std::string declaration;
  uint32_t flags = 0;
  uint64_t word32 = 0;  // the host words at offsets 32 and 40
  uint64_t word40 = 0;
};

struct RegisteredProperty {
  std::string name;
  std::string type;
  uint32_t flags = 0;
  void* getter = nullptr;
  void* setter = nullptr;
  std::vector<std::pair<std::string, std::string>> attributes;
};

enum class RegistrationKind { kClassExtension, kModule, kMethod };

struct Registration {
  RegistrationKind kind = RegistrationKind::kMethod;
  const void* record = nullptr;  // the address the plug-in handed over
  uint32_t version = 0;          // class extensions and modules
  std::string name;              // class name or module name
  uint32_t flags = 0;            // class flags or module flags
  std::vector<RegisteredMethod> methods;
  std::vector<RegisteredProperty> properties;
  uint64_t methodCount = 0;  // counts as recorded, even where the array is null
  uint64_t propertyCount = 0;
  uint64_t enumCount = 0;
  uint64_t secondMethodCount = 0;
  uint64_t secondPropertyCount = 0;
  bool nonZeroReservedBytes = false;  // a field the plug-in should leave zero was not
};

struct Registrations {
  std::vector<Registration> all;  // in the order the host received them

  const Registration* Find(RegistrationKind kind, const std::string& name) const;
  std::vector<std::string> Names() const;  // names in order; "" for single methods
};

// Decoders of the host's record layouts.
Registration DecodeClassExtension(const void* record);
Registration DecodeModule(const void* record);
Registration DecodeMethodRecord(const void* record);
RegisteredMethod DecodeMethod(const unsigned char* bytes);
RegisteredProperty DecodeProperty(const unsigned char* bytes);

}  // namespace simhost
