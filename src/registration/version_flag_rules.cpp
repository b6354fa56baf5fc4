// Adapting flags words to the host's version.
#include "host/host_versions.h"
#include "host/startup_state.h"
#include "registration/registration_records.h"

namespace {

constexpr uint32_t kLegacyPatternMask = 0x708;
constexpr uint32_t kLegacyPattern = 0x308;
constexpr uint32_t kModernFlag = 0x4;
constexpr uint32_t kVersionDependentFlag = 0x40000;

}  // namespace

void ApplyVersionFlagRules(uint32_t& flags) {
  // Bit 0x400 must be clear for a match: 0x30A matches and becomes 0x6, while 0x708 stays as it
  // is.
  if (HostVersion < kFirstHostKeepingLegacyFlags && (flags & kLegacyPatternMask) == kLegacyPattern) {
    flags &= ~kLegacyPattern;
    flags |= kModernFlag;
  }
  // The bit is cleared on every host; only its replacement depends on the version.
  if (flags & kVersionDependentFlag) {
    flags &= ~kVersionDependentFlag;
    if (HostVersion >= kFirstHostWithModernFlag) flags |= kModernFlag;
  }
}

void ApplyVersionFlagRules(MethodDefinition* methods, uint64_t count) {
  if (methods == nullptr) return;
  for (uint64_t i = 0; i < count; ++i) ApplyVersionFlagRules(methods[i].flags);
}

void ApplyVersionFlagRules(PropertyDefinition* properties, uint64_t count) {
  if (properties == nullptr) return;
  for (uint64_t i = 0; i < count; ++i) ApplyVersionFlagRules(properties[i].flags);
}
