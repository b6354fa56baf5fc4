// Fuzz target: trace line formatting, every form, with labels and texts of
// any length and bytes and any values.
//
// Each call must hand the debugger output exactly one line: the whole text
// the form describes, or its first 4095 characters when it is longer, and
// always terminated. A write past the line buffer is AddressSanitizer's to
// report.
#include <fuzzer/FuzzedDataProvider.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "capturing_platform.h"
#include "diagnostics/trace.h"

namespace {

const std::string kPrefix = "KZR Debug: ";

std::string Printed(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printed(const char* format, ...) {
  char buffer[64];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  return buffer;
}

[[noreturn]] void Fail(const char* form, const std::vector<std::string>& lines, const std::string& expected) {
  std::fprintf(stderr, "%s form: %zu lines written, expected one of %zu characters\n", form, lines.size(),
               expected.size());
  if (lines.size() == 1) {
    std::fprintf(stderr, "  got %zu characters:\n  \"%s\"\n  expected:\n  \"%s\"\n", lines[0].size(), lines[0].c_str(),
                 expected.c_str());
  }
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const int form = input.ConsumeIntegralInRange(0, 4);
  const int32_t value32 = input.ConsumeIntegral<int32_t>();
  const int64_t value64 = input.ConsumeIntegral<int64_t>();
  const auto address = reinterpret_cast<const void*>(input.ConsumeIntegral<uintptr_t>());
  // Padding of up to 6000 characters for the label and the text, so that a
  // few bytes of input reach past the line limit: longer inputs open no new
  // paths in the library's code, so libFuzzer would not grow them there.
  const size_t labelPadding = input.ConsumeBool() ? input.ConsumeIntegralInRange<size_t>(0, 6000) : 0;
  const size_t textPadding = input.ConsumeBool() ? input.ConsumeIntegralInRange<size_t>(0, 6000) : 0;
  // Texts as the library sees them: up to their first NUL.
  const std::string label = input.ConsumeRandomLengthString().c_str() + std::string(labelPadding, 'l');
  const std::string text = input.ConsumeRemainingBytesAsString().c_str() + std::string(textPadding, 't');

  std::string expected = kPrefix + label;
  const char* name = "";
  switch (form) {
    case 0:
      name = "plain";
      DebugLog(label.c_str());
      break;
    case 1:
      name = "two-text";
      DebugLog(label.c_str(), text.c_str());
      expected += " " + text;
      break;
    case 2:
      name = "signed 32-bit";
      DebugLog(label.c_str(), value32);
      expected += " " + std::to_string(value32);
      break;
    case 3:
      name = "pointer";
      DebugLog(label.c_str(), address);
      expected += " " + Printed("%p", address);
      break;
    default:
      name = "signed 64-bit";
      DebugLog(label.c_str(), value64);
      expected += " " + std::to_string(value64);
      break;
  }
  if (expected.size() > static_cast<size_t>(kMaxTraceLineLength)) expected.resize(kMaxTraceLineLength);

  std::vector<std::string> lines = TakeCapturedLines();
  if (lines.size() != 1 || lines[0] != expected) Fail(name, lines, expected);
  return 0;
}
