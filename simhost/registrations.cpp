// Decoding registration records as the host reads them: little-endian, 8-byte
// pointers and counts, at fixed offsets.
#include "simhost/registrations.h"

#include <cstring>

namespace simhost {
namespace {

// Sizes in bytes of the records in the plug-in's memory. The first three are the strides of
// arrays, so the method at index 2 starts at byte 96; the last two bound the search for non-zero
// reserved bytes.
constexpr size_t kMethodSize = 48;
constexpr size_t kPropertySize = 96;
constexpr size_t kAttributeSize = 16;
constexpr size_t kClassExtensionSize = 232;
constexpr size_t kModuleSize = 216;

// Copying the bytes avoids any demand on the record's alignment. The value takes the machine's own
// byte order.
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

// A null pointer reads as an empty string, so the two cannot be told apart afterwards. Any other
// pointer must lead to zero-terminated text, which is copied.
std::string Text(const unsigned char* bytes, size_t offset) {
  auto* text = static_cast<const char*>(Pointer(bytes, offset));
  return text ? std::string(text) : std::string();
}

// A record read field by field. Each field read is noted, so that the
// bytes outside every field, which the plug-in should leave zero, are
// told from the record itself.
class Fields {
 public:
  // Borrows the record, which must be readable for the full size and outlive this object.
  Fields(const void* record, size_t size) : bytes_(static_cast<const unsigned char*>(record)), named_(size, false) {}

  // The readers share their names with the free functions, hence the simhost:: in front. Named
  // marks the bytes and hands the offset back for the read.
  uint32_t U32(size_t offset) { return simhost::U32(bytes_, Named(offset, 4)); }
  uint64_t U64(size_t offset) { return simhost::U64(bytes_, Named(offset, 8)); }
  void* Pointer(size_t offset) { return simhost::Pointer(bytes_, Named(offset, 8)); }
  std::string Text(size_t offset) { return simhost::Text(bytes_, Named(offset, 8)); }
  // A pointer the plug-in may fill, of which nothing is kept.
  void Unread(size_t offset) { Named(offset, 8); }

  // True when any byte outside the fields is non-zero.
  bool AnyNonZeroOutside() const {
    // Meaningful only after every field has been read or passed to Unread. In a class extension,
    // version takes bytes 0 to 3 and the name pointer 8 to 15, so a non-zero byte 5 is reported.
    for (size_t i = 0; i < named_.size(); ++i) {
      if (!named_[i] && bytes_[i] != 0) return true;
    }
    return false;
  }

 private:
  // The whole field must lie within the size given to the constructor, as the index is not
  // checked. Marking a field twice does no harm.
  size_t Named(size_t offset, size_t width) {
    for (size_t i = offset; i < offset + width; ++i) named_[i] = true;
    return offset;
  }

  const unsigned char* bytes_;
  std::vector<bool> named_;
};

// The records of an array whose address and count lie at the given offsets.
template <typename Record>
std::vector<Record> DecodeArray(Fields& fields, size_t arrayOffset, size_t countOffset, size_t stride,
                                Record (*decode)(const unsigned char*)) {
  std::vector<Record> records;
  auto* array = static_cast<const unsigned char*>(fields.Pointer(arrayOffset));
  // Read before the null check so that the count is marked as a field even when there is no array;
  // otherwise a count beside a null pointer would pass for a non-zero reserved byte.
  uint64_t count = fields.U64(countOffset);
  if (array == nullptr) return records;
  // Steps by the stride of the raw record, not by the size of Record, which is the decoded form.
  for (uint64_t i = 0; i < count; ++i) records.push_back(decode(array + i * stride));
  return records;
}

std::vector<RegisteredMethod> Methods(Fields& fields, size_t arrayOffset, size_t countOffset) {
  return DecodeArray(fields, arrayOffset, countOffset, kMethodSize, DecodeMethod);
}

std::vector<RegisteredProperty> Properties(Fields& fields, size_t arrayOffset, size_t countOffset) {
  return DecodeArray(fields, arrayOffset, countOffset, kPropertySize, DecodeProperty);
}

}  // namespace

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
  auto* attributes = static_cast<const unsigned char*>(Pointer(bytes, 88));
  // Here the count comes before the pointer, the reverse of the arrays in class and module
  // records.
  uint64_t count = U64(bytes, 80);
  // The null test sits in the loop condition, so a count without an array yields no attributes.
  // Each attribute is two text pointers: the one at index 1 is read from bytes 16 and 24.
  for (uint64_t i = 0; attributes != nullptr && i < count; ++i) {
    property.attributes.emplace_back(Text(attributes + i * kAttributeSize, 0),
                                     Text(attributes + i * kAttributeSize, 8));
  }
  return property;
}

Registration DecodeClassExtension(const void* record) {
  Fields fields(record, kClassExtensionSize);
  Registration r;
  r.kind = RegistrationKind::kClassExtension;
  r.record = record;
  r.version = fields.U32(0);
  r.name = fields.Text(8);
  r.properties = Properties(fields, 56, 64);
  // The count is kept as the record states it, apart from the decoded list: a null array with a
  // count of 3 gives no properties but a propertyCount of 3.
  r.propertyCount = fields.U64(64);
  r.methods = Methods(fields, 72, 80);
  r.methodCount = fields.U64(80);
  r.flags = fields.U32(160);
  // Of the second property and method arrays only the counts are kept.
  fields.Unread(168);
  r.secondPropertyCount = fields.U64(176);
  fields.Unread(184);
  r.secondMethodCount = fields.U64(192);
  // Has to follow all the reads above, or fields not yet marked would count as reserved.
  r.nonZeroReservedBytes = fields.AnyNonZeroOutside();
  return r;
}

// Follows the same steps as DecodeClassExtension with other offsets; here the methods come before
// the properties.
Registration DecodeModule(const void* record) {
  Fields fields(record, kModuleSize);
  Registration r;
  r.kind = RegistrationKind::kModule;
  r.record = record;
  r.version = fields.U32(0);
  r.name = fields.Text(8);
  r.methods = Methods(fields, 16, 24);
  r.methodCount = fields.U64(24);
  r.properties = Properties(fields, 48, 56);
  r.propertyCount = fields.U64(56);
  // Of the enumerations only the count is kept.
  fields.Unread(80);
  r.enumCount = fields.U64(88);
  r.flags = fields.U32(192);
  r.nonZeroReservedBytes = fields.AnyNonZeroOutside();
  return r;
}

// The record is itself one method, with no name or version of its own to read; the method's name
// is found only in its declaration.
Registration DecodeMethodRecord(const void* record) {
  auto* bytes = static_cast<const unsigned char*>(record);
  Registration r;
  r.kind = RegistrationKind::kMethod;
  r.record = record;
  r.methods.push_back(DecodeMethod(bytes));
  r.methodCount = 1;
  // Bytes 28 to 31, between the four-byte flags and the word at 32, are the one gap in a method
  // record, so no Fields is needed.
  r.nonZeroReservedBytes = U32(bytes, 28) != 0;
  return r;
}

// The first match wins if a name is registered twice. The pointer leads into all, so it must not
// be kept past a change to that list.
const Registration* Registrations::Find(RegistrationKind kind, const std::string& name) const {
  for (const Registration& r : all) {
    if (r.kind == kind && r.name == name) return &r;
  }
  return nullptr;
}

// One entry per registration in their order, repeats and empty names included.
std::vector<std::string> Registrations::Names() const {
  std::vector<std::string> names;
  for (const Registration& r : all) names.push_back(r.name);
  return names;
}

}  // namespace simhost
