// A host-level scenario on real Win32 windows: the simulated host shows its
// objects as top-level windows and child controls, and a test reads what the
// plug-in did back from Windows itself (positions, texts, states, update
// regions, paint messages), not from the host's records. The audits of every
// host-level scenario apply; calls that touched a window off the thread that
// created it count as touches off the main thread.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <string>

#include "simhost/win32_ui.h"
#include "support/host_fixture.h"

class Win32Scenario : public HostScenario {
 protected:
  simhost::UserInterfaceKind UserInterface() const override { return simhost::UserInterfaceKind::kWin32; }

  simhost::Win32Ui& windows() { return *host().Win32Windows(); }
  HWND Handle(const simhost::Object* object) { return windows().Handle(object); }

  // Delivers what is waiting (the first paint of new windows) and marks the
  // window as drawn, so that an update region seen later is the plug-in's.
  void Settle(HWND window) {
    windows().DispatchMessages();
    RedrawWindow(window, nullptr, nullptr, RDW_VALIDATE | RDW_ALLCHILDREN);
  }
};

// A "Downloads" window with a progress bar, a label and a list box of four
// rows, and a dialog, with the plug-in loaded.
class Win32Downloads : public Win32Scenario {
 protected:
  void SetUp() override {
    Win32Scenario::SetUp();
    host().Load();
    window_ = host().NewWindow("Downloads");
    bar_ = host().NewControl("Progressbar", window_, "progress");
    status_ = host().NewControl("Label", window_, "status");
    list_ = host().NewControl("Listbox", window_, "files");
    for (int row = 0; row < 4; ++row) host().AddRow(list_, "file " + std::to_string(row));
    dialog_ = host().NewDialog("All files downloaded");
  }

  simhost::Object* window_ = nullptr;
  simhost::Object* bar_ = nullptr;
  simhost::Object* status_ = nullptr;
  simhost::Object* list_ = nullptr;
  simhost::Object* dialog_ = nullptr;
};

// ---- reading back from Windows

inline int Position(HWND bar) { return static_cast<int>(SendMessageW(bar, PBM_GETPOS, 0, 0)); }

// The bounding box of the window's update region; empty when it has none.
inline RECT UpdateBox(HWND window) {
  RECT box = {};
  if (!GetUpdateRect(window, &box, FALSE)) SetRectEmpty(&box);
  return box;
}
