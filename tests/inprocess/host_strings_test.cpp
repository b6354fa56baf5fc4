// Host strings built directly, for what no operation reaches: empty texts,
// non-positive lengths and the 32-bit length limit of the host.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "diagnostics/host_strings.h"
#include "diagnostics/trace.h"
#include "host/host_entry_points.h"
#include "host/host_types.h"
#include "simhost/trace_capture.h"
#include "support/host_fixture.h"

extern "C" void REALPluginMain(HostResolverFn resolver);

namespace {

constexpr uint32_t kUtf8 = 0x08000100;

// Stands for a text of any length: the host is never allowed to read it,
// either because the length is refused or because the build is made to
// throw before the host reads a byte.
const char kFakeText[] = "x";

class HostStrings : public HostScenario {
 protected:
  void SetUp() override {
    HostScenario::SetUp();
    host().LoadLinked(REALPluginMain);
    DebugEnabled.store(false);
  }

  int ConstructorLookups() {
    return host().LookupCount("REALBuildStringWithEncoding") + host().LookupCount("REALBuildString");
  }
};

TEST_F(HostStrings, TextBecomesAUtf8HostString) {
  HostString string = CString2RB("h\xC3\xA9llo", kUtf8);
  ASSERT_NE(string, nullptr);
  auto* built = reinterpret_cast<const simhost::String*>(string);
  EXPECT_EQ(built->bytes, "h\xC3\xA9llo");
  EXPECT_EQ(built->encoding, kUtf8);
  EXPECT_EQ(built->libraryReferences, 1);
  REALUnlockString(string);
}

TEST_F(HostStrings, EmptyOrMissingTextGivesNullWithoutAskingTheHost) {
  EXPECT_EQ(CString2RB("", kUtf8), nullptr);
  EXPECT_EQ(CString2RB(nullptr, kUtf8), nullptr);
  EXPECT_EQ(REALBuildUnicodeString(nullptr, 5, kUtf8), nullptr);
  for (int64_t length : {int64_t{0}, int64_t{-1}, int64_t{INT64_MIN}}) {
    EXPECT_EQ(REALBuildUnicodeString(kFakeText, length, kUtf8), nullptr) << length;
  }
  EXPECT_EQ(ConstructorLookups(), 0);
  EXPECT_TRUE(host().Strings().empty());
  EXPECT_TRUE(host().RaisedExceptions().empty());
}

TEST_F(HostStrings, LargestLengthIsHandedToTheHost) {
  bool reached = false;
  host().ThrowOnNextStringBuild([&] {
    reached = true;
    throw std::length_error("not in this test");
  });
  EXPECT_EQ(REALBuildUnicodeString(kFakeText, 0x7FFFFFFF, kUtf8), nullptr);
  EXPECT_TRUE(reached);
  // What the host threw came back as a host exception.
  std::optional<simhost::RaisedException> raised = host().TakePendingException();
  ASSERT_TRUE(raised.has_value());
  EXPECT_EQ(raised->className, "RuntimeException");
  EXPECT_EQ(raised->message, "C++ Exception: not in this test");
}

TEST_F(HostStrings, LengthBeyond32BitsIsRefusedWithoutAskingTheHost) {
  bool reached = false;
  host().ThrowOnNextStringBuild([&] {
    reached = true;
    throw std::length_error("the host was asked");
  });
  for (int64_t length : {int64_t{0x80000000}, int64_t{0x100000000}, int64_t{INT64_MAX}}) {
    EXPECT_EQ(REALBuildUnicodeString(kFakeText, length, kUtf8), nullptr) << length;
  }
  EXPECT_FALSE(reached);
  EXPECT_EQ(ConstructorLookups(), 0);
  EXPECT_TRUE(host().RaisedExceptions().empty());
  host().ThrowOnNextStringBuild(nullptr);
}

TEST_F(HostStrings, RefusedLengthIsTracedWhenTheTraceIsOn) {
  std::vector<std::string> lines;
  {
    simhost::TraceCapture capture;
    EXPECT_EQ(REALBuildUnicodeString(kFakeText, 0x80000000, kUtf8), nullptr);
    DebugEnabled.store(true);
    EXPECT_EQ(REALBuildUnicodeString(kFakeText, 0x80000000, kUtf8), nullptr);
    DebugEnabled.store(false);
    lines = capture.Lines();
  }
  EXPECT_EQ(lines, std::vector<std::string>{"KZR Debug: Count too big for REALBuildUnicodeString."});
}

}  // namespace
