// Start-up as a host sees it: the interface version the plug-in registers for
// each host version, the trace switch in the environment, and hosts that lack
// a resolver or one of the two start-up entry points.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "simhost/trace_capture.h"
#include "support/host_fixture.h"
#include "support/module_blocks.h"
#include "support/operation_rows.h"
#include "support/trace_variable.h"

using simhost::Argument;
using simhost::RegistrationKind;

namespace {

// Each case names its test.
struct CaseName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& test) const {
    return test.param.name;
  }
};

// A call on a nil progress bar writes the operation's name first when the
// trace is on; the raised exception is taken so it does not linger.
std::vector<std::string> TraceOfNilCall(simhost::Host& host) {
  simhost::TraceCapture capture;
  EXPECT_TRUE(host.CallAs("Progressbar", nullptr, "SetValueThreadSafeKZR", {Argument::Integer(1)}));
  host.TakePendingException();
  return capture.Lines();
}

bool TraceIsOn(simhost::Host& host) {
  std::vector<std::string> lines = TraceOfNilCall(host);
  return !lines.empty() && lines.front() == "KZR Debug: SetValueThreadSafeKZR";
}

// What a 2019.0 host receives: a module for every registration group, in
// the order the plug-in registers them.
const std::vector<std::string> kModuleNames = [] {
  std::vector<std::string> names;
  for (const std::string& group : RegistrationGroups(2019.0)) names.push_back(ModuleNameOf(group));
  return names;
}();

// ---- the interface version

struct VersionCase {
  double hostVersion;
  int32_t apiVersion;
};

void PrintTo(const VersionCase& c, std::ostream* os) { *os << "host " << c.hostVersion; }

class PluginApiVersion : public HostScenario, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(PluginApiVersion, IsRegisteredForTheHostVersion) {
  host().SetVersion(GetParam().hostVersion);
  host().Load();
  EXPECT_EQ(host().RegisteredPluginVersion(), GetParam().apiVersion);
}

INSTANTIATE_TEST_SUITE_P(Thresholds, PluginApiVersion,
                         ::testing::Values(VersionCase{2013.04, 13}, VersionCase{2013.03, 12}, VersionCase{2013.0, 11},
                                           VersionCase{2012.999, 10}, VersionCase{2012.0, 10}, VersionCase{2009.04, 9},
                                           VersionCase{0.0, 9}));

// ---- the trace switch

struct SwitchCase {
  const char* name;  // for the test's name
  const char* value;
  bool enables;
};

void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

class TraceSwitch : public HostScenario, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(TraceSwitch, IsReadFromKzrDebugAtLoad) {
  {
    TraceVariable variable(GetParam().value);
    host().Load();
  }
  EXPECT_EQ(TraceIsOn(host()), GetParam().enables) << "KZRDEBUG=\"" << GetParam().value << '"';
}

INSTANTIATE_TEST_SUITE_P(Values, TraceSwitch,
                         ::testing::Values(SwitchCase{"UpperCaseYes", "YES", true},
                                           SwitchCase{"CapitalisedTrue", "True", true}, SwitchCase{"One", "1", true},
                                           SwitchCase{"Zero", "0", false}, SwitchCase{"No", "no", false},
                                           SwitchCase{"On", "on", false}, SwitchCase{"Empty", "", false},
                                           SwitchCase{"OneThenBlank", "1 ", false}),
                         CaseName());

TEST_F(HostScenario, TraceSwitchSetAfterLoadHasNoEffect) {
  SetTraceVariable(nullptr);
  host().Load();
  TraceVariable variable("1");
  EXPECT_FALSE(TraceIsOn(host()));
}

TEST_F(HostScenario, TraceSwitchRemovedAfterLoadLeavesTheTraceOn) {
  {
    TraceVariable variable("yes");
    host().Load();
  }
  EXPECT_TRUE(TraceIsOn(host()));
}

// ---- incomplete hosts

TEST_F(HostScenario, NullResolverAsksNothingRegistersNothingAndRaisesNothing) {
  host().LoadWithNullResolver();
  for (const std::string& name : simhost::Host::EntryPointNames()) {
    EXPECT_EQ(host().LookupCount(name), 0) << name;
  }
  EXPECT_TRUE(host().Registered().all.empty());
  EXPECT_FALSE(host().RegisteredPluginVersion().has_value());
  EXPECT_TRUE(host().RaisedExceptions().empty());
  // With nothing registered the host program cannot reach any method.
  simhost::Object* bar = host().NewControl("Progressbar", host().NewWindow(), "bar");
  EXPECT_FALSE(host().Call(bar, "SetValueThreadSafeKZR", {Argument::Integer(1)}));
}

TEST_F(HostScenario, HostWithoutVersionGetsTheOldestBehaviour) {
  host().RemoveEntryPoint("REALGetRBVersion");
  host().Load();
  EXPECT_EQ(host().RegisteredPluginVersion(), 9);

  // Class extensions, not modules, as a host of version 0 gets them (none
  // for the text controls or Label); the global methods are registered one
  // by one.
  for (const simhost::Registration& registration : host().Registered().all) {
    EXPECT_NE(registration.kind, RegistrationKind::kModule) << registration.name;
    if (registration.kind == RegistrationKind::kClassExtension) {
      EXPECT_EQ(registration.version, 9u) << registration.name;
      EXPECT_TRUE(registration.properties.empty()) << registration.name << " has properties";
    }
  }
  EXPECT_EQ(host().Registered().Names(), ClassExtensionHostNames(0.0));

  // The operations themselves still work.
  simhost::Object* bar = host().NewControl("Progressbar", host().NewWindow(), "bar");
  ASSERT_TRUE(host().Call(bar, "SetValueThreadSafeKZR", {Argument::Integer(7)}));
  EXPECT_EQ(bar->integers["Value"], 7);
}

TEST_F(HostScenario, HostWithoutRegisterPluginVersionStillGetsEveryRegistration) {
  host().RemoveEntryPoint("RegisterPluginVersion");
  host().Load();
  EXPECT_FALSE(host().RegisteredPluginVersion().has_value());
  EXPECT_EQ(host().Registered().Names(), kModuleNames);
  for (const simhost::Registration& registration : host().Registered().all) {
    EXPECT_EQ(registration.version, 13u) << registration.name;
  }
  simhost::Object* bar = host().NewControl("Progressbar", host().NewWindow(), "bar");
  ASSERT_TRUE(host().Call(bar, "SetValueThreadSafeKZR", {Argument::Integer(7)}));
  EXPECT_EQ(bar->integers["Value"], 7);
}

TEST_F(HostScenario, StartUpEntryPointsAreAskedForOnceAndNotKept) {
  host().Load();
  simhost::Object* bar = host().NewControl("Progressbar", host().NewWindow(), "bar");
  for (int value = 0; value < 3; ++value) {
    ASSERT_TRUE(host().Call(bar, "SetValueThreadSafeKZR", {Argument::Integer(value)}));
  }
  EXPECT_EQ(host().LookupCount("REALGetRBVersion"), 1);
  EXPECT_EQ(host().LookupCount("RegisterPluginVersion"), 1);
}

}  // namespace
