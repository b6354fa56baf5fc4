// The function of a library file that holds a code offset, read from the
// file's own symbol table: the ELF symbol table of a shared object, or the
// COFF symbol table a mingw-w64 DLL keeps when it is not stripped. For
// naming the callers of a block a test finds left allocated.
#pragma once

#include <cxxabi.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace library_symbols {

template <typename T>
T Read(const std::vector<char>& bytes, uint64_t at) {
  T value{};
  if (at + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + at, sizeof(T));
  return value;
}

inline std::string Demangled(const std::string& name) {
  int status = 0;
  char* plain = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  if (status != 0 || plain == nullptr) return name;
  std::string result = plain;
  std::free(plain);
  return result;
}

struct Nearest {
  uint64_t start = 0;
  std::string name;
  void Offer(uint64_t symbolStart, uint64_t offset, const std::string& symbol) {
    if (symbolStart <= offset && (name.empty() || symbolStart > start)) {
      start = symbolStart;
      name = symbol;
    }
  }
};

// Offsets are from the image base (an RVA).
inline std::string InPortableExecutable(const std::vector<char>& bytes, uint64_t offset) {
  auto header = Read<uint32_t>(bytes, 0x3c);
  if (Read<uint32_t>(bytes, header) != 0x00004550) return {};
  uint64_t fileHeader = header + 4;
  auto sectionCount = Read<uint16_t>(bytes, fileHeader + 2);
  auto symbolTable = Read<uint32_t>(bytes, fileHeader + 8);
  auto symbolCount = Read<uint32_t>(bytes, fileHeader + 12);
  auto optionalSize = Read<uint16_t>(bytes, fileHeader + 16);
  uint64_t sections = fileHeader + 20 + optionalSize;
  uint64_t strings = symbolTable + uint64_t{symbolCount} * 18;
  if (symbolTable == 0) return {};
  Nearest nearest;
  for (uint32_t i = 0; i < symbolCount; ++i) {
    uint64_t symbol = symbolTable + uint64_t{i} * 18;
    auto value = Read<uint32_t>(bytes, symbol + 8);
    auto section = Read<int16_t>(bytes, symbol + 12);
    auto type = Read<uint16_t>(bytes, symbol + 14);
    auto auxiliary = Read<uint8_t>(bytes, symbol + 17);
    i += auxiliary;
    // Functions only (a derived type of "function"), in a real section.
    if (section <= 0 || section > sectionCount || (type & 0x30) != 0x20) continue;
    std::string name;
    if (Read<uint32_t>(bytes, symbol) == 0) {
      uint64_t at = strings + Read<uint32_t>(bytes, symbol + 4);
      if (at < bytes.size()) name = std::string(bytes.data() + at);
    } else {
      name = std::string(bytes.data() + symbol, strnlen(bytes.data() + symbol, 8));
    }
    // Only a symbol of the section that holds the offset.
    uint64_t sectionHeader = sections + uint64_t(section - 1) * 40;
    auto sectionSize = Read<uint32_t>(bytes, sectionHeader + 8);
    auto sectionStart = Read<uint32_t>(bytes, sectionHeader + 12);
    if (offset < sectionStart || offset >= uint64_t{sectionStart} + sectionSize) continue;
    nearest.Offer(uint64_t{sectionStart} + value, offset, name);
  }
  return nearest.name;
}

// Offsets are from the load address; a shared object's first segment is
// linked at 0, so they are its symbols' values.
inline std::string InElf(const std::vector<char>& bytes, uint64_t offset) {
  auto sectionHeaders = Read<uint64_t>(bytes, 0x28);
  auto headerSize = Read<uint16_t>(bytes, 0x3a);
  auto sectionCount = Read<uint16_t>(bytes, 0x3c);
  Nearest nearest;
  for (uint16_t i = 0; i < sectionCount; ++i) {
    uint64_t section = sectionHeaders + uint64_t{i} * headerSize;
    if (Read<uint32_t>(bytes, section + 4) != 2) continue;  // SHT_SYMTAB
    auto symbols = Read<uint64_t>(bytes, section + 24);
    auto size = Read<uint64_t>(bytes, section + 32);
    auto link = Read<uint32_t>(bytes, section + 40);
    auto strings = Read<uint64_t>(bytes, sectionHeaders + uint64_t{link} * headerSize + 24);
    for (uint64_t symbol = symbols; symbol + 24 <= symbols + size; symbol += 24) {
      if ((Read<uint8_t>(bytes, symbol + 4) & 0xf) != 2) continue;  // STT_FUNC
      auto value = Read<uint64_t>(bytes, symbol + 8);
      auto length = Read<uint64_t>(bytes, symbol + 16);
      if (offset >= value + std::max<uint64_t>(length, 1)) continue;
      uint64_t at = strings + Read<uint32_t>(bytes, symbol);
      if (at < bytes.size()) nearest.Offer(value, offset, std::string(bytes.data() + at));
    }
  }
  return nearest.name;
}

// The function of the file at `path` that holds `offset`, demangled; empty
// when the file has no symbols for it.
inline std::string FunctionAt(const std::string& path, uint64_t offset) {
  std::ifstream file(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::string name;
  if (bytes.size() > 4 && std::memcmp(bytes.data(),
                                      "\x7f"
                                      "ELF",
                                      4) == 0) {
    name = InElf(bytes, offset);
  } else if (bytes.size() > 0x40 && bytes[0] == 'M' && bytes[1] == 'Z') {
    name = InPortableExecutable(bytes, offset);
  }
  return name.empty() ? name : Demangled(name);
}

}  // namespace library_symbols
