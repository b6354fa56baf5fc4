// The thread-safe operations on real Win32 controls: every row of
// the operation table (support/operation_rows.h), on each of its classes,
// called on the main thread, from a worker and then pumped, from a worker
// whose target's window is destroyed before the pump, and on a nil target.
// What each did is read back from Windows: before it the control is put in
// the opposite state (disabled for an enable, hidden for a show, validated
// for an invalidate), so that every read-back can fail.
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "support/operation_rows.h"
#include "win32_scenario.h"

namespace {

// What Windows shows after an operation, told by the effect the host
// records for it. Each effect a row names must have its read-back here: a
// row whose effect has none fails, naming it.
enum class Shown { kPosition, kMaximum, kMinimum, kText, kEnabled, kVisible, kPainted, kUpdateRegion, kDialog };

std::optional<Shown> ShownBy(const OperationRow& row) {
  namespace d = simhost::declarations;
  static const std::map<std::string, Shown> kReadBacks = {
      {"Value", Shown::kPosition},
      {"Maximum", Shown::kMaximum},
      {"Minimum", Shown::kMinimum},
      {"Text", Shown::kText},
      {"Enabled", Shown::kEnabled},
      {"Visible", Shown::kVisible},
      {d::kRefresh, Shown::kPainted},
      {d::kRefreshRect, Shown::kPainted},
      {d::kInvalidate, Shown::kUpdateRegion},
      {d::kInvalidateRect, Shown::kUpdateRegion},
      {d::kInvalidateCell, Shown::kUpdateRegion},
      {d::kShowModal, Shown::kDialog},
      {d::kShowModalWithin, Shown::kDialog},
  };
  auto found = kReadBacks.find(row.effect);
  if (found == kReadBacks.end()) return std::nullopt;
  return found->second;
}

using Case = RowOnClass;

class Win32OperationTable : public Win32Scenario, public ::testing::WithParamInterface<Case> {
 protected:
  const OperationRow& Row() const { return GetParam().row; }
  const char* ClassName() const { return GetParam().className; }
  Shown What() const { return *ShownBy(Row()); }
  int64_t Value() const { return Row().arguments.empty() ? 0 : Row().arguments[0].value; }
  std::vector<simhost::Argument> Arguments() const { return HostArguments(Row(), scene_.text, scene_.window); }

  // A failure here stops the test before its body.
  void SetUp() override {
    Win32Scenario::SetUp();
    ASSERT_TRUE(ShownBy(Row()).has_value()) << "no Win32 read-back for the effect " << Row().effect;
  }

  void Prepare() {
    host().Load();
    scene_ = MakeScene(host(), Row(), ClassName());
    if (std::strcmp(ClassName(), "Listbox") == 0) {
      for (int row = 0; row < 8; ++row) host().AddRow(scene_.target, "row " + std::to_string(row));
    }
    target_ = Handle(scene_.target);
    if (!IsDialog(Row())) {
      ASSERT_NE(target_, nullptr);
    }
    Settle(Handle(scene_.window));
    switch (What()) {
      case Shown::kEnabled:
        EnableWindow(target_, Value() == 0);
        break;
      case Shown::kVisible:
        ShowWindow(target_, Value() == 0 ? SW_SHOWNA : SW_HIDE);
        break;
      case Shown::kPainted:
        paintsBefore_ = windows().Paints(scene_.target);
        break;
      case Shown::kDialog:
        // The dialog is closed with its own button once it is up.
        host().OnShowModal([this] { EXPECT_TRUE(windows().PressDialogButton()); });
        break;
      default:
        break;
    }
    ASSERT_FALSE(Shows()) << "the control shows the effect before the operation";
  }

  void CallOnWorker() {
    std::thread worker([this] { EXPECT_TRUE(host().Call(scene_.target, Row().method, Arguments())); });
    worker.join();
  }

  // The part of the window an invalidate must have put in its update
  // region, where the operation names one.
  std::optional<RECT> ExpectedUpdate() const {
    if (Row().effect == std::string(simhost::declarations::kInvalidateCell)) {
      RECT cell = {};
      SendMessageW(target_, LB_GETITEMRECT, static_cast<WPARAM>(Value()), reinterpret_cast<LPARAM>(&cell));
      return cell;
    }
    if (Row().arguments.size() >= 4) {
      // The rectangle as given, within the window's client area.
      auto at = [this](size_t i) { return static_cast<LONG>(Row().arguments[i].value); };
      RECT given = {at(0), at(1), at(0) + at(2), at(1) + at(3)}, client, inside;
      GetClientRect(target_, &client);
      IntersectRect(&inside, &given, &client);
      return inside;
    }
    return std::nullopt;
  }

  // Whether Windows shows what the row's operation does.
  bool Shows() {
    switch (What()) {
      case Shown::kPosition:
        return Position(target_) == Value();
      case Shown::kMaximum:
        return Range(target_).iHigh == Value();
      case Shown::kMinimum:
        return Range(target_).iLow == Value();
      case Shown::kText:
        return WindowText(target_) == kRowText;
      case Shown::kEnabled:
        return (IsWindowEnabled(target_) != FALSE) == (Value() != 0);
      case Shown::kVisible:
        return (IsWindowVisible(target_) != FALSE) == (Value() != 0);
      case Shown::kPainted:
        return windows().Paints(scene_.target) > paintsBefore_;
      case Shown::kUpdateRegion: {
        RECT box = UpdateBox(target_);
        std::optional<RECT> expected = ExpectedUpdate();
        return !IsRectEmpty(&box) && (!expected || EqualRect(&box, &*expected));
      }
      case Shown::kDialog:
        return windows().Dialogs().size() == 1;
    }
    return false;
  }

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
  HWND target_ = nullptr;
  int paintsBefore_ = 0;
};

TEST_P(Win32OperationTable, OnTheMainThreadTheControlShowsItAtOnce) {
  Prepare();
  ASSERT_TRUE(host().Call(scene_.target, Row().method, Arguments()));
  EXPECT_EQ(host().TaskCount(), 0u);
  EXPECT_TRUE(Shows());
  if (IsDialog(Row())) ExpectDialogOwnedAsGiven(true);
}

TEST_P(Win32OperationTable, FromAWorkerTheControlShowsItAfterThePump) {
  Prepare();
  CallOnWorker();
  EXPECT_FALSE(Shows()) << "the worker's call reached the control";
  EXPECT_EQ(host().Pump(), 1u);
  EXPECT_TRUE(Shows());
  if (IsDialog(Row())) ExpectDialogOwnedAsGiven(true);
}

TEST_P(Win32OperationTable, FromAWorkerNothingReachesAWindowDestroyedBeforeThePump) {
  Prepare();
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
  Prepare();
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
