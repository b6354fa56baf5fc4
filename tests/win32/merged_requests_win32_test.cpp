// Merged requests on real Win32 controls: a worker floods a progress bar, a
// label and a list box with merging on, and what Windows shows once the
// queue has drained is the last call's (position, text), the joined
// rectangle's update region, and, while a dialog's modal loop runs, the
// last value of a flood made meanwhile.
#include <string>
#include <thread>
#include <vector>

#include "support/merging_switch_and_counts.h"
#include "win32_scenario.h"

namespace {

using simhost::Argument;

class Win32Merging : public Win32Downloads {
 protected:
  void SetUp() override {
    Win32Downloads::SetUp();
    SetMerging(host(), true);
  }
};

TEST_F(Win32Merging, AFloodOfValuesAndTextsShowsTheLastOfEach) {
  std::thread worker([&] {
    for (int value = 1; value <= 99; ++value) {
      EXPECT_TRUE(host().Call(bar_, "SetValueThreadSafeKZR", {Argument::Integer(value)}));
      EXPECT_TRUE(host().Call(status_, "SetTextThreadSafeKZR",
                              {Argument::Text(host().NewString("file " + std::to_string(value)))}));
    }
    EXPECT_TRUE(host().Call(bar_, "SetValueThreadSafeKZR", {Argument::Integer(42)}));
    EXPECT_TRUE(host().Call(status_, "SetTextThreadSafeKZR", {Argument::Text(host().NewString("done"))}));
  });
  worker.join();
  EXPECT_EQ(Count(host(), "RequestsPendingThreadSafeKZR"), 2);
  EXPECT_NE(Position(Handle(bar_)), 42) << "the worker's call reached the control";
  host().PumpUntilIdle();
  EXPECT_EQ(Position(Handle(bar_)), 42);
  EXPECT_EQ(simhost::WindowTextOf(Handle(status_)), "done");
  Counts counts = ReadCounts(host());
  EXPECT_EQ(counts.deferred, 200);
  EXPECT_EQ(counts.merged, 198);
  ExpectDrainedCountsAddUp(counts);
  for (const simhost::StringRecord& string : host().StringRecords()) EXPECT_TRUE(string.freed) << string.bytes;
}

// Rectangles of one control join into their bounding box, cells of a list
// box stay apart: Windows' update regions show both.
TEST_F(Win32Merging, JoinedRectanglesAndCellsReachTheUpdateRegions) {
  Settle(Handle(window_));
  std::thread worker([&] {
    auto rectangle = [&](int x, int y) {
      EXPECT_TRUE(host().Call(bar_, "InvalidateThreadSafeKZR",
                              {Argument::Integer(x), Argument::Integer(y), Argument::Integer(4), Argument::Integer(4),
                               Argument::Boolean(0)}));
    };
    rectangle(2, 3);
    rectangle(20, 8);
    rectangle(10, 5);
    for (int i = 0; i < 5; ++i) {
      EXPECT_TRUE(host().Call(list_, "InvalidateCellThreadSafeKZR", {Argument::Integer(1), Argument::Integer(0)}));
      EXPECT_TRUE(host().Call(list_, "InvalidateCellThreadSafeKZR", {Argument::Integer(3), Argument::Integer(0)}));
    }
  });
  worker.join();
  EXPECT_EQ(Count(host(), "RequestsPendingThreadSafeKZR"), 3);
  host().PumpUntilIdle();
  RECT expectedBar = {2, 3, 24, 12};
  RECT client = {};
  GetClientRect(Handle(bar_), &client);
  IntersectRect(&expectedBar, &expectedBar, &client);
  RECT bar = UpdateBox(Handle(bar_));
  EXPECT_TRUE(EqualRect(&bar, &expectedBar)) << bar.left << ", " << bar.top << ", " << bar.right << ", " << bar.bottom;
  RECT first = {};
  RECT fourth = {};
  SendMessageW(Handle(list_), LB_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&first));
  SendMessageW(Handle(list_), LB_GETITEMRECT, 3, reinterpret_cast<LPARAM>(&fourth));
  RECT both = {};
  UnionRect(&both, &first, &fourth);
  RECT list = UpdateBox(Handle(list_));
  EXPECT_TRUE(EqualRect(&list, &both)) << list.left << ", " << list.top << ", " << list.right << ", " << list.bottom;
  EXPECT_EQ(ReadCounts(host()).merged, 2 + 8);
}

// While a dialog shown by an earlier request is up, a worker floods the bar;
// the dialog's own loop delivers the merged request, and the bar shows the
// flood's last value while the dialog is still up.
TEST_F(Win32Merging, ADialogsLoopDeliversAFloodMadeWhileItIsUp) {
  CallOnWorker(dialog_, "ShowModalWithinThreadSafeKZR", {Argument::Obj(window_)});
  host().OnShowModal([&] {
    std::thread worker([&] {
      for (int value = 1; value <= 60; ++value) {
        EXPECT_TRUE(host().Call(bar_, "SetValueThreadSafeKZR", {Argument::Integer(value)}));
      }
    });
    worker.join();
  });
  // The dialog is closed once the bar shows the last value, or after so many
  // turns of its loop that the value is not coming, so the test cannot hang.
  int positionWhileUp = -1;
  int turns = 0;
  windows().OnModalTurn([&] {
    if (Position(Handle(bar_)) != 60 && ++turns < 1000) return;
    positionWhileUp = Position(Handle(bar_));
    windows().PressDialogButton();
  });
  EXPECT_EQ(host().Pump(), 1u);
  EXPECT_EQ(positionWhileUp, 60);
  EXPECT_EQ(windows().Dialogs().size(), 1u);
  Counts counts = ReadCounts(host());
  EXPECT_EQ(counts.deferred, 61);
  EXPECT_EQ(counts.merged, 59);
  ExpectDrainedCountsAddUp(counts);
}

}  // namespace
