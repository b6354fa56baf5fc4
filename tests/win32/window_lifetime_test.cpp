// Real windows and the threads and lifetimes around them: requests queued for
// a window that is destroyed before they run, a worker's call that touches
// nothing, and the backend's own checks, which must catch a call on the wrong
// thread or on a destroyed window.
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "simhost/host_members.h"
#include "win32_scenario.h"

namespace {

using simhost::Argument;

class Win32Windows : public Win32Downloads {};

TEST_F(Win32Windows, RequestsQueuedForADestroyedWindowAreDroppedWithoutAMessage) {
  std::thread worker([&] {
    host().Call(bar_, "SetValueThreadSafeKZR", {Argument::Integer(30)});
    host().Call(status_, "SetTextThreadSafeKZR", {Argument::Text(host().NewString("late"))});
    host().Call(list_, "InvalidateCellThreadSafeKZR", {Argument::Integer(1), Argument::Integer(0)});
    host().Call(list_, "SetEnabledThreadSafeKZR", {Argument::Boolean(0)});
    host().Call(window_, "RefreshThreadSafeKZR", {});
  });
  worker.join();
  ASSERT_EQ(host().TaskCount(), 5u);
  host().CloseWindow(window_);
  EXPECT_EQ(host().PumpUntilIdle(), 5u);
  // The host records any message that would have reached a destroyed
  // window; the audit then finds every reference given back.
  EXPECT_TRUE(host().ReferenceProblems().empty());
  EXPECT_TRUE(host().Effects().empty());
  // Once the requests let go of them, the window's controls are freed, and
  // the backend has forgotten them.
  std::vector<std::string> freed;
  for (const simhost::FreedObject& object : host().FreedObjects()) freed.push_back(object.label);
  std::sort(freed.begin(), freed.end());
  EXPECT_EQ(freed, (std::vector<std::string>{"files", "progress", "status"}));
  EXPECT_EQ(Handle(bar_), nullptr);
}

TEST_F(Win32Windows, InvalidateCellFromAWorkerTouchesNothingOnTheWorker) {
  // The list box is tested when the request runs on the main thread; the
  // worker neither reads it nor touches a window.
  CallOnWorker(list_, "InvalidateCellThreadSafeKZR", {Argument::Integer(2), Argument::Integer(0)});
  EXPECT_TRUE(host().OffMainThreadTouches().empty());
  Settle(Handle(window_));
  EXPECT_EQ(host().Pump(), 1u);
  RECT cell = {};
  SendMessageW(Handle(list_), LB_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&cell));
  RECT box = UpdateBox(Handle(list_));
  EXPECT_TRUE(EqualRect(&box, &cell));
}

TEST_F(Win32Windows, TheBackendRecordsACallOffTheThreadThatCreatedTheWindow) {
  SkipThreadAudit();
  std::thread worker(
      [&] { windows().MemberApplied(*bar_, *simhost::FindMember(bar_->cls, "Value"), {simhost::Value::Integer(80)}); });
  worker.join();
  EXPECT_EQ(Position(Handle(bar_)), 0) << "the call was made";
  ASSERT_EQ(host().OffMainThreadTouches().size(), 1u);
  EXPECT_EQ(host().OffMainThreadTouches()[0], "setting Value on progress off the thread that created its window");
}

TEST_F(Win32Windows, TheBackendRecordsACallOnADestroyedWindow) {
  SkipReferenceAudit();
  host().Hold(status_);  // used after its window closed
  host().CloseWindow(window_);
  windows().MemberApplied(*status_, *simhost::FindMember(status_->cls, "Text"), {simhost::Value::Text("too late")});
  ASSERT_EQ(host().ReferenceProblems().size(), 1u);
  EXPECT_EQ(host().ReferenceProblems()[0], "setting Text on the destroyed window of status");
}

}  // namespace
