// Decoding registration records as the host reads them: little-endian, 8-byte
// pointers and counts, at fixed offsets.
#include "simhost/registrations.h"

#include <cstring>

namespace simhost {
namespace {

// Sizes in bytes. The first three are strides: DecodeArray and the attribute loop step by them, so
// a wrong one misreads every element after the first. The last two bound the scan for stray
// non-zero bytes.
constexpr size_t kMethodSize = 48;
constexpr size_t kPropertySize = 96;
constexpr size_t kAttributeSize = 16;
constexpr size_t kClassExtensionSize = 232;
constexpr size_t kModuleSize = 216;

// Copying through memcpy keeps the read valid for a record at any alignment. The bytes are taken
// in the machine's own order, so the result is right only on a little-endian machine.
uint32_t U32(const unsigned char* bytes, size_t offset) {
  uint32_t value;
  std::memcpy(&value, bytes + offset, sizeof value);
  return value;
}

uint64_t U64(const unsigned char* bytes, size_t offset) {
  uint64_t value;
  std::memcpy(&value, bytes + offset, sizeof value);
  return value;
}

void* Pointer(const unsigned char* bytes, size_t offset) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(U64(bytes, offset)));
}

// A null pointer and an empty text both come out as an empty string, so later code cannot tell
// them apart. A non-null pointer must lead to a zero-terminated text, which is copied.
std::string Text(const unsigned char* bytes, size_t offset) {
  auto* text = static_cast<const char*>(Pointer(bytes, offset));
  return text ? std::string(text) : std::string();
}

// True when any byte of the record outside the named fields is non-zero.
bool AnyNonZeroOutside(const unsigned char* bytes, size_t size, const std::vector<std::pair<size_t, size_t>>& fields) {
  // One mark per byte of the record. A field's offset plus its width must not pass the size, as
  // the marking loop does not check: in a module the last field, {192, 4}, marks bytes 192 to 195
  // of 216.
  std::vector<bool> named(size, false);
  for (auto [offset, width] : fields) {
    for (size_t i = offset; i < offset + width; ++i) named[i] = true;
  }
  for (size_t i = 0; i < size; ++i) {
    if (!named[i] && bytes[i] != 0) return true;
  }
  return false;
}

// The records of an array whose address and count lie at the given offsets.
template <typename Record>
std::vector<Record> DecodeArray(const unsigned char* bytes, size_t arrayOffset, size_t countOffset, size_t stride,
                                Record (*decode)(const unsigned char*)) {
  std::vector<Record> records;
  auto* array = static_cast<const unsigned char*>(Pointer(bytes, arrayOffset));
  uint64_t count = U64(bytes, countOffset);
  // A null array yields no records whatever its count says. Otherwise the count is taken at its
  // word, with element i read at i * stride: the third method of an array starts at byte 96.
  if (array == nullptr) return records;
  for (uint64_t i = 0; i < count; ++i) records.push_back(decode(array + i * stride));
  return records;
}

std::vector<RegisteredMethod> Methods(const unsigned char* bytes, size_t arrayOffset, size_t countOffset) {
  return DecodeArray(bytes, arrayOffset, countOffset, kMethodSize, DecodeMethod);
}

std::vector<RegisteredProperty> Properties(const unsigned char* bytes, size_t arrayOffset, size_t countOffset) {
  return DecodeArray(bytes, arrayOffset, countOffset, kPropertySize, DecodeProperty);
}

}  // namespace

// Bytes 28 to 31, between the flags and the word at 32, are not read here. DecodeMethodRecord
// looks at them itself.
RegisteredMethod DecodeMethod(const unsigned char* bytes) {
  RegisteredMethod method;
  method.function = Pointer(bytes, 0);
  method.setter = Pointer(bytes, 8);
  method.declaration = Text(bytes, 16);
  method.flags = U32(bytes, 24);
  method.word32 = U64(bytes, 32);
  method.word40 = U64(bytes, 40);
  return method;
}

