// Many workers at once, with merging on: the host's own audit of the string
// references a worker gives back, and workers flooding their own and shared
// targets while windows close.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "simhost/entry_points.h"
#include "support/host_fixture.h"
#include "support/merging_sequences.h"
#include "support/merging_switch_and_counts.h"
#include "support/operation_rows.h"

namespace {

using simhost::Argument;

// ---- the host's own audit of string releases

// A worker that releases a string reference it did not take in its current
// call (say one taken in an earlier call, whose release may free the string
// there) is recorded; one it took in the same call, or the main thread's
// release, is not.
TEST_F(HostScenario, TheAuditRecordsAStringReleasedOffTheMainThreadThatTheCallDidNotTake) {
  host().Load();
  SkipThreadAudit();  // broken here on purpose
  simhost::Object* window = host().NewWindow();
  simhost::Object* bar = host().NewControl("Progressbar", window, "bar");
  simhost::String* kept = host().NewString("kept");
  simhost::String* passed = host().NewString("passed on");
  simhost::String* mainReleased = host().NewString("released on the main thread");
  std::thread first([&] {
    namespace entry = simhost::entry;
    entry::REALLockString(kept);
    entry::REALUnlockString(kept);  // taken by this thread: fine
    entry::REALLockString(passed);
    entry::REALLockString(mainReleased);
  });
  first.join();
  std::thread second([&] { simhost::entry::REALUnlockString(passed); });  // another thread's
  second.join();
  simhost::entry::REALUnlockString(mainReleased);
  std::thread third([&] {
    simhost::entry::REALLockString(kept);
    // A call of the program's in between: what was taken before it is not
    // this call's.
    EXPECT_TRUE(host().Call(bar, "SetValueThreadSafeKZR", {Argument::Integer(1)}));
    simhost::entry::REALUnlockString(kept);
  });
  third.join();
  host().PumpUntilIdle();
  const std::string suffix = "\", a reference not taken in this call";
  EXPECT_EQ(host().OffMainThreadTouches(),
            (std::vector<std::string>{"release of string #" + std::to_string(passed->id) + " \"passed on" + suffix,
                                      "release of string #" + std::to_string(kept->id) + " \"kept" + suffix}));
  for (simhost::String* string : {kept, passed, mainReleased}) host().EndOfCall(string);
}

// ---- many workers, many targets, windows closing

// Eight workers flood their own bars, labels and list boxes, and a window
// and a bar they share, with merging on, while the main thread pumps and
// closes some of the windows. Every target whose window stayed open ends
// with its worker's last value; the counts add up; the audits pass (no
// touch off the main thread, every reference given back, every text
// released on the main thread).
TEST_F(MergingScenario, WorkersFloodingTargetsWhileWindowsClose) {
  constexpr int kWorkers = 8;
  constexpr int kWindows = 4;  // two workers each
  constexpr int kClosing = 2;  // the first windows close mid-flood
  constexpr int kCalls = 1500;
  host().Load();
  SetMerging(host(), true);
  std::vector<simhost::Object*> windows;
  std::vector<simhost::Object*> shared;
  for (int w = 0; w < kWindows; ++w) {
    windows.push_back(host().NewWindow("window " + std::to_string(w)));
    shared.push_back(host().NewControl("Progressbar", windows[w], "shared bar " + std::to_string(w)));
  }
  struct Own {
    simhost::Object* bar;
    simhost::Object* label;
    simhost::Object* list;
  };
  std::vector<Own> own;
  for (int i = 0; i < kWorkers; ++i) {
    simhost::Object* window = windows[i % kWindows];
    const std::string n = std::to_string(i);
    own.push_back({host().NewControl("Progressbar", window, "bar " + n),
                   host().NewControl("Label", window, "label " + n),
                   host().NewControl("Listbox", window, "list " + n)});
  }
  // The program's variables: the workers call them after their windows close.
  std::vector<simhost::Object*> held(shared);
  for (const Own& o : own) held.insert(held.end(), {o.bar, o.label, o.list});
  for (simhost::Object* object : held) host().Hold(object);
  std::atomic<int> running{kWorkers};
  std::atomic<int64_t> callsMade{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < kWorkers; ++i) {
    workers.emplace_back([&, i] {
      simhost::Object* window = windows[i % kWindows];
      for (int call = 1; call <= kCalls; ++call) {
        switch (call % 6) {
          case 0:
            host().Call(own[i].bar, "SetValueThreadSafeKZR", {Argument::Integer(call)});
            break;
          case 1:
            host().Call(own[i].label, "SetTextThreadSafeKZR", {Argument::Text(host().NewString(TextOf(call)))});
            break;
          case 2:
            host().Call(own[i].list, "InvalidateCellThreadSafeKZR",
                        {Argument::Integer(call % 3), Argument::Integer(call % 2)});
            break;
          case 3:
            host().Call(window, "RefreshRectThreadSafeKZR",
                        {Argument::Integer(call % 50), Argument::Integer(i), Argument::Integer(10),
                         Argument::Integer(10), Argument::Boolean(static_cast<uint8_t>(call % 2))});
            break;
          case 4:
            host().Call(shared[i % kWindows], "SetValueThreadSafeKZR", {Argument::Integer(call)});
            break;
          case 5:
            host().Call(own[i].bar, "SetMaximumThreadSafeKZR", {Argument::Integer(100000 + call)});
            break;
        }
        ++callsMade;
      }
      // The last of each: a value and a text the window shows at the end.
      host().Call(own[i].bar, "SetValueThreadSafeKZR", {Argument::Integer(-i)});
      host().Call(own[i].label, "SetTextThreadSafeKZR",
                  {Argument::Text(host().NewString("last " + std::to_string(i)))});
      callsMade += 2;
      --running;
    });
  }
  bool closed = false;
  while (running.load() > 0) {
    host().Pump();
    if (!closed && callsMade.load() > kWorkers * kCalls / 2) {
      for (int w = 0; w < kClosing; ++w) host().CloseWindow(windows[w]);
      closed = true;
    }
  }
  for (std::thread& worker : workers) worker.join();
  if (!closed) {
    for (int w = 0; w < kClosing; ++w) host().CloseWindow(windows[w]);
  }
  host().PumpUntilIdle();

  int lastMaximumCall = kCalls;
  while (lastMaximumCall % 6 != 5) --lastMaximumCall;
  for (int i = 0; i < kWorkers; ++i) {
    if (i % kWindows < kClosing) continue;
    EXPECT_EQ(own[i].bar->integers["Value"], -i) << "worker " << i;
    EXPECT_EQ(own[i].bar->integers["Maximum"], 100000 + lastMaximumCall) << "worker " << i;
    EXPECT_EQ(own[i].label->strings["Text"], std::optional<std::string>("last " + std::to_string(i)));
  }
  Counts counts = ReadCounts(host());
  EXPECT_EQ(counts.deferred, callsMade.load());
  EXPECT_EQ(counts.refused, 0);
  EXPECT_GT(counts.merged, 0);
  ExpectDrainedCountsAddUp(counts);
  for (const simhost::StringRecord& string : host().StringRecords()) EXPECT_EQ(string.libraryReferences, 0);
  for (simhost::Object* object : held) host().Release(object);
}

}  // namespace
