// Calling a registered method the way a host program does: by the target's
// class, the method name and the argument types.
//
// A method can reach the host on three paths: a class extension (plain
// declaration, the object implied), a generated module or a single global
// method (the object named by an "extends ref as Class" parameter). Either
// way the implementation receives the object first, then the parameters. A
// global method without an "extends" parameter names no object: it receives
// the parameters alone, and may answer an Integer.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <utility>

#include "simhost/state.h"

namespace simhost {
namespace {

struct Parameter {
  bool extends = false;
  std::string type;  // lower case
  std::optional<std::string> defaultValue;
};

struct Signature {
  std::string name;
  std::vector<Parameter> parameters;
  std::string result;  // lower case; empty for none
};

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

std::string Trim(std::string_view text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

Parameter ParseParameter(std::string_view text) {
  Parameter parameter;
  std::string lower = Lower(Trim(text));
  if (lower.rfind("extends ", 0) == 0) {
    parameter.extends = true;
    lower = lower.substr(8);
  }
  size_t equals = lower.find('=');
  if (equals != std::string::npos) {
    parameter.defaultValue = Trim(std::string_view(lower).substr(equals + 1));
    lower = Trim(std::string_view(lower).substr(0, equals));
  }
  size_t as = lower.find(" as ");
  parameter.type = as == std::string::npos ? std::string() : Trim(std::string_view(lower).substr(as + 4));
  return parameter;
}

Signature Parse(const std::string& declaration) {
  Signature signature;
  size_t open = declaration.find('(');
  size_t nameEnd = declaration.find_first_of("( ");
  signature.name = Lower(declaration.substr(0, nameEnd));
  if (open == std::string::npos) return signature;
  size_t close = declaration.find(')', open);
  if (close != std::string::npos) {
    std::string rest = Lower(Trim(std::string_view(declaration).substr(close + 1)));
    if (rest.rfind("as ", 0) == 0) signature.result = Trim(std::string_view(rest).substr(3));
  }
  std::string list = declaration.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
  if (Trim(list).empty()) return signature;
  size_t start = 0;
  while (true) {
    size_t comma = list.find(',', start);
    signature.parameters.push_back(ParseParameter(std::string_view(list).substr(start, comma - start)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return signature;
}

bool IsA(const Class* cls, const std::string& lowerClassName) {
  for (const Class* c = cls; c != nullptr; c = c->parent) {
    if (Lower(c->name) == lowerClassName) return true;
  }
  return false;
}

Argument::Kind KindOf(const std::string& type) {
  if (type == "integer") return Argument::Kind::kInteger;
  if (type == "boolean") return Argument::Kind::kBoolean;
  if (type == "string") return Argument::Kind::kText;
  return Argument::Kind::kObject;
}

std::optional<Argument> DefaultArgument(const Parameter& parameter) {
  if (!parameter.defaultValue) return std::nullopt;
  switch (KindOf(parameter.type)) {
    case Argument::Kind::kBoolean:
      return Argument::Boolean(*parameter.defaultValue == "true" ? 1 : 0);
    case Argument::Kind::kInteger:
      return Argument::Integer(std::stoll(*parameter.defaultValue));
    default:
      return std::nullopt;
  }
}

// The full argument list for these parameters, or nothing if they do not fit.
std::optional<std::vector<Argument>> Bind(const std::vector<Parameter>& parameters,
                                          const std::vector<Argument>& arguments) {
  if (arguments.size() > parameters.size()) return std::nullopt;
  std::vector<Argument> bound;
  for (size_t i = 0; i < parameters.size(); ++i) {
    if (i < arguments.size()) {
      if (arguments[i].kind != KindOf(parameters[i].type)) return std::nullopt;
      bound.push_back(arguments[i]);
      continue;
    }
    std::optional<Argument> fallback = DefaultArgument(parameters[i]);
    if (!fallback) return std::nullopt;
    bound.push_back(*fallback);
  }
  return bound;
}

// Every value a plug-in's method takes (a 64-bit integer, a boolean byte, a
// text or object handle) travels in one 64-bit register or stack slot under
// both platforms' calling conventions, so a call of any parameter list is
// made as a call of that many words, each value in its word as a compiler
// puts it there. A boolean's byte comes with junk in the bits of its word
// that the convention leaves undefined: on Windows x64 every bit above the
// byte; on x86-64 elsewhere the upper half, since compilers there extend a
// byte argument to 32 bits and rely on it. A method that reads more of a
// boolean than its byte (natively: as a 64-bit value) sees a value no host
// promises.
using Word = uint64_t;
#if defined(_WIN32)
constexpr Word kJunkAboveBoolean = 0xA5A5A5A5A5A5A500;
#else
constexpr Word kJunkAboveBoolean = 0xA5A5A5A500000000;
#endif
constexpr size_t kMostWords = 6;  // a target and five arguments

Word AsWord(const Argument& argument) {
  switch (argument.kind) {
    case Argument::Kind::kInteger:
      return static_cast<Word>(argument.integer);
    case Argument::Kind::kBoolean:
      return kJunkAboveBoolean | argument.boolean;
    case Argument::Kind::kText:
      return reinterpret_cast<uintptr_t>(argument.string);
    case Argument::Kind::kObject:
      return reinterpret_cast<uintptr_t>(argument.object);
  }
  return 0;
}

template <size_t>
using WordParameter = Word;

template <typename Result, size_t... I>
Result CallWords(void* function, const Word* words, std::index_sequence<I...> /*unused*/) {
  return reinterpret_cast<Result (*)(WordParameter<I>...)>(function)(words[I]...);
}

template <typename Result, size_t... Count>
Result CallWordsOfCount(void* function, const std::vector<Word>& words, std::index_sequence<Count...> /*unused*/) {
  using Caller = Result (*)(void*, const Word*);
  static constexpr Caller kCallers[] = {
      [](void* f, const Word* w) { return CallWords<Result>(f, w, std::make_index_sequence<Count>{}); }...};
  return kCallers[words.size()](function, words.data());
}

// The words of a call: the leading ones given (the target, null or not),
// then the arguments.
std::vector<Word> WordsOf(std::vector<Word> words, const std::vector<Argument>& arguments) {
  for (const Argument& argument : arguments) words.push_back(AsWord(argument));
  return words;
}

bool FitsCall(const std::vector<Word>& words) {
  if (words.size() <= kMostWords) return true;
  std::fprintf(stderr, "simhost: a method call of %zu words; raise kMostWords in program_calls.cpp\n", words.size());
  return false;
}

template <typename Result>
Result CallWith(void* function, const std::vector<Word>& words) {
  return CallWordsOfCount<Result>(function, words, std::make_index_sequence<kMostWords + 1>{});
}

bool Invoke(void* function, Object* target, const std::vector<Argument>& arguments) {
  std::vector<Word> words = WordsOf({reinterpret_cast<uintptr_t>(target)}, arguments);
  if (!FitsCall(words)) return false;
  CallWith<void>(function, words);
  return true;
}

struct Match {
  void* function = nullptr;
  std::vector<Argument> arguments;
  std::string result;  // the declared result's type, lower case; empty for none
};

std::optional<Match> FindMethod(const Registrations& registrations, const Class* cls, const std::string& name,
                                const std::vector<Argument>& arguments) {
  for (const Registration& registration : registrations.all) {
    for (const RegisteredMethod& method : registration.methods) {
      if (method.function == nullptr) continue;
      Signature signature = Parse(method.declaration);
      if (signature.name != name) continue;
      std::vector<Parameter> parameters = signature.parameters;
      if (registration.kind == RegistrationKind::kClassExtension) {
        if (!IsA(cls, Lower(registration.name))) continue;
      } else {
        // Global members name their object with a leading "extends" parameter.
        if (parameters.empty() || !parameters.front().extends || !IsA(cls, parameters.front().type)) continue;
        parameters.erase(parameters.begin());
      }
      if (auto bound = Bind(parameters, arguments)) return Match{method.function, *bound, {}};
    }
  }
  return std::nullopt;
}

// A global method whose parameters name no object.
std::optional<Match> FindGlobal(const Registrations& registrations, const std::string& name,
                                const std::vector<Argument>& arguments) {
  for (const Registration& registration : registrations.all) {
    if (registration.kind == RegistrationKind::kClassExtension) continue;
    for (const RegisteredMethod& method : registration.methods) {
      if (method.function == nullptr) continue;
      Signature signature = Parse(method.declaration);
      if (signature.name != name) continue;
      if (!signature.parameters.empty() && signature.parameters.front().extends) continue;
      if (auto bound = Bind(signature.parameters, arguments)) {
        return Match{method.function, *bound, signature.result};
      }
    }
  }
  return std::nullopt;
}

}  // namespace

bool Host::Call(Object* target, std::string_view method, const std::vector<Argument>& arguments) {
  return CallAs(target->cls->name, target, method, arguments);
}

bool Host::CallAs(std::string_view className, Object* target, std::string_view method,
                  const std::vector<Argument>& arguments) {
  std::optional<Match> match;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto cls = state_->classes.find(className);
    if (cls == state_->classes.end()) return false;
    match = FindMethod(state_->registrations, cls->second.get(), Lower(method), arguments);
  }
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->NoteProgramCall(true);
  }
  bool called = match && Invoke(match->function, target, match->arguments);
  // The program's temporaries go once the call returns; the plug-in keeps
  // only what it took a reference on.
  for (const Argument& argument : arguments) {
    if (argument.kind == Argument::Kind::kText && argument.string != nullptr) EndOfCall(argument.string);
  }
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->NoteProgramCall(false);
  return called;
}

std::optional<int64_t> Host::CallGlobal(std::string_view method, const std::vector<Argument>& arguments) {
  std::optional<Match> match;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    match = FindGlobal(state_->registrations, Lower(method), arguments);
  }
  if (!match) return std::nullopt;
  std::vector<Word> words = WordsOf({}, match->arguments);
  if (!FitsCall(words)) return std::nullopt;
  int64_t result = 0;
  if (match->result == "integer") {
    result = CallWith<int64_t>(match->function, words);
  } else if (match->result == "boolean") {
    result = CallWith<uint8_t>(match->function, words);  // a byte: the rest of the register is the callee's
  } else {
    CallWith<void>(match->function, words);
  }
  return result;
}

}  // namespace simhost
