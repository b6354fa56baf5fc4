// Fuzz target: the declaration rewrites on any declaration and class name.
//
// Every rewrite is either refused (null) or gives exactly what the model
// gives: the text before the point of insertion kept, "extends ref as "
// inserted once, and the result terminated within its heap block. Writes
// outside a buffer and reads past a missing terminator are AddressSanitizer's
// to report.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "registration/declaration_rewrites.h"
#include "rewrite_model.h"

namespace {

const std::string kExtends = "extends ref as ";

[[noreturn]] void Fail(const char* what, const std::string& input, const char* got,
                       const std::optional<std::string>& expected) {
  std::fprintf(stderr, "%s\n  input:    \"%s\"\n  got:      %s%s%s\n  expected: %s%s%s\n", what, input.c_str(),
               got ? "\"" : "", got ? got : "refused", got ? "\"" : "", expected ? "\"" : "",
               expected ? expected->c_str() : "refused", expected ? "\"" : "");
  std::abort();
}

// Compares a rewrite with the model, then frees it; gives the rewrite.
std::optional<std::string> Check(const char* what, const std::string& input, char* got,
                                 const std::optional<std::string>& expected) {
  if ((got == nullptr) != !expected.has_value()) Fail(what, input, got, expected);
  if (got == nullptr) return std::nullopt;
  std::string result(got, std::strlen(got));
  FreeBlock(got);
  if (result != *expected) Fail(what, input, result.c_str(), expected);
  return result;
}

// The head before the split point is kept, and the inserted parameter is
// the only "extends ref as " beyond those the inputs brought along.
void CheckExtendsShape(const std::string& declaration, const std::string& className, const std::string& result) {
  size_t split = std::min(declaration.find_first_of("( "), declaration.size());
  if (result.compare(0, split, declaration, 0, split) != 0 ||
      result.compare(split, kExtends.size() + 1, "(" + kExtends) != 0) {
    Fail("AddExtendsParameter lost its head", declaration, result.c_str(), std::nullopt);
  }
  size_t brought = rewrite_model::Occurrences(declaration, kExtends) + rewrite_model::Occurrences(className, kExtends);
  size_t found = rewrite_model::Occurrences(result, kExtends);
  if (found < 1 || found > brought + 1 || (brought == 0 && found != 1)) {
    Fail("AddExtendsParameter inserted the parameter other than once", declaration, result.c_str(), std::nullopt);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  // Texts as the library sees them: up to their first NUL.
  std::string className = input.ConsumeRandomLengthString(256).c_str();
  std::string declaration = input.ConsumeRemainingBytesAsString().c_str();

  std::optional<std::string> extended =
      Check("AddExtendsParameter", declaration, AddExtendsParameter(declaration.c_str(), className.c_str()),
            rewrite_model::AddExtendsParameter(declaration, className));
  if (extended) {
    CheckExtendsShape(declaration, className, *extended);
    // The setter's form, as module generation builds it.
    std::optional<std::string> assigns =
        Check("MakeAssignsDeclaration after AddExtendsParameter", *extended, MakeAssignsDeclaration(extended->c_str()),
              rewrite_model::MakeAssignsDeclaration(*extended));
    // A closed list keeps the inserted parameter whole. (An unclosed "(" takes
    // the assigns parameter at the first blank, inside the inserted one; and
    // the "e" ending ", assigns value" may complete an "xtends ref as " that
    // follows the ")".)
    size_t close = extended->find(')');
    if (assigns && close != std::string::npos && extended->compare(close + 1, 14, "xtends ref as ") != 0 &&
        rewrite_model::Occurrences(*assigns, kExtends) != rewrite_model::Occurrences(*extended, kExtends)) {
      Fail("MakeAssignsDeclaration changed the extends parameter", *extended, assigns->c_str(), std::nullopt);
    }
  }
  // And on any text at all.
  Check("MakeAssignsDeclaration", declaration, MakeAssignsDeclaration(declaration.c_str()),
        rewrite_model::MakeAssignsDeclaration(declaration));
  return 0;
}