RegisteredProperty DecodeProperty(const unsigned char* bytes) {
  RegisteredProperty property;
  property.name = Text(bytes, 8);
  property.type = Text(bytes, 16);
  property.flags = U32(bytes, 24);
  property.getter = Pointer(bytes, 32);
  property.setter = Pointer(bytes, 40);
  // Here the count (80) comes before the address (88), the reverse of the method and property
  // arrays. Each attribute is two text pointers, so the third pair starts at byte 32 of the array.
  auto* attributes = static_cast<const unsigned char*>(Pointer(bytes, 88));
  uint64_t count = U64(bytes, 80);
  for (uint64_t i = 0; attributes != nullptr && i < count; ++i) {
    property.attributes.emplace_back(Text(attributes + i * kAttributeSize, 0),
                                     Text(attributes + i * kAttributeSize, 8));
  }
  return property;
}

Registration DecodeClassExtension(const void* record) {
  auto* bytes = static_cast<const unsigned char*>(record);
  Registration r;
  r.kind = RegistrationKind::kClassExtension;
  r.record = record;
  r.version = U32(bytes, 0);
  r.name = Text(bytes, 8);
  r.properties = Properties(bytes, 56, 64);
  r.propertyCount = U64(bytes, 64);
  r.methods = Methods(bytes, 72, 80);
  r.methodCount = U64(bytes, 80);
  r.flags = U32(bytes, 160);
  r.secondPropertyCount = U64(bytes, 176);
  r.secondMethodCount = U64(bytes, 192);
  // The fields at 168 and 184 are exempt although nothing above decodes them, so a value there
  // does not set the flag. The four bytes after the version and after the flags are not exempt: a
  // non-zero byte at 4 or 164 sets it.
  r.nonZeroReservedBytes = AnyNonZeroOutside(
      bytes, kClassExtensionSize,
      {{0, 4}, {8, 8}, {56, 8}, {64, 8}, {72, 8}, {80, 8}, {160, 4}, {168, 8}, {176, 8}, {184, 8}, {192, 8}});
  return r;
}

Registration DecodeModule(const void* record) {
  auto* bytes = static_cast<const unsigned char*>(record);
  Registration r;
  r.kind = RegistrationKind::kModule;
  r.record = record;
  r.version = U32(bytes, 0);
  r.name = Text(bytes, 8);
  // A module puts methods ahead of properties and uses other offsets than a class extension, so
  // the two decoders cannot share their numbers.
  r.methods = Methods(bytes, 16, 24);
  r.methodCount = U64(bytes, 24);
  r.properties = Properties(bytes, 48, 56);
  r.propertyCount = U64(bytes, 56);
  r.enumCount = U64(bytes, 88);
  r.flags = U32(bytes, 192);
  r.nonZeroReservedBytes = AnyNonZeroOutside(
      bytes, kModuleSize, {{0, 4}, {8, 8}, {16, 8}, {24, 8}, {48, 8}, {56, 8}, {80, 8}, {88, 8}, {192, 4}});
  return r;
}

Registration DecodeMethodRecord(const void* record) {
  auto* bytes = static_cast<const unsigned char*>(record);
  Registration r;
  r.kind = RegistrationKind::kMethod;
  r.record = record;
  r.methods.push_back(DecodeMethod(bytes));
  r.methodCount = 1;
  // Only the gap at bytes 28 to 31 is checked, since the words at 32 and 40 are kept as values in
  // the method. The registration's own name, version and flags keep their defaults.
  r.nonZeroReservedBytes = U32(bytes, 28) != 0;
  return r;
}

// Names match exactly, including case, and the earliest registration wins among duplicates. The
// pointer leads into the vector, so a later registration that makes the vector grow leaves it
// dangling.
const Registration* Registrations::Find(RegistrationKind kind, const std::string& name) const {
  for (const Registration& r : all) {
    if (r.kind == kind && r.name == name) return &r;
  }
  return nullptr;
}

std::vector<std::string> Registrations::Names() const {
  std::vector<std::string> names;
  for (const Registration& r : all) names.push_back(r.name);
  return names;
}

}  // namespace simhost
