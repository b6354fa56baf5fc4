// Host strings the plug-in builds, seen through the message of a raised
// exception: which constructor a host of each version is asked for, the
// encoding every string carries, and a host that cannot build strings.
#include <cmath>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/host_fixture.h"

using simhost::Argument;

namespace {

// Each case names its test.
struct CaseName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& test) const {
    return test.param.name;
  }
};

constexpr uint32_t kUtf8 = 0x08000100;

// The strings the plug-in built with this text.
// Live or freed: the plug-in releases what it built, and the host frees it.
std::vector<simhost::StringRecord> BuiltStrings(const simhost::Host& host, const std::string& text) {
  std::vector<simhost::StringRecord> found;
  for (const simhost::StringRecord& string : host.StringRecords()) {
    if (string.builtByPlugin && string.bytes == text) found.push_back(string);
  }
  return found;
}

// A nil target makes the plug-in build the message "control is nil".
void RaiseNilControl(simhost::Host& host) {
  ASSERT_TRUE(host.CallAs("Progressbar", nullptr, "SetValueThreadSafeKZR", {Argument::Integer(1)}));
}

struct ConstructorCase {
  const char* name;
  double hostVersion;
  bool withEncoding;  // one-step constructor, else build then set the encoding
};

void PrintTo(const ConstructorCase& c, std::ostream* os) { *os << c.name; }

class StringConstructor : public HostScenario, public ::testing::WithParamInterface<ConstructorCase> {};

TEST_P(StringConstructor, FollowsTheHostVersion) {
  host().SetVersion(GetParam().hostVersion);
  host().Load();
  RaiseNilControl(host());

  std::optional<simhost::RaisedException> raised = host().TakePendingException();
  ASSERT_TRUE(raised.has_value());
  EXPECT_EQ(raised->message, "control is nil");
  std::vector<simhost::StringRecord> built = BuiltStrings(host(), "control is nil");
  ASSERT_EQ(built.size(), 1u);
  EXPECT_EQ(built[0].encoding, kUtf8);
  EXPECT_EQ(built[0].releases, 1);

  if (GetParam().withEncoding) {
    EXPECT_EQ(host().LookupCount("REALBuildStringWithEncoding"), 1);
    EXPECT_EQ(host().LookupCount("REALBuildString"), 0);
    EXPECT_EQ(host().LookupCount("REALSetStringEncoding"), 0);
  } else {
    EXPECT_EQ(host().LookupCount("REALBuildStringWithEncoding"), 0);
    EXPECT_EQ(host().LookupCount("REALBuildString"), 1);
    EXPECT_EQ(host().LookupCount("REALSetStringEncoding"), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, StringConstructor,
                         ::testing::Values(ConstructorCase{"Host2011_5", 2011.5, false},
                                           ConstructorCase{"JustBelow2012", std::nextafter(2012.0, 0.0), false},
                                           ConstructorCase{"Host2012", 2012.0, true},
                                           ConstructorCase{"Host2019", 2019.0, true}),
                         CaseName());

struct MissingConstructorCase {
  const char* name;
  double hostVersion;
  const char* missing;
};

void PrintTo(const MissingConstructorCase& c, std::ostream* os) { *os << c.name; }

class HostWithoutStrings : public HostScenario, public ::testing::WithParamInterface<MissingConstructorCase> {};

TEST_P(HostWithoutStrings, RaisesWithANullMessage) {
  host().SetVersion(GetParam().hostVersion);
  host().RemoveEntryPoint(GetParam().missing);
  host().Load();
  RaiseNilControl(host());

  std::optional<simhost::RaisedException> raised = host().TakePendingException();
  ASSERT_TRUE(raised.has_value());
  EXPECT_EQ(raised->className, "NilObjectException");
  EXPECT_FALSE(raised->message.has_value());
  EXPECT_EQ(raised->errorNumber, 0);
  EXPECT_TRUE(BuiltStrings(host(), "control is nil").empty());
  // No string, so no encoding to set.
  EXPECT_EQ(host().LookupCount("REALSetStringEncoding"), 0);
}

INSTANTIATE_TEST_SUITE_P(Versions, HostWithoutStrings,
                         ::testing::Values(MissingConstructorCase{"OldHostWithoutBuildString", 2011.5,
                                                                  "REALBuildString"},
                                           MissingConstructorCase{"NewHostWithoutBuildStringWithEncoding", 2019.0,
                                                                  "REALBuildStringWithEncoding"}),
                         CaseName());

}  // namespace
