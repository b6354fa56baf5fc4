// The thread-safe operations on real Win32 controls: every row of
// the operation table (support/operation_rows.h), on each of its classes,
// called on the main thread, from a worker and then pumped, from a worker
// whose target's window is destroyed before the pump, and on a nil target.
// What each did is read back from Windows the way the simulated host's
// member table says its effect shows (a position, a text, a state, an update
// region, paint messages, a dialog); before the call the window is put in
// the opposite state (disabled for an enable, hidden for a show, validated
// for an invalidate), so that every read-back can fail. A row whose effect
// cannot be read back fails, naming what is missing.
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "support/operation_rows.h"
#include "win32_scenario.h"

namespace {

using Case = RowOnClass;

class Win32OperationTable : public Win32Scenario, public ::testing::WithParamInterface<Case> {
 protected:
  const OperationRow& Row() const { return GetParam().row; }
  const char* ClassName() const { return GetParam().className; }
  std::vector<simhost::Argument> Arguments() const { return HostArguments(Row(), scene_.text, scene_.window); }

  // What the host member receives, as far as a read-back needs it: the
  // row's arguments (a trailing default the plug-in fills in is not read
  // back).
  std::vector<simhost::Value> Received() const {
    std::vector<simhost::Value> values;
    for (const RowArgument& argument : Row().arguments) {
      switch (argument.kind) {
        case RowArgument::Kind::kInteger:
          values.push_back(simhost::Value::Integer(argument.value));
          break;
        case RowArgument::Kind::kBoolean:
          values.push_back(simhost::Value::Boolean(static_cast<uint8_t>(argument.value)));
          break;
        case RowArgument::Kind::kText:
          values.push_back(simhost::Value::Text(kRowText));
          break;
        case RowArgument::Kind::kParentWindow:
          values.push_back(simhost::Value::Of(scene_.window));
          break;
      }
    }
    return values;
  }

  // The scene, with the target's window in the state opposite to what the
  // operation shows. A failure here stops the test before its body.
  void SetUp() override {
    Win32Scenario::SetUp();
    host().Load();
    scene_ = MakeScene(host(), Row(), ClassName());
    if (std::strcmp(ClassName(), "Listbox") == 0) {
      for (int row = 0; row < 8; ++row) host().AddRow(scene_.target, "row " + std::to_string(row));
    }
    std::string missing = windows().CannotShow(*scene_.target, Row().effect);
    ASSERT_TRUE(missing.empty()) << missing;
    Settle(Handle(scene_.window));
    windows().PutInOppositeState(*scene_.target, Row().effect, Received());
    if (IsDialog(Row())) {
      // The dialog is closed with its own button once it is up.
      host().OnShowModal([this] { EXPECT_TRUE(windows().PressDialogButton()); });
    }
    ASSERT_FALSE(Shows()) << "the control shows the effect before the operation";
  }

  void CallOnWorker() {
    std::thread worker([this] { EXPECT_TRUE(host().Call(scene_.target, Row().method, Arguments())); });
    worker.join();
  }

  // Whether Windows shows what the row's operation does.
  bool Shows() { return windows().Shows(*scene_.target, Row().effect, Received()); }

  // A dialog within a live parent is owned by it and disables it while up.
  void ExpectDialogOwnedAsGiven(bool parentAlive) {
    std::vector<simhost::ShownDialog> dialogs = windows().Dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_TRUE(dialogs[0].visibleWhileUp);
    EXPECT_EQ(dialogs[0].depth, 1);
    bool owned = TakesParent(Row()) && parentAlive;
    EXPECT_EQ(dialogs[0].owner, owned ? Handle(scene_.window) : nullptr);
    EXPECT_EQ(dialogs[0].ownerDisabledWhileUp, owned);
    EXPECT_FALSE(IsWindow(dialogs[0].handle)) << "the dialog is still there";
    if (owned) {
      EXPECT_TRUE(IsWindowEnabled(Handle(scene_.window))) << "the owner stayed disabled";
    }
  }

  Scene scene_;
};

TEST_P(Win32OperationTable, OnTheMainThreadTheControlShowsItAtOnce) {
  ASSERT_TRUE(host().Call(scene_.target, Row().method, Arguments()));
  EXPECT_EQ(host().TaskCount(), 0u);
  EXPECT_TRUE(Shows());
  if (IsDialog(Row())) ExpectDialogOwnedAsGiven(true);
}

TEST_P(Win32OperationTable, FromAWorkerTheControlShowsItAfterThePump) {
  CallOnWorker();
  EXPECT_FALSE(Shows()) << "the worker's call reached the control";
  EXPECT_EQ(host().Pump(), 1u);
  EXPECT_TRUE(Shows());
  if (IsDialog(Row())) ExpectDialogOwnedAsGiven(true);
}

TEST_P(Win32OperationTable, FromAWorkerNothingReachesAWindowDestroyedBeforeThePump) {
  CallOnWorker();
  HWND window = Handle(scene_.window);
  host().CloseWindow(scene_.window);
  ASSERT_FALSE(IsWindow(window));
  host().PumpUntilIdle();
  // A dialog still comes up, without an owner; nothing is sent to the
  // destroyed windows (the audit records any such message).
  if (IsDialog(Row())) {
    ExpectDialogOwnedAsGiven(false);
  }
  EXPECT_TRUE(host().ReferenceProblems().empty());
  EXPECT_EQ(scene_.target->libraryReferences, 0);
  EXPECT_EQ(scene_.target->releases, 1);
}

TEST_P(Win32OperationTable, ANilTargetRaisesAndShowsNothing) {
  ASSERT_TRUE(host().CallAs(ClassName(), nullptr, Row().method, Arguments()));
  std::optional<simhost::RaisedException> raised = host().TakePendingException();
  ASSERT_TRUE(raised.has_value());
  EXPECT_EQ(raised->className, "NilObjectException");
  EXPECT_EQ(host().TaskCount(), 0u);
  EXPECT_FALSE(Shows());
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return RowOnClassName(info.param); }

INSTANTIATE_TEST_SUITE_P(EveryOperation, Win32OperationTable, ::testing::ValuesIn(EveryRowOnEveryClass()), CaseName);

}  // namespace
