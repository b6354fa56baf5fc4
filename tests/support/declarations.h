// A method declaration as the tests read one, the host's and the
// plug-in's alike: "Name(a As Integer, extends ref as Window, b as boolean =
// true) As Result". The one reader of declarations the tests share.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

struct DeclaredParameter {
  std::string name;
  std::string type;  // in lower case
  std::string typeAsWritten;
  bool extends = false;
  bool hasDefault = false;
};

struct Declaration {
  std::string name;
  std::vector<DeclaredParameter> parameters;
  std::string result;  // in lower case; empty for none
};

namespace declarations {

inline std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

inline std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The position of " as " in `text`, in any letter case; npos if none.
inline size_t FindAs(const std::string& text) { return Lower(text).find(" as "); }

}  // namespace declarations

// Reads a declaration; a parameter without a type keeps an empty one.
inline Declaration ParseDeclaration(const std::string& text) {
  using declarations::FindAs;
  using declarations::Lower;
  using declarations::Trimmed;
  Declaration declaration;
  const size_t open = text.find('(');
  const size_t close = text.find(')', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || close == std::string::npos) {
    declaration.name = Trimmed(text);
    return declaration;
  }
  declaration.name = Trimmed(text.substr(0, open));
  const std::string after = " " + Trimmed(text.substr(close + 1));
  if (size_t as = FindAs(after); as != std::string::npos) declaration.result = Lower(Trimmed(after.substr(as + 4)));
  const std::string list = text.substr(open + 1, close - open - 1);
  size_t start = 0;
  while (start <= list.size() && !Trimmed(list).empty()) {
    const size_t end = std::min(list.find(',', start), list.size());
    std::string one = " " + Trimmed(list.substr(start, end - start));
    DeclaredParameter parameter;
    if (size_t equals = one.find('='); equals != std::string::npos) {
      parameter.hasDefault = true;
      one = one.substr(0, equals);
    }
    if (Lower(one).rfind(" extends ", 0) == 0) {
      parameter.extends = true;
      one = one.substr(8);
    }
    const size_t as = FindAs(one);
    parameter.name = Trimmed(one.substr(0, as));
    if (as != std::string::npos) parameter.typeAsWritten = Trimmed(one.substr(as + 4));
    parameter.type = Lower(parameter.typeAsWritten);
    declaration.parameters.push_back(parameter);
    start = end + 1;
  }
  return declaration;
}

// The parameters a caller passes: all but an "extends" one.
inline std::vector<DeclaredParameter> PassedParameters(const Declaration& declaration) {
  std::vector<DeclaredParameter> passed;
  for (const DeclaredParameter& parameter : declaration.parameters) {
    if (!parameter.extends) passed.push_back(parameter);
  }
  return passed;
}

// Whether the parameters begin with a rectangle: X, Y, Width, Height.
inline bool TakesRectangle(const Declaration& declaration) {
  const std::vector<DeclaredParameter> passed = PassedParameters(declaration);
  const char* names[] = {"x", "y", "width", "height"};
  if (passed.size() < 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    if (declarations::Lower(passed[i].name) != names[i]) return false;
  }
  return true;
}
