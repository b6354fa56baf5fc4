// The records through which the host learns what the library adds to its
// language. The host reads them as they lie in memory (64-bit, little-endian,
// 8-byte pointers and counts), so every size and named offset is pinned
// below. Fields the library does not use are zero.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host_types.h"

// One method the host program can call. 48 bytes:
//   0 function, 8 setter, 16 declaration, 24 flags, 28 zero,
//   32 and 40 host words carried over unchanged on every copy.
struct MethodDefinition {
  HostFunction function;  // receives the object first, then the parameters
  HostFunction setter;    // of an assignable entry; null in the catalogue
  const char* declaration;
  uint32_t flags;
  uint32_t reserved;
  uintptr_t carriedWord1;
  uintptr_t carriedWord2;
};

// 16 bytes: name text, value text.
struct AttributeDefinition {
  const char* name;
  const char* value;
};

// 96 bytes: 0 null, 8 name, 16 type, 24 flags, 28 zero, 32 getter,
// 40 setter, 48..79 zero, 80 attribute count, 88 attribute array.
struct PropertyDefinition {
  const void* unused;
  const char* name;
  const char* type;
  uint32_t flags;
  uint32_t reserved;
  HostFunction getter;
  HostFunction setter;
  uintptr_t zero[4];
  uint64_t attributeCount;
  AttributeDefinition* attributes;
};

// 232 bytes, one host class to which methods are added:
//   0 version, 8 class name, 56 properties, 64 count, 72 methods, 80 count,
//   160 class flags, 168 second properties, 176 count, 184 second methods,
//   192 count.
struct ClassExtensionDefinition {
  uint32_t version;
  uint32_t reserved0;
  const char* className;
  uintptr_t zero16[5];
  PropertyDefinition* properties;
  uint64_t propertyCount;
  MethodDefinition* methods;
  uint64_t methodCount;
  uintptr_t zero88[9];
  uint32_t classFlags;
  uint32_t reserved164;
  PropertyDefinition* secondProperties;
  uint64_t secondPropertyCount;
  MethodDefinition* secondMethods;
  uint64_t secondMethodCount;
  uintptr_t zero200[4];
};

// 56 bytes; only the flags word at 16 is the library's concern.
struct EnumDefinition {
  uintptr_t zero0[2];
  uint32_t flags;
  uint32_t reserved20;
  uintptr_t zero24[4];
};

// 216 bytes, a module of global members:
//   0 version, 8 name, 16 methods, 24 count, 48 properties, 56 count,
//   80 enumerations, 88 count, 192 module flags.
struct ModuleDefinition {
  uint32_t version;
  uint32_t reserved0;
  const char* name;
  MethodDefinition* methods;
  uint64_t methodCount;
  uintptr_t zero32[2];
  PropertyDefinition* properties;
  uint64_t propertyCount;
  uintptr_t zero64[2];
  EnumDefinition* enums;
  uint64_t enumCount;
  uintptr_t zero96[12];
  uint32_t flags;
  uint32_t reserved196;
  uintptr_t zero200[2];
};

static_assert(sizeof(void*) == 8, "the host's records are laid out for 64-bit pointers");

static_assert(sizeof(MethodDefinition) == 48);
static_assert(offsetof(MethodDefinition, function) == 0);
static_assert(offsetof(MethodDefinition, setter) == 8);
static_assert(offsetof(MethodDefinition, declaration) == 16);
static_assert(offsetof(MethodDefinition, flags) == 24);
static_assert(offsetof(MethodDefinition, carriedWord1) == 32);
static_assert(offsetof(MethodDefinition, carriedWord2) == 40);

static_assert(sizeof(AttributeDefinition) == 16);
static_assert(offsetof(AttributeDefinition, value) == 8);

static_assert(sizeof(PropertyDefinition) == 96);
static_assert(offsetof(PropertyDefinition, name) == 8);
static_assert(offsetof(PropertyDefinition, type) == 16);
static_assert(offsetof(PropertyDefinition, flags) == 24);
static_assert(offsetof(PropertyDefinition, getter) == 32);
static_assert(offsetof(PropertyDefinition, setter) == 40);
static_assert(offsetof(PropertyDefinition, attributeCount) == 80);
static_assert(offsetof(PropertyDefinition, attributes) == 88);

static_assert(sizeof(ClassExtensionDefinition) == 232);
static_assert(offsetof(ClassExtensionDefinition, version) == 0);
static_assert(offsetof(ClassExtensionDefinition, className) == 8);
static_assert(offsetof(ClassExtensionDefinition, properties) == 56);
static_assert(offsetof(ClassExtensionDefinition, propertyCount) == 64);
static_assert(offsetof(ClassExtensionDefinition, methods) == 72);
static_assert(offsetof(ClassExtensionDefinition, methodCount) == 80);
static_assert(offsetof(ClassExtensionDefinition, classFlags) == 160);
static_assert(offsetof(ClassExtensionDefinition, secondProperties) == 168);
static_assert(offsetof(ClassExtensionDefinition, secondPropertyCount) == 176);
static_assert(offsetof(ClassExtensionDefinition, secondMethods) == 184);
static_assert(offsetof(ClassExtensionDefinition, secondMethodCount) == 192);

static_assert(sizeof(EnumDefinition) == 56);
static_assert(offsetof(EnumDefinition, flags) == 16);

static_assert(sizeof(ModuleDefinition) == 216);
static_assert(offsetof(ModuleDefinition, version) == 0);
static_assert(offsetof(ModuleDefinition, name) == 8);
static_assert(offsetof(ModuleDefinition, methods) == 16);
static_assert(offsetof(ModuleDefinition, methodCount) == 24);
static_assert(offsetof(ModuleDefinition, properties) == 48);
static_assert(offsetof(ModuleDefinition, propertyCount) == 56);
static_assert(offsetof(ModuleDefinition, enums) == 80);
static_assert(offsetof(ModuleDefinition, enumCount) == 88);
static_assert(offsetof(ModuleDefinition, flags) == 192);

// Flag bits the library reads or rewrites.
constexpr uint32_t kMemberKindMask = 0xF0;
constexpr uint32_t kGeneratedMethodFlag = 0x10;
constexpr uint32_t kDefaultMemberFlag = 0x40;
constexpr uint32_t kDebuggingPropertyFlags = 0x26;
constexpr uint32_t kDefaultModuleFlags = 4;

// The number of records an array holds: none when its address is null,
// whatever the count beside it says.
inline uint64_t RecordsIn(const void* array, uint64_t count) { return array == nullptr ? 0 : count; }

// Rewrites one flags word for the host version at hand, by setting and
// clearing bits only; applying it twice changes nothing more.
void ApplyVersionFlagRules(uint32_t& flags);
// The same for the flags of every record of an array; none when its address
// is null.
void ApplyVersionFlagRules(MethodDefinition* methods, uint64_t count);
void ApplyVersionFlagRules(PropertyDefinition* properties, uint64_t count);
