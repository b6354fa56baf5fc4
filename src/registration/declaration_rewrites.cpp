// The declaration rewrites. Each works in a zero-filled 1000-byte buffer:
// the text before the point of insertion is copied in first, and the rest is
// formatted behind it with room for 999 bytes less the head, terminator
// included. A declaration with neither a parameter list nor a blank is
// formatted whole, with the full buffer as its room.
#include "registration/declaration_rewrites.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace {

constexpr size_t kWorkBufferSize = 1000;

// Formats behind a head of `headLength` bytes of `source`; null when the
// head or the whole result would not fit.
#if defined(__GNUC__)
__attribute__((format(printf, 3, 4)))
#endif
char* FormatBehindHead(const char* source, size_t headLength, const char* format, ...) {
  char buffer[kWorkBufferSize] = {};
  if (headLength >= kWorkBufferSize - 1) return nullptr;
  std::memcpy(buffer, source, headLength);
  size_t room = kWorkBufferSize - 1 - headLength;
  va_list arguments;
  va_start(arguments, format);
  int written = std::vsnprintf(buffer + headLength, room, format, arguments);
  va_end(arguments);
  if (written < 0 || static_cast<size_t>(written) >= room) return nullptr;
  return CopyText(buffer);
}

}  // namespace

char* CopyText(const char* text) {
  size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(NewBlock(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

char* AddExtendsParameter(const char* declaration, const char* className) {
  size_t split = std::strcspn(declaration, "( ");
  const char* rest = declaration + split;
  if (*rest == '(') {
    const char* parameters = rest + 1;
    // An empty list takes the new parameter alone, with no dangling ", ".
    const char* separator = *parameters == ')' ? "" : ", ";
    return FormatBehindHead(declaration, split, "(extends ref as %s%s%s", className, separator, parameters);
  }
  if (*rest == ' ') {
    return FormatBehindHead(declaration, split, "(extends ref as %s)%s", className, rest);
  }
  // Neither "(" nor a blank: the whole buffer is the room.
  char buffer[kWorkBufferSize] = {};
  int written = std::snprintf(buffer, sizeof buffer, "%s(extends ref as %s)", declaration, className);
  if (written < 0 || static_cast<size_t>(written) >= sizeof buffer) return nullptr;
  return CopyText(buffer);
}

char* MakeAssignsDeclaration(const char* declaration) {
  const char* close = std::strchr(declaration, ')');
  if (close != nullptr) {
    return FormatBehindHead(declaration, static_cast<size_t>(close - declaration), ", assigns value%s)", close + 1);
  }
  // Only a declaration whose "(" is never closed gets here.
  size_t split = std::strcspn(declaration, " ");
  return FormatBehindHead(declaration, split, "(assigns value%s)", declaration + split);
}
