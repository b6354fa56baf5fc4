// Formatting of trace lines, written directly: each form's text for ordinary
// and extreme values, the cut at 4095 characters, and the switch that gates
// the lines callers write.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/trace.h"
#include "simhost/trace_capture.h"

namespace {

// Writes trace lines inside a capture and compares the text that comes out. The DebugLog forms are
// called directly and write whatever DebugEnabled holds, while PELLIMORE_TRACE checks that switch
// before it evaluates its arguments. The switch is shared by the whole process, so the tests that
// set it leave it off.
const std::string kPrefix = "KZR Debug: ";

// The lines are read while the capture is still alive, so whatever the callback starts must have
// finished writing by the time it returns.
std::vector<std::string> Capture(const std::function<void()>& write) {
  simhost::TraceCapture capture;
  write();
  return capture.Lines();
}

struct FormCase {
  const char* what;
  std::function<void()> write;
  std::string line;
};

TEST(DebugLog, EachFormWritesItsFormat) {
  // The explicit integer types choose the overload: int64_t{5} goes through the 64-bit form
  // although the value would fit in 32 bits. An empty text still gives the prefix with its
  // trailing space.
  const FormCase cases[] = {
      {"plain", [] { DebugLog("PerformOnMainThread"); }, "KZR Debug: PerformOnMainThread"},
      {"plain, empty", [] { DebugLog(""); }, "KZR Debug: "},
      {"two texts", [] { DebugLog("control", "is nil"); }, "KZR Debug: control is nil"},
      {"two texts, declaration", [] { DebugLog("m", "ShowModal() As MessageDialogButton"); },
       "KZR Debug: m ShowModal() As MessageDialogButton"},
      {"signed 32-bit", [] { DebugLog("EraseBackground", int32_t{1}); }, "KZR Debug: EraseBackground 1"},
      {"signed 32-bit, minimum", [] { DebugLog("result", int32_t{INT32_MIN}); }, "KZR Debug: result -2147483648"},
      {"signed 32-bit, maximum", [] { DebugLog("result", int32_t{INT32_MAX}); }, "KZR Debug: result 2147483647"},
      {"signed 64-bit", [] { DebugLog("row", int64_t{5}); }, "KZR Debug: row 5"},
      {"signed 64-bit, negative", [] { DebugLog("x", int64_t{-1}); }, "KZR Debug: x -1"},
      {"signed 64-bit, minimum", [] { DebugLog("x", int64_t{INT64_MIN}); }, "KZR Debug: x -9223372036854775808"},
      {"signed 64-bit, maximum", [] { DebugLog("ControlCount", int64_t{INT64_MAX}); },
       "KZR Debug: ControlCount 9223372036854775807"},
      {"signed 64-bit, beyond 32 bits", [] { DebugLog("CurrentThreadID", int64_t{4294967296}); },
       "KZR Debug: CurrentThreadID 4294967296"},
  };
  for (const FormCase& c : cases) {
    EXPECT_EQ(Capture(c.write), std::vector<std::string>{c.line}) << c.what;
  }
}

TEST(DebugLog, PointerFormWritesTheAddress) {
  int object = 0;
  for (const void* address : {static_cast<const void*>(&object), static_cast<const void*>(nullptr)}) {
    std::vector<std::string> lines = Capture([&] { DebugLog("IsValidControl", address); });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind(kPrefix + "IsValidControl ", 0), 0u) << lines[0];
    // The address is parsed back and compared as a pointer, so the test does not depend on how it
    // is spelled, for null either.
    EXPECT_EQ(simhost::PointerInTraceLine(lines[0]), address) << lines[0];
  }
}

TEST(DebugLog, LongLinesAreCutToTheirFirst4095Characters) {
  ASSERT_EQ(kMaxTraceLineLength, 4095);
  // The prefix takes 11 characters, so this text has 4084 and its line is exactly at the limit;
  // one more character must be dropped.
  const std::string exact(4095 - kPrefix.size(), 'a');
  const std::string oneMore = exact + "b";
  const std::string far(10000, 'c');

  EXPECT_EQ(Capture([&] { DebugLog(exact.c_str()); }), std::vector<std::string>{kPrefix + exact});
  EXPECT_EQ(Capture([&] { DebugLog(oneMore.c_str()); }), std::vector<std::string>{kPrefix + exact});
  EXPECT_EQ(Capture([&] { DebugLog(far.c_str()); }), std::vector<std::string>{(kPrefix + far).substr(0, 4095)});
  // The cut falls wherever the text reaches the limit, also inside a value.
  const std::string label(4095 - kPrefix.size() - 3, 'd');
  // Prefix and label fill 4092 characters, leaving three: the separating space and the first two
  // digits of 12345.
  EXPECT_EQ(Capture([&] { DebugLog(label.c_str(), int64_t{12345}); }),
            std::vector<std::string>{kPrefix + label + " 12"});
  EXPECT_EQ(Capture([&] { DebugLog(label.c_str(), far.c_str()); }), std::vector<std::string>{kPrefix + label + " cc"});
}

TEST(DebugLog, FormsWriteWhateverTheSwitchSays) {
  DebugEnabled.store(false);
  EXPECT_EQ(Capture([] { DebugLog("always"); }), std::vector<std::string>{"KZR Debug: always"});
}

int g_evaluations = 0;

int64_t Evaluated() {
  ++g_evaluations;
  return 7;
}

TEST(DebugLog, GatedLinesCostNothingWhileTheTraceIsOff) {
  g_evaluations = 0;
  DebugEnabled.store(false);
  // The counter tells a skipped call from one whose line was merely not written: an empty capture
  // alone would not show that Evaluated() never ran.
  EXPECT_TRUE(Capture([] { PELLIMORE_TRACE("x", Evaluated()); }).empty());
  EXPECT_EQ(g_evaluations, 0) << "the line's arguments were evaluated";

  DebugEnabled.store(true);
  EXPECT_EQ(Capture([] { PELLIMORE_TRACE("x", Evaluated()); }), std::vector<std::string>{"KZR Debug: x 7"});
  EXPECT_EQ(g_evaluations, 1);
  DebugEnabled.store(false);
}

TEST(DebugLog, LinesFromManyThreadsStayWhole) {
  constexpr int kThreads = 8;
  constexpr int kLinesPerThread = 200;
  const std::string body(3000, 'x');
  std::vector<std::string> lines = Capture([&] {
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&, t] {
        const std::string label = "writer" + std::to_string(t);
        for (int i = 0; i < kLinesPerThread; ++i) DebugLog(label.c_str(), body.c_str());
      });
    }
    // Joining inside the callback keeps every writer within the capture's lifetime.
    for (std::thread& writer : writers) writer.join();
  });
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLinesPerThread));
  for (const std::string& line : lines) {
    // The 7 is "writer" plus one digit, which holds for up to ten threads, and the 1 is the space.
    // That makes 11 + 7 + 1 + 3000 = 3019 characters, below the cut, so a different length means
    // lines were mixed or broken. The order of lines between threads is left open.
    ASSERT_EQ(line.size(), kPrefix.size() + 7 + 1 + body.size()) << line.substr(0, 40);
    EXPECT_EQ(line.substr(line.size() - body.size()), body);
  }
}

}  // namespace
