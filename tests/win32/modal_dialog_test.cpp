// A message dialog shown from a worker on real windows: its modal loop goes
// on serving the other workers' requests while it is up, it is shown once,
// and the button it returns is released.
#include <string>
#include <thread>
#include <vector>

#include "win32_scenario.h"

namespace {

using simhost::Argument;

class Win32ModalDialog : public Win32Downloads {};

TEST_F(Win32ModalDialog, WhileItIsUpOtherWorkersRequestsArePerformed) {
  CallOnWorker(dialog_, "ShowModalWithinThreadSafeKZR", {Argument::Obj(window_)});
  ASSERT_EQ(host().TaskCount(), 1u);

  // Once the dialog is up, another worker moves the bar; the dialog's own
  // loop has to perform that, and the dialog is closed once it has.
  int shown = 0;
  int positionWhileUp = -1;
  bool dialogUpThen = false;
  host().OnShowModal([&] {
    ++shown;
    CallOnWorker(bar_, "SetValueThreadSafeKZR", {Argument::Integer(60)});
  });
  windows().OnModalTurn([&] {
    if (Position(Handle(bar_)) != 60) return;
    positionWhileUp = 60;
    dialogUpThen = IsWindowVisible(windows().CurrentDialog()) != FALSE;
    windows().PressDialogButton();
  });

  EXPECT_EQ(host().Pump(), 1u);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(positionWhileUp, 60);
  EXPECT_TRUE(dialogUpThen);
  std::vector<simhost::ShownDialog> dialogs = windows().Dialogs();
  ASSERT_EQ(dialogs.size(), 1u) << "the dialog was shown again";
  EXPECT_EQ(dialogs[0].message, "All files downloaded");
  EXPECT_EQ(dialogs[0].owner, Handle(window_));
  EXPECT_TRUE(dialogs[0].ownerDisabledWhileUp);
  EXPECT_EQ(dialogs[0].depth, 1);
  EXPECT_GE(dialogs[0].tasksServed, 1u);
  EXPECT_EQ(windows().CurrentDialog(), nullptr);
  EXPECT_TRUE(IsWindowEnabled(Handle(window_)));
  // The pressed button was handed to the plug-in, which released it.
  EXPECT_TRUE(host().ReferenceProblems().empty());
}

TEST_F(Win32ModalDialog, ClosingItsOwnerWhileItIsUpEndsItWithoutAMessageToEither) {
  CallOnWorker(dialog_, "ShowModalWithinThreadSafeKZR", {Argument::Obj(window_)});
  HWND window = Handle(window_);
  host().OnShowModal([&] { host().CloseWindow(window_); });
  EXPECT_EQ(host().Pump(), 1u);
  std::vector<simhost::ShownDialog> dialogs = windows().Dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].owner, window);
  EXPECT_FALSE(IsWindow(dialogs[0].handle));
  EXPECT_FALSE(IsWindow(window));
  // Any message to the destroyed owner or dialog would be recorded here.
  EXPECT_TRUE(host().ReferenceProblems().empty());
}

// A host whose task ids start at 0 and which calls a task again while
// removing it and twice a turn, with a program that drops its dialog as soon
// as it has asked for it: the dialog's loop still shows it once, the bar's
// request is performed once, and the dialog and its button are freed after.
TEST_F(Win32ModalDialog, OnAStrictHostItIsShownOnceAndFreedAfter) {
  host().ChangeFaults([](simhost::Faults& faults) {
    faults.firstTaskId = 0;
    faults.callTaskWhileUnregistering = true;
    faults.callTasksTwicePerTurn = true;
  });
  windows().SetDialogAutoClose(1);
  CallOnWorker(dialog_, "ShowModalWithinThreadSafeKZR", {Argument::Obj(window_)});
  CallOnWorker(bar_, "SetValueThreadSafeKZR", {Argument::Integer(40)});
  host().Release(dialog_);  // the program's last use
  host().PumpUntilIdle();
  EXPECT_EQ(host().TaskCount(), 0u);
  EXPECT_EQ(Position(Handle(bar_)), 40);
  std::vector<simhost::ShownDialog> dialogs = windows().Dialogs();
  ASSERT_EQ(dialogs.size(), 1u) << "the dialog was shown again";
  EXPECT_EQ(dialogs[0].owner, Handle(window_));
  std::vector<std::string> freed;
  for (const simhost::FreedObject& object : host().FreedObjects()) freed.push_back(object.label);
  EXPECT_EQ(freed, (std::vector<std::string>{"pressed button", "All files downloaded"}));
  EXPECT_TRUE(host().ReferenceProblems().empty());
}

TEST_F(Win32ModalDialog, ClosesItselfWhenToldToAndTheLoopGoesOn) {
  windows().SetDialogAutoClose(1);
  CallOnWorker(dialog_, "ShowModalThreadSafeKZR", {});
  host().PumpUntilIdle();
  std::vector<simhost::ShownDialog> dialogs = windows().Dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].owner, nullptr);
  EXPECT_FALSE(IsWindow(dialogs[0].handle));
}

}  // namespace
