// The plug-in loads, negotiates and does its most common job.
#include <thread>

#include "support/host_fixture.h"

using simhost::Argument;

// The one scenario on the shipped build itself; the others load the test
// build, the same code with counted heap blocks.
TEST_F(HostScenario, WorkerSetsProgressBarValueOnNextTurn) {
  host().UsePluginBuild(simhost::PluginBuild::kShipped);
  host().Load();
  EXPECT_FALSE(host().LibraryBlockFigures().has_value());
  EXPECT_EQ(host().RegisteredPluginVersion(), 13);
  simhost::Object* window = host().NewWindow();
  simhost::Object* bar = host().NewControl("Progressbar", window, "bar");

  ASSERT_TRUE(host().Call(bar, "SetValueThreadSafeKZR", {Argument::Integer(42)}));
  EXPECT_EQ(bar->integers["Value"], 42);

  std::thread worker([&] { EXPECT_TRUE(host().Call(bar, "SetValueThreadSafeKZR", {Argument::Integer(50)})); });
  worker.join();
  EXPECT_EQ(bar->integers["Value"], 42);
  EXPECT_EQ(host().Pump(), 1u);
  EXPECT_EQ(bar->integers["Value"], 50);
}
