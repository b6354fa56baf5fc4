// What a strict host does that a forgiving one lets pass: task ids of any
// value, tasks called again from inside the host, hosts that can take a
// reference but not give it back, objects that die the moment nothing refers
// to them, a forked child, and a report of a failed string build that the
// host itself cuts short, and members its classes do not have.
#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "simhost/entry_points.h"
#include "support/host_fixture.h"
#include "support/host_methods.h"

namespace {

using simhost::Argument;
using simhost::Faults;

// ---- background tasks, odd but legal

struct TaskBehaviour {
  const char* name;
  std::function<void(Faults&)> set;
};

void PrintTo(const TaskBehaviour& row, std::ostream* out) { *out << row.name; }

class OddTasks : public HostScenario, public ::testing::WithParamInterface<TaskBehaviour> {};

// Two rounds of deferred calls, a property set and a dialog, each request
// performed exactly once and every task removed, whatever ids the host hands
// out and however it calls its tasks.
TEST_P(OddTasks, EveryRequestRunsOnceAndEveryTaskGoes) {
  host().ChangeFaults(GetParam().set);
  host().Load();
  simhost::Object* window = host().NewWindow();
  simhost::Object* bar = host().NewControl("Progressbar", window, "bar");
  for (int round = 1; round <= 2; ++round) {
    simhost::Object* dialog = host().NewDialog("dialog " + std::to_string(round));
    CallOnWorker(bar, "SetValueThreadSafeKZR", {Argument::Integer(10 * round)});
    CallOnWorker(dialog, "ShowModalThreadSafeKZR", {});
    host().Release(dialog);  // the program's last use
    ASSERT_EQ(host().TaskCount(), 2u);
    host().PumpUntilIdle(10);
    EXPECT_EQ(host().TaskCount(), 0u);
    EXPECT_EQ(bar->integers["Value"], 10 * round);
  }
  std::vector<simhost::Effect> effects = host().Effects();
  ASSERT_EQ(effects.size(), 4u) << "each request performed once";
  EXPECT_EQ(effects[0].what, "Value");
  EXPECT_EQ(effects[1].what, host_methods::kShowModal);
  EXPECT_EQ(host().UnregisteredUnknownTasks(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, OddTasks,
    ::testing::Values(TaskBehaviour{"IdsFromZero", [](Faults& f) { f.firstTaskId = 0; }},
                      TaskBehaviour{"IdsFromTheLargest", [](Faults& f) { f.firstTaskId = 0xFFFFFFFF; }},
                      TaskBehaviour{"IdsReused",
                                    [](Faults& f) {
                                      f.firstTaskId = 0;
                                      f.reuseTaskIds = true;
                                    }},
                      TaskBehaviour{"CalledWhileUnregistering", [](Faults& f) { f.callTaskWhileUnregistering = true; }},
                      TaskBehaviour{"CalledTwicePerTurn", [](Faults& f) { f.callTasksTwicePerTurn = true; }},
                      TaskBehaviour{"CalledFromAnotherThreadFirst",
                                    [](Faults& f) { f.callTasksFromWorkerFirst = true; }},
                      TaskBehaviour{"CalledWhileRegistering", [](Faults& f) { f.callTaskWhileRegistering = true; }},
                      TaskBehaviour{"AllAtOnce",
                                    [](Faults& f) {
                                      f.firstTaskId = 0;
                                      f.reuseTaskIds = true;
                                      f.callTaskWhileUnregistering = true;
                                      f.callTasksTwicePerTurn = true;
                                      f.callTasksFromWorkerFirst = true;
                                      f.callTaskWhileRegistering = true;
                                    }}),
    [](const ::testing::TestParamInfo<TaskBehaviour>& param) { return std::string(param.param.name); });

// On a host that cannot remove a task, a dialog's modal loop that runs the
// host's tasks calls the dialog's own task again while it is up: the dialog
// is shown once and its button released once.
TEST_F(HostScenario, WithoutTaskRemovalADeferredDialogIsShownOnceWhileItsLoopPumps) {
  host().RemoveEntryPoint("PluginUnregisterBackgroundTask");
  host().Load();
  SkipTaskAudit();  // such a host keeps every task, and its job, for good
  simhost::Object* dialog = host().NewDialog();
  size_t ranInside = 0;
  int shown = 0;
  host().OnShowModal([&] {
    ++shown;
    for (int turn = 0; turn < 3; ++turn) ranInside += host().Pump();
  });
  CallOnWorker(dialog, "ShowModalThreadSafeKZR", {});
  for (int turn = 0; turn < 3; ++turn) host().Pump();
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(ranInside, 3u) << "the task is called, and does nothing";
  ASSERT_EQ(dialog->calls.size(), 1u);
  std::vector<simhost::FreedObject> freed = host().FreedObjects();
  ASSERT_EQ(freed.size(), 1u);
  EXPECT_EQ(freed[0].className, "MessageDialogButton");
  EXPECT_EQ(freed[0].releases, 1);
}

// ---- the plug-in's own references keep what it names alive

// The program lets go of everything the moment its calls return (and the
// dialog's parent window closes); the plug-in's references alone keep the
// dialog, its parent and the text alive until the work is done, and then
// nothing of them is left.
TEST_F(HostScenario, ThePluginsReferencesAloneKeepWhatARequestNamesAliveThroughItsWork) {
  host().Load();
  simhost::Object* window = host().NewWindow();
  simhost::Object* label = host().NewControl("Label", window, "label");
  simhost::Object* parent = host().NewWindow("parent");
  simhost::Object* dialog = host().NewDialog();
  CallOnWorker(label, "SetTextThreadSafeKZR", {Argument::Text(host().NewString("late"))});
  CallOnWorker(dialog, "ShowModalWithinThreadSafeKZR", {Argument::Obj(parent)});
  const uint64_t parentId = parent->id;
  host().Release(dialog);
  // The parent window closes and the program lets go of it; a dialog's
  // parent is not tested, so it is still passed on.
  host().CloseWindow(parent);
  host().Release(parent);
  ASSERT_EQ(host().PumpUntilIdle(), 2u);

  EXPECT_EQ(label->strings["Text"], std::optional<std::string>("late"));
  std::vector<simhost::Effect> effects = host().Effects();
  ASSERT_EQ(effects.size(), 2u);
  EXPECT_EQ(effects[1].targetLabel, "dialog");
  EXPECT_EQ(effects[1].value, "#" + std::to_string(parentId));
  // Released once each, after the work, and so freed.
  std::vector<std::string> freed;
  for (const simhost::FreedObject& object : host().FreedObjects()) freed.push_back(object.label);
  EXPECT_NE(std::find(freed.begin(), freed.end(), "dialog"), freed.end());
  EXPECT_NE(std::find(freed.begin(), freed.end(), "parent"), freed.end());
  for (const simhost::StringRecord& string : host().StringRecords()) {
    EXPECT_TRUE(string.freed) << string.bytes;
  }
}

// A host that can take a reference but never give one back: the plug-in
// still takes them, so what its requests name outlives the program's hold,
// and keeps those objects alive for good.
TEST_F(HostScenario, WithoutReleasesRequestsStillHoldWhatTheyName) {
  host().RemoveEntryPoint("REALUnlockObject");
  host().RemoveEntryPoint("REALUnlockString");
  host().Load();
  SkipReferenceAudit();  // the references are kept on purpose
  simhost::Object* window = host().NewWindow();
  simhost::Object* bar = host().NewControl("Progressbar", window, "bar");
  simhost::Object* label = host().NewControl("Label", window, "label");
  CallOnWorker(bar, "SetValueThreadSafeKZR", {Argument::Integer(5)});
  CallOnWorker(label, "SetTextThreadSafeKZR", {Argument::Text(host().NewString("kept"))});
  ASSERT_EQ(host().Pump(), 2u);
  EXPECT_EQ(label->strings["Text"], std::optional<std::string>("kept"));

  // The window closes before this request runs; the bar is still there for
  // the validity test, which drops the request.
  CallOnWorker(bar, "SetValueThreadSafeKZR", {Argument::Integer(9)});
  host().CloseWindow(window);
  ASSERT_EQ(host().Pump(), 1u);
  EXPECT_EQ(bar->integers["Value"], 5);
  for (const std::string& problem : host().ReferenceProblems()) {
    EXPECT_NE(problem.find("references held by the plug-in"), std::string::npos) << problem;
  }
  EXPECT_EQ(bar->libraryReferences, 2);
}

// ---- the audit of user-interface objects touched off the main thread

// Every kind of host call that reads or writes a user-interface object is
// recorded when a worker makes it, with what it was and on which object;
// the same calls on an exception object are not.
TEST_F(HostScenario, TheAuditRecordsEveryTouchOfAUserInterfaceObjectOffTheMainThread) {
  host().Load();
  SkipThreadAudit();  // broken here on purpose
  simhost::Object* window = host().NewWindow("window");
  simhost::Object* bar = host().NewControl("Progressbar", window, "bar");
  simhost::Object* exception = host().NewObject("RuntimeException", "exception");
  std::thread worker([&] {
    namespace entry = simhost::entry;
    for (simhost::Object* object : {bar, exception}) {
      const char* property = object == bar ? "Value" : "ErrorNumber";
      entry::RuntimeObjectIsa(object, entry::pluginObjectType("RectControl"));
      int64_t value = 0;
      entry::REALGetPropValueInteger(object, property, &value);
      entry::REALSetPropValueInteger(object, property, 1);
    }
    entry::getControlWindow(bar);
    entry::REALLoadObjectMethod(bar, host_methods::kRefresh);
    auto refresh = reinterpret_cast<void (*)(simhost::Object*, uint8_t)>(
        entry::REALLoadObjectMethod(window, host_methods::kRefresh));
    refresh(window, 1);
  });
  worker.join();
  const std::string barName = " on Progressbar #" + std::to_string(bar->id) + " bar";
  const std::string windowName = " on Window #" + std::to_string(window->id) + " window";
  EXPECT_EQ(
      host().OffMainThreadTouches(),
      (std::vector<std::string>{
          "class test RectControl" + barName, "reading Value" + barName, "Value" + barName, "window look-up" + barName,
          std::string("method lookup ") + host_methods::kRefresh + barName,
          std::string("method lookup ") + host_methods::kRefresh + windowName, host_methods::kRefresh + windowName}));
}

// ---- members the host does not have

// A property set or read, a method look-up or a call that the host's
// classes do not offer does nothing and is a misuse naming the class and
// the member; every scenario's audit reports it.
struct MissingMember {
  const char* name;
  std::function<void(simhost::Object* bar, simhost::Object* label)> use;
  const char* problem;
};

void PrintTo(const MissingMember& row, std::ostream* out) { *out << row.name; }

class MissingMembers : public HostScenario, public ::testing::WithParamInterface<MissingMember> {};

TEST_P(MissingMembers, AreMisusesNamingTheClassAndTheMember) {
  host().Load();
  SkipReferenceAudit();  // broken here on purpose
  simhost::Object* window = host().NewWindow();
  simhost::Object* bar = host().NewControl("Progressbar", window, "bar");
  simhost::Object* label = host().NewControl("Label", window, "label");
  GetParam().use(bar, label);
  EXPECT_EQ(host().ReferenceProblems(), (std::vector<std::string>{GetParam().problem}));
  EXPECT_TRUE(host().Effects().empty());
  EXPECT_TRUE(bar->integers.empty());
  EXPECT_TRUE(bar->booleans.empty());
}

namespace entry = simhost::entry;

INSTANTIATE_TEST_SUITE_P(
    Uses, MissingMembers,
    ::testing::Values(MissingMember{"PropertySet",
                                    [](simhost::Object* bar, simhost::Object*) {
                                      EXPECT_EQ(entry::REALSetPropValueInteger(bar, "Valu", 1), 0);
                                    },
                                    "Progressbar has no property Valu"},
                      MissingMember{"PropertySetOfTheWrongType",
                                    [](simhost::Object* bar, simhost::Object*) {
                                      EXPECT_EQ(entry::REALSetPropValueBoolean(bar, "Value", 1), 0);
                                    },
                                    "Progressbar has no boolean property Value (it is of type integer)"},
                      MissingMember{"PropertyRead",
                                    [](simhost::Object* bar, simhost::Object*) {
                                      int64_t value = 0;
                                      EXPECT_EQ(entry::REALGetPropValueInteger(bar, "ControlCount", &value), 0);
                                    },
                                    "Progressbar has no property ControlCount"},
                      MissingMember{"MethodLookup",
                                    [](simhost::Object* bar, simhost::Object*) {
                                      EXPECT_EQ(entry::REALLoadObjectMethod(bar, host_methods::kInvalidateCell),
                                                nullptr);
                                    },
                                    "Progressbar has no method InvalidateCell ( Row as Integer,Column as Integer )"},
                      // A function looked up on a list box, called on another class.
                      MissingMember{"MethodCallOnAnotherClass",
                                    [](simhost::Object*, simhost::Object* label) {
                                      simhost::Object* list =
                                          simhost::Host::Current().NewControl("Listbox", label->window);
                                      auto invalidateCell =
                                          reinterpret_cast<void (*)(simhost::Object*, int64_t, int64_t)>(
                                              entry::REALLoadObjectMethod(list, host_methods::kInvalidateCell));
                                      ASSERT_NE(invalidateCell, nullptr);
                                      invalidateCell(label, 1, 2);
                                    },
                                    "Label has no method InvalidateCell ( Row as Integer,Column as Integer )"}),
    [](const ::testing::TestParamInfo<MissingMember>& row) { return std::string(row.param.name); });

// ---- a report of a failed string build, cut short by the host

#ifndef _WIN32
// The host throws out of PluginNewInstance while the plug-in reports a
// failed string build. The next failure on the same thread is reported
// again: nothing is left over from the first.
TEST_F(HostScenario, AReportCutShortByTheHostLeavesNothingBehind) {
  host().Load();
  // The report's message string, built before the host threw, is never
  // given back: the host cut the plug-in short. Nothing else may be amiss.
  SkipReferenceAudit();
  auto unnamed = [] { throw 42; };
  bool thrown = false;
  host().ChangeFaults([&](Faults& faults) {
    faults.nextStringBuild = unnamed;
    faults.onNewInstance = [&thrown] {
      if (thrown) return;
      thrown = true;
      throw std::runtime_error("the host gives up");
    };
  });
  EXPECT_THROW(host().CallAs("Progressbar", nullptr, "SetValueThreadSafeKZR", {Argument::Integer(1)}),
               std::runtime_error);
  EXPECT_TRUE(thrown);
  host().TakePendingException();

  host().ThrowOnNextStringBuild(unnamed);
  ASSERT_TRUE(host().CallAs("Progressbar", nullptr, "SetValueThreadSafeKZR", {Argument::Integer(1)}));
  std::vector<simhost::RaisedException> raised = host().RaisedExceptions();
  ASSERT_EQ(raised.size(), 2u);
  EXPECT_EQ(raised[0].className, "RuntimeException");
  EXPECT_EQ(raised[0].message, std::optional<std::string>("Sorry, but there was an unnamed C++ Exception."));
  EXPECT_EQ(raised[1].className, "NilObjectException");
  EXPECT_EQ(raised[1].message, std::nullopt) << "its message could not be built";
  std::vector<std::string> problems = host().ReferenceProblems();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("\"Sorry, but there was an unnamed C++ Exception.\": 1 references held"),
            std::string::npos)
      << problems[0];
}
#endif  // a host's own C++ exception through the plug-in's frames is a POSIX-build scenario

// ---- fork

#ifndef _WIN32
// Runs `child` in a child forked from the calling thread; true when it
// exited with 0.
bool InForkedChild(const std::function<bool()>& child) {
  pid_t pid = fork();
  if (pid == 0) _exit(child() ? 0 : 1);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A child forked from the main thread goes on as the host's main thread: a
// call there acts at once, as in the parent. One forked from a worker has no
// main thread: its call is deferred.
TEST_F(HostScenario, AForkedChildKeepsTheThreadItWasForkedFrom) {
  host().Load();
  simhost::Object* bar = host().NewControl("Progressbar", host().NewWindow(), "bar");
  EXPECT_TRUE(InForkedChild([&] {
    host().Call(bar, "SetValueThreadSafeKZR", {Argument::Integer(7)});
    return bar->integers["Value"] == 7 && host().TaskCount() == 0;
  })) << "forked from the main thread";
  bool fromWorker = false;
  std::thread worker([&] {
    fromWorker = InForkedChild([&] {
      host().Call(bar, "SetValueThreadSafeKZR", {Argument::Integer(8)});
      return bar->integers.count("Value") == 0 && host().TaskCount() == 1;
    });
  });
  worker.join();
  EXPECT_TRUE(fromWorker) << "forked from a worker";
  // The parent is as it was.
  host().Call(bar, "SetValueThreadSafeKZR", {Argument::Integer(7)});
  EXPECT_EQ(bar->integers["Value"], 7);
}
#endif

}  // namespace
