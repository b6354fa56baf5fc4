// A user interface of real Win32 windows for the simulated host (Windows
// builds only).
//
// Every host window is a top-level window and every control a child window
// of the Win32 control its class maps to; a control class without one is a
// misuse. A message dialog is a dialog window shown by a modal loop of the
// host's own, owned by its parent window where it has a live one. What the
// plug-in does to an object is shown by the way the member table names for
// the member (host_members.h).
//
// Before any call that touches a window handle the backend checks that it
// runs on the thread that created that window and that the window has not
// been destroyed; a call that fails either check is recorded and not made.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "simhost/host.h"
#include "simhost/ui_backend.h"

namespace simhost {

// A window's text as Windows holds it, in UTF-8 (its first 255 characters).
std::string WindowTextOf(HWND window);

// What a dialog's modal loop saw while the dialog was up.
struct ShownDialog {
  const Object* dialog = nullptr;  // compare only: the host may have freed it since
  std::string message;
  HWND handle = nullptr;
  HWND owner = nullptr;               // as Windows reports it; null without a parent
  bool ownerDisabledWhileUp = false;  // read while the dialog was up
  bool visibleWhileUp = false;
  size_t tasksServed = 0;  // background tasks its loop ran
  int depth = 0;           // 1 for a dialog shown from the main loop
};

class Win32Ui : public UiBackend {
 public:
  Win32Ui();
  ~Win32Ui() override;

  // ---- for tests and the demo, on the thread that created the host
  // The window behind a host object; null for objects without one.
  HWND Handle(const Object* object) const;
  // WM_PAINT messages the object's window has received.
  int Paints(const Object* object) const;
  // Dialogs shown so far, in order; the last one may still be up.
  std::vector<ShownDialog> Dialogs() const;
  // The dialog up now, if any.
  HWND CurrentDialog() const;
  // Clicks the button of the dialog that is up; false if none is.
  bool PressDialogButton();
  // A dialog presses its own button this long after it is shown (0: never),
  // so that unattended runs go on.
  void SetDialogAutoClose(unsigned milliseconds);
  // Runs on every turn of a modal loop, after that turn's background tasks.
  void OnModalTurn(std::function<void()> hook);
  // What the member of the object's class lacks to be shown on real windows
  // and read back from them ("Win32 cannot read Progressbar Value back");
  // empty when it lacks nothing.
  std::string CannotShow(const Object& object, std::string_view member) const;
  // Whether the object's window shows the member as set or called with
  // these values, read back from Windows.
  bool Shows(const Object& object, std::string_view member, const std::vector<Value>& values) const;
  // Puts the object's window in the state opposite to that, so that Shows
  // answers false until the member is applied.
  void PutInOppositeState(const Object& object, std::string_view member, const std::vector<Value>& values);
  // Shows and PutInOppositeState throw std::logic_error, naming what is
  // missing, for a member that CannotShow.

  // Writes these windows, as they are on screen, into one 24-bit BMP file
  // (later windows drawn over earlier ones). False if nothing was captured.
  bool Capture(const std::vector<const Object*>& windows, const std::string& path) const;

  // ---- UiBackend
  void WindowCreated(const Object& window) override;
  void ControlCreated(const Object& control) override;
  void RowAdded(const Object& list, const std::string& text) override;
  void WindowClosed(const Object& window) override;
  void ObjectFreed(const Object* object) override;
  void MemberApplied(const Object& object, const HostMember& member, const std::vector<Value>& received) override;
  void RunModal(const Object& dialog, const Object* parent, const std::function<void()>& shown,
                const std::function<size_t()>& serveTasks) override;
  void DispatchMessages() override;
  std::vector<std::string> WrongThreadTouches() const override;
  std::vector<std::string> Misuse() const override;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace simhost
