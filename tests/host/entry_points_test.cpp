// Binding of host entry points as the host's resolver sees it: exact names,
// one look-up per entry point once found, a look-up on every use while it is
// missing, and what the plug-in does without a few of them.
#include <functional>
#include <optional>
#include <thread>

#include "support/host_fixture.h"

using simhost::Argument;

namespace {

// Runs the call on a thread of its own, as a host program's worker would.
void OnWorker(const std::function<void()>& call) {
  std::thread worker(call);
  worker.join();
}

TEST_F(HostScenario, MissingEntryPointIsAskedForOnEveryCallAndNeverCalled) {
  // Both removed, so the references neither taken nor given back still
  // balance for the audit.
  host().RemoveEntryPoint("REALLockObject");
  host().RemoveEntryPoint("REALUnlockObject");
  host().Load();
  simhost::Object* bar = host().NewControl("Progressbar", host().NewWindow(), "bar");
  const int lockLookups = host().LookupCount("REALLockObject");

  for (int call = 1; call <= 2; ++call) {
    OnWorker([&] { EXPECT_TRUE(host().Call(bar, "SetValueThreadSafeKZR", {Argument::Integer(10 * call)})); });
    EXPECT_EQ(host().LookupCount("REALLockObject"), lockLookups + call);
    EXPECT_EQ(bar->libraryReferences, 0);

    // The deferred work does not depend on the references, and nothing taken
    // is given back.
    EXPECT_EQ(host().Pump(), 1u);
    EXPECT_EQ(bar->integers["Value"], 10 * call);
    EXPECT_EQ(bar->releases, 0);
  }
}

TEST_F(HostScenario, BoundEntryPointIsNeverAskedForAgain) {
  host().Load();
  simhost::Object* bar = host().NewControl("Progressbar", host().NewWindow(), "bar");
  for (int value = 1; value <= 5; ++value) {
    OnWorker([&] { EXPECT_TRUE(host().Call(bar, "SetValueThreadSafeKZR", {Argument::Integer(value)})); });
    EXPECT_EQ(host().Pump(), 1u);
    ASSERT_TRUE(host().Call(bar, "SetValueThreadSafeKZR", {Argument::Integer(-value)}));
  }
  EXPECT_EQ(bar->integers["Value"], -5);
  for (const char* name : {"REALLockObject", "REALUnlockObject", "PluginRegisterBackgroundTask",
                           "PluginUnregisterBackgroundTask", "REALSetPropValueInteger", "pluginObjectType",
                           "RuntimeObjectIsa", "getControlWindow", "REALGetPropValueInteger", "PluginRegisterModule"}) {
    EXPECT_EQ(host().LookupCount(name), 1) << name;
  }
}

TEST_F(HostScenario, EntryPointsAreAskedForByTheirExactNames) {
  host().Load();
  simhost::Object* bar = host().NewControl("Progressbar", host().NewWindow(), "bar");
  // A main-thread call runs the validity test.
  ASSERT_TRUE(host().Call(bar, "SetValueThreadSafeKZR", {Argument::Integer(3)}));
  EXPECT_EQ(bar->integers["Value"], 3);
  EXPECT_GT(host().LookupCount("pluginObjectType"), 0);
  EXPECT_EQ(host().LookupCount("PluginObjectType"), 0);
  EXPECT_GT(host().LookupCount("getControlWindow"), 0);
  EXPECT_EQ(host().LookupCount("GetControlWindow"), 0);
  EXPECT_GT(host().LookupCount("REALGetPropValueInteger"), 0);
  EXPECT_EQ(host().LookupCount("RealGetPropValueInteger"), 0);
}

TEST_F(HostScenario, WithoutBackgroundTasksAWorkerCallRaisesAndGivesBackItsReferences) {
  host().RemoveEntryPoint("PluginRegisterBackgroundTask");
  host().Load();
  simhost::Object* window = host().NewWindow();
  simhost::Object* bar = host().NewControl("Progressbar", window, "bar");
  simhost::Object* label = host().NewControl("Label", window, "label");
  simhost::String* text = host().NewString("hello");
  host().Hold(text);  // read after the call

  for (int call = 1; call <= 2; ++call) {
    std::optional<simhost::RaisedException> raised;
    OnWorker([&] {
      EXPECT_TRUE(host().Call(bar, "SetValueThreadSafeKZR", {Argument::Integer(50)}));
      raised = host().TakePendingException();
    });
    ASSERT_TRUE(raised.has_value());
    EXPECT_EQ(raised->className, "RuntimeException");
    EXPECT_EQ(raised->errorNumber, 0);
    EXPECT_TRUE(raised->message.has_value() && !raised->message->empty());
    // The reference taken for the request was given back on the worker, and
    // the missing entry point is asked for again on the next call.
    EXPECT_EQ(bar->libraryReferences, 0);
    EXPECT_EQ(bar->releases, call);
    EXPECT_EQ(host().LookupCount("PluginRegisterBackgroundTask"), call);
  }

  std::optional<simhost::RaisedException> raisedForText;
  OnWorker([&] {
    EXPECT_TRUE(host().Call(label, "SetTextThreadSafeKZR", {Argument::Text(text)}));
    raisedForText = host().TakePendingException();
  });
  ASSERT_TRUE(raisedForText.has_value());
  EXPECT_EQ(raisedForText->className, "RuntimeException");
  EXPECT_EQ(label->releases, 1);
  EXPECT_EQ(text->releases, 1);

  EXPECT_EQ(host().TaskCount(), 0u);
  EXPECT_EQ(host().Pump(), 0u);
  EXPECT_FALSE(host().TakePendingException().has_value());
  EXPECT_TRUE(host().Effects().empty());
}

TEST_F(HostScenario, WithoutIntegerPropertyReadsNoWindowOrControlIsValid) {
  host().RemoveEntryPoint("REALGetPropValueInteger");
  host().Load();
  simhost::Object* window = host().NewWindow();
  simhost::Object* bar = host().NewControl("Progressbar", window, "bar");
  simhost::Object* list = host().NewControl("Listbox", window, "list");

  ASSERT_TRUE(host().Call(bar, "SetValueThreadSafeKZR", {Argument::Integer(5)}));
  ASSERT_TRUE(host().Call(bar, "RefreshThreadSafeKZR", {Argument::Boolean(1)}));
  ASSERT_TRUE(host().Call(list, "InvalidateCellThreadSafeKZR", {Argument::Integer(1), Argument::Integer(2)}));
  ASSERT_TRUE(host().Call(window, "RefreshThreadSafeKZR", {Argument::Boolean(1)}));
  // Deferred work meets the same test on the main thread.
  OnWorker([&] { EXPECT_TRUE(host().Call(bar, "SetValueThreadSafeKZR", {Argument::Integer(6)})); });
  EXPECT_EQ(host().Pump(), 1u);

  EXPECT_TRUE(host().Effects().empty());
  // Each test asked again for the missing read.
  EXPECT_GE(host().LookupCount("REALGetPropValueInteger"), 5);
}

}  // namespace
