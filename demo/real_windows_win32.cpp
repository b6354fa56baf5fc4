// Real windows for the demo, through the simulated host's Win32 backend.
#include <windows.h>

#include <commctrl.h>

#include "real_windows.h"
#include "simhost/win32_ui.h"
#include "terminal_view.h"

namespace demo {
namespace {

std::string Text(HWND window) {
  char text[256] = {};
  GetWindowTextA(window, text, sizeof(text));
  return text;
}

}  // namespace

bool RealWindowsAvailable() { return true; }

void PrepareRealWindows(simhost::Host& host, unsigned dialogMilliseconds, const std::function<void()>& turn) {
  host.Win32Windows()->SetDialogAutoClose(dialogMilliseconds);
  host.Win32Windows()->OnModalTurn(turn);
}

bool CaptureRealWindows(simhost::Host& host, const std::vector<const simhost::Object*>& windows,
                        const std::string& path) {
  // What is waiting to be painted is painted first, so the picture shows
  // what the plug-in has done so far.
  simhost::Win32Ui& ui = *host.Win32Windows();
  ui.DispatchMessages();
  // The captions show the dialog that is up as the active window, or else
  // the first window, whichever window of the desktop really is active by
  // now (another program's, say): the same picture every time. Sent, not
  // posted, so that nothing comes between these and the copy.
  HWND dialog = ui.CurrentDialog();
  for (size_t i = 0; i < windows.size(); ++i) {
    HWND handle = ui.Handle(windows[i]);
    if (handle != nullptr && IsWindow(handle)) SendMessageW(handle, WM_NCACTIVATE, dialog == nullptr && i == 0, 0);
  }
  if (dialog != nullptr) SendMessageW(dialog, WM_NCACTIVATE, TRUE, 0);
  return ui.Capture(windows, path);
}

ReadBack RealWindowsReadBack(simhost::Host& host, const Scene& scene) {
  simhost::Win32Ui& windows = *host.Win32Windows();
  HWND bar = windows.Handle(scene.bar);
  PBRANGE range = {};
  SendMessageW(bar, PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range));
  int position = static_cast<int>(SendMessageW(bar, PBM_GETPOS, 0, 0));
  std::vector<simhost::ShownDialog> dialogs = windows.Dialogs();
  size_t served = 0;
  for (const simhost::ShownDialog& dialog : dialogs) served += dialog.tasksServed;
  std::string status = Text(windows.Handle(scene.status));
  Frame recorded = Snapshot(scene, false);
  ReadBack readBack;
  readBack.text = "bar at " + std::to_string(position) + " of " + std::to_string(range.iLow) + ".." +
                  std::to_string(range.iHigh) + ", status \"" + status + "\", " +
                  Counted(dialogs.size(), "dialog", "dialogs") + " shown (" + Counted(served, "task", "tasks") +
                  " served while up)";
  readBack.tasksServedByDialogs = served;
  readBack.agrees = position == recorded.value && range.iLow == recorded.minimum && range.iHigh == recorded.maximum &&
                    status == recorded.status;
  if (!readBack.agrees) readBack.text += "; the host recorded otherwise";
  return readBack;
}

}  // namespace demo
