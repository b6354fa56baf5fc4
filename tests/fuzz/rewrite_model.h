// An independent model of the declaration rewrites, for the fuzz targets to
// compare the library against: what each rewrite gives, and when it must be
// refused because the result would not fit the 1000-byte work buffer.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace rewrite_model {

// Longest result when the text is split at a head: 999 bytes of room behind
// the head, the terminator included, in a 1000-byte buffer.
constexpr size_t kLongestSplitResult = 998;
// Longest result of a declaration with neither "(" nor a blank, which is
// formatted from the start of the buffer.
constexpr size_t kLongestWholeResult = 999;

inline std::optional<std::string> Fitting(std::string result, size_t longest) {
  if (result.size() > longest) return std::nullopt;
  return result;
}

inline std::optional<std::string> AddExtendsParameter(const std::string& declaration, const std::string& className) {
  size_t split = declaration.find_first_of("( ");
  std::string inserted = "(extends ref as " + className;
  if (split == std::string::npos) return Fitting(declaration + inserted + ")", kLongestWholeResult);
  std::string head = declaration.substr(0, split);
  std::string rest = declaration.substr(split + 1);
  if (declaration[split] == '(') {
    std::string separator = !rest.empty() && rest[0] == ')' ? "" : ", ";
    return Fitting(head + inserted + separator + rest, kLongestSplitResult);
  }
  return Fitting(head + inserted + ")" + declaration.substr(split), kLongestSplitResult);
}

inline std::optional<std::string> MakeAssignsDeclaration(const std::string& declaration) {
  size_t close = declaration.find(')');
  if (close != std::string::npos) {
    return Fitting(declaration.substr(0, close) + ", assigns value" + declaration.substr(close + 1) + ")",
                   kLongestSplitResult);
  }
  size_t split = std::min(declaration.find(' '), declaration.size());
  return Fitting(declaration.substr(0, split) + "(assigns value" + declaration.substr(split) + ")",
                 kLongestSplitResult);
}

// Non-overlapping occurrences of `needle` in `text`.
inline size_t Occurrences(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
  return count;
}

}  // namespace rewrite_model
