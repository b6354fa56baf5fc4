// Comparing a captured trace with the lines a scenario expects. Pointer
// lines are compared by label and address, since "%p" prints differently on
// each platform.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "simhost/trace_capture.h"

// A trace line as expected: its text after the prefix, or for a pointer line
// its label and the address.
struct ExpectedLine {
  std::string text;
  std::optional<const void*> pointer;
};

inline ExpectedLine Line(std::string text) { return {std::move(text), std::nullopt}; }
inline ExpectedLine PointerLine(std::string label, const void* address) { return {std::move(label), address}; }

// The parts' lines one after the other.
inline std::vector<ExpectedLine> Concatenated(std::vector<std::vector<ExpectedLine>> parts) {
  std::vector<ExpectedLine> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

inline void ExpectTrace(const std::vector<std::string>& lines, const std::vector<ExpectedLine>& expected) {
  std::string all;
  for (const std::string& line : lines) all += "\n  " + line;
  SCOPED_TRACE("trace:" + all);
  ASSERT_EQ(lines.size(), expected.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    if (expected[i].pointer) {
      EXPECT_EQ(lines[i].rfind("KZR Debug: " + expected[i].text + " ", 0), 0u) << "line " << i;
      EXPECT_EQ(simhost::PointerInTraceLine(lines[i]), *expected[i].pointer) << "line " << i;
    } else {
      EXPECT_EQ(lines[i], "KZR Debug: " + expected[i].text) << "line " << i;
    }
  }
}
