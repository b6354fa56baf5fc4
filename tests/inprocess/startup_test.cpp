// The start-up state itself, read directly: what the entry point records with
// a resolver, and what it leaves alone without one.
#include <cstdlib>
#include <string>

#include "host/host_types.h"
#include "host/startup_state.h"
#include "platform/platform.h"
#include "support/host_fixture.h"
#include "support/trace_variable.h"

// Runs the plug-in's entry point with and without a resolver, then reads the globals it records.
// The null case needs that state still unset when it begins; the other goes through the fixture's
// host.
extern "C" void REALPluginMain(HostResolverFn resolver);

namespace {

TEST(StartUp, NullResolverLeavesTheStartUpStateUnset) {
  // With the switch off and the variable set, a switch still off afterwards shows start-up stopped
  // before reading it.
  DebugEnabled.store(false);
  SetTraceVariable("1");
  REALPluginMain(nullptr);
  SetTraceVariable(nullptr);

  EXPECT_EQ(HostResolver, nullptr);
  EXPECT_EQ(HostVersion, 0.0);
  EXPECT_EQ(PluginApiVersion, 9u);
  EXPECT_EQ(PluginName, nullptr);
  EXPECT_EQ(MainThreadId, 0u);
  EXPECT_FALSE(DebugEnabled.load()) << "KZRDEBUG was read";
  EXPECT_FALSE(OnMainThread());
}

TEST_F(HostScenario, StartUpTakesTheCallingThreadAsTheMainThread) {
  DebugEnabled.store(false);
  SetTraceVariable("True");
  host().LoadLinked(REALPluginMain);
  SetTraceVariable(nullptr);

  EXPECT_EQ(HostVersion, 2019.0);
  EXPECT_EQ(PluginApiVersion, 13u);
  // Stops the test here on null, since building a std::string from a null pointer is undefined.
  ASSERT_NE(PluginName, nullptr);
  EXPECT_EQ(std::string(PluginName), "Pellimore");
  EXPECT_EQ(MainThreadId, CurrentThreadId());
  EXPECT_NE(MainThreadId, 0u);
  EXPECT_TRUE(OnMainThread());
  EXPECT_TRUE(DebugEnabled.load());
  DebugEnabled.store(false);
}

}  // namespace
