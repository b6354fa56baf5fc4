// Real Win32 windows behind the simulated host's user-interface objects.
//
// The backend keeps one record per window it made: the handle, whether it
// has been destroyed and the WM_PAINT messages it has received. Records are
// looked up under a mutex; no Win32 call is made while holding it, since a
// call may send messages to this backend's own window procedures.
#include "simhost/win32_ui.h"

#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <map>
#include <mutex>

#include "simhost/host.h"
#include "simhost/win32_capture.h"

namespace simhost {
namespace {

constexpr wchar_t kWindowClass[] = L"PellimoreSimulatedHostWindow";
constexpr int kMargin = 10;
constexpr int kClientWidth = 420;
constexpr int kWindowSlotWidth = 470;  // top-level windows are placed side by side
constexpr int kDialogWidth = 320, kDialogHeight = 130;
constexpr UINT_PTR kAutoCloseTimer = 1;

struct WindowRecord {
  std::string label;
  HWND handle = nullptr;
  const WindowRecord* window = nullptr;  // for a control, its window's record
  bool destroyed = false;
  std::atomic<int> paints{0};
  int nextTop = kMargin;  // for a window: where its next control goes
};

// What one dialog's window procedure and its modal loop share.
struct ModalContext {
  std::wstring message;
  HWND button = nullptr;
  unsigned autoClose = 0;
  bool ended = false;
};

std::wstring Wide(std::string_view text) {
  if (text.empty()) return {};
  int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

int Clamp(int64_t value) { return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX)); }

RECT Rectangle(const std::vector<int64_t>& a) {
  return RECT{Clamp(a[0]), Clamp(a[1]), Clamp(a[0] + a[2]), Clamp(a[1] + a[3])};
}

LRESULT CALLBACK WindowProcedure(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* record = reinterpret_cast<WindowRecord*>(GetWindowLongPtrW(handle, GWLP_USERDATA));
  switch (message) {
    case WM_NCCREATE: {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
      SetWindowLongPtrW(handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      break;
    }
    case WM_PAINT: {
      if (record != nullptr) ++record->paints;
      PAINTSTRUCT paint;
      BeginPaint(handle, &paint);
      EndPaint(handle, &paint);
      return 0;
    }
    case WM_CLOSE:
      return 0;  // the host program closes its windows, not the user
    default:
      break;
  }
  return DefWindowProcW(handle, message, wParam, lParam);
}

// Counts the paints of a control of a system class.
LRESULT CALLBACK ControlProcedure(HWND handle, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR data) {
  if (message == WM_PAINT) ++reinterpret_cast<WindowRecord*>(data)->paints;
  return DefSubclassProc(handle, message, wParam, lParam);
}

INT_PTR CALLBACK DialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* context = reinterpret_cast<ModalContext*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG: {
      context = reinterpret_cast<ModalContext*>(lParam);
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      HINSTANCE instance = GetModuleHandleW(nullptr);
      CreateWindowExW(0, L"STATIC", context->message.c_str(), WS_CHILD | WS_VISIBLE, 20, 20, kDialogWidth - 40, 40,
                      dialog, nullptr, instance, nullptr);
      context->button = CreateWindowExW(0, L"BUTTON", L"OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
                                        kDialogWidth - 110, kDialogHeight - 70, 80, 26, dialog,
                                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDOK)), instance, nullptr);
      if (context->autoClose != 0) SetTimer(dialog, kAutoCloseTimer, context->autoClose, nullptr);
      return TRUE;
    }
    case WM_TIMER:
      if (wParam != kAutoCloseTimer) return FALSE;
      KillTimer(dialog, kAutoCloseTimer);
      SendMessageW(context->button, BM_CLICK, 0, 0);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) context->ended = true;
      return TRUE;
    case WM_CLOSE:
      context->ended = true;
      return TRUE;
    case WM_DESTROY:
      // Destroyed with its owner, say: the modal loop ends.
      if (context != nullptr) context->ended = true;
      return FALSE;
    default:
      return FALSE;
  }
}

// A dialog template of the frame alone; its static text and button are made
// when it opens. It is visible from the start: a dialog that is not waits to
// be shown until its thread's queue is idle, which steady task traffic never
// allows.
struct DialogTemplate {
  DLGTEMPLATE header;
  WORD menu, windowClass;
  wchar_t title[10];
};

DialogTemplate MakeDialogTemplate() {
  DialogTemplate dialog{};
  dialog.header.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE;
  dialog.header.cx = 200;
  dialog.header.cy = 80;
  std::wcscpy(dialog.title, L"Pellimore");
  return dialog;
}

void RegisterWindowClass() {
  static const bool registered = [] {
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = WindowProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kWindowClass;
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    return RegisterClassW(&windowClass) != 0;
  }();
  (void)registered;
}

// The Win32 class, style and height of a control of this host class.
struct ControlShape {
  const wchar_t* windowClass;
  DWORD style;
  DWORD extendedStyle;
  int height;
};

ControlShape ShapeOf(const Object& control) {
  if (control.Is("Progressbar")) return {PROGRESS_CLASSW, 0, 0, 20};
  if (control.Is("TextField")) return {L"EDIT", ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, 24};
  if (control.Is("TextArea")) return {L"EDIT", ES_MULTILINE | ES_AUTOVSCROLL | WS_VSCROLL, WS_EX_CLIENTEDGE, 60};
  if (control.Is("Listbox")) return {L"LISTBOX", LBS_NOINTEGRALHEIGHT | WS_VSCROLL, WS_EX_CLIENTEDGE, 132};
  return {L"STATIC", 0, 0, 20};  // a Label, and any other control
}

}  // namespace

struct Win32Ui::State {
  mutable std::mutex mutex;
  DWORD uiThread = GetCurrentThreadId();
  std::map<const Object*, std::unique_ptr<WindowRecord>> records;
  // Records of objects the host freed while their window still existed: the
  // window keeps a pointer to its record, so the record lives as long as
  // the backend.
  std::vector<std::unique_ptr<WindowRecord>> orphans;
  int windowsCreated = 0;
  std::vector<std::string> wrongThread;
  std::vector<std::string> misuse;
  std::vector<ShownDialog> dialogs;
  std::vector<std::pair<HWND, ModalContext*>> openDialogs;  // innermost last
  unsigned autoClose = 0;
  std::function<void()> modalTurnHook;

  WindowRecord* Find(const Object* object) const {
    std::lock_guard<std::mutex> lock(mutex);
    auto found = records.find(object);
    return found == records.end() ? nullptr : found->second.get();
  }

  void Note(std::vector<std::string>& list, std::string problem) {
    std::lock_guard<std::mutex> lock(mutex);
    list.push_back(std::move(problem));
  }

  // The handle for `what` on `object`, or null when the call must not be
  // made: the object has no window, its window is gone (recorded), or this
  // is not the thread that created it (recorded).
  HWND Touchable(const Object& object, const std::string& what) {
    HWND handle = nullptr;
    bool destroyed = false;
    std::string label;
    {
      std::lock_guard<std::mutex> lock(mutex);
      auto found = records.find(&object);
      if (found == records.end()) return nullptr;
      handle = found->second->handle;
      destroyed = found->second->destroyed;
      label = found->second->label;
    }
    if (destroyed || !IsWindow(handle)) {
      Note(misuse, what + " on the destroyed window of " + label);
      return nullptr;
    }
    if (GetWindowThreadProcessId(handle, nullptr) != GetCurrentThreadId()) {
      Note(wrongThread, what + " on " + label + " off the thread that created its window");
      return nullptr;
    }
    return handle;
  }

  bool OnUiThread(const std::string& what) {
    if (GetCurrentThreadId() == uiThread) return true;
    Note(wrongThread, what + " off the user-interface thread");
    return false;
  }
};

Win32Ui::Win32Ui() : state_(std::make_unique<State>()) { RegisterWindowClass(); }

Win32Ui::~Win32Ui() {
  for (const auto& [object, record] : state_->records) {
    if (record->window == nullptr && !record->destroyed && IsWindow(record->handle)) DestroyWindow(record->handle);
  }
  DispatchMessages();
}

HWND Win32Ui::Handle(const Object* object) const {
  WindowRecord* record = state_->Find(object);
  return record == nullptr ? nullptr : record->handle;
}

int Win32Ui::Paints(const Object* object) const {
  WindowRecord* record = state_->Find(object);
  return record == nullptr ? 0 : record->paints.load();
}

std::vector<ShownDialog> Win32Ui::Dialogs() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->dialogs;
}

HWND Win32Ui::CurrentDialog() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->openDialogs.empty() ? nullptr : state_->openDialogs.back().first;
}

bool Win32Ui::PressDialogButton() {
  HWND button = nullptr;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->openDialogs.empty()) button = state_->openDialogs.back().second->button;
  }
  if (button == nullptr || !state_->OnUiThread("pressing a dialog's button")) return false;
  SendMessageW(button, BM_CLICK, 0, 0);
  return true;
}

void Win32Ui::SetDialogAutoClose(unsigned milliseconds) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->autoClose = milliseconds;
}

bool Win32Ui::Capture(const std::vector<const Object*>& windows, const std::string& path) const {
  if (!state_->OnUiThread("capturing windows")) return false;
  std::vector<HWND> handles;
  for (const Object* window : windows) {
    WindowRecord* record = state_->Find(window);
    if (record != nullptr && !record->destroyed) handles.push_back(record->handle);
  }
  if (HWND dialog = CurrentDialog()) handles.push_back(dialog);
  return CaptureWindows(handles, path);
}

void Win32Ui::OnModalTurn(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->modalTurnHook = std::move(hook);
}

void Win32Ui::WindowCreated(const Object& window) {
  if (!state_->OnUiThread("creating a window")) return;
  auto record = std::make_unique<WindowRecord>();
  record->label = window.label;
  int slot;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    slot = state_->windowsCreated++;
  }
  RECT frame = {0, 0, kClientWidth, 2 * kMargin};
  AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
  record->handle = CreateWindowExW(0, kWindowClass, Wide(window.label).c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                   20 + slot * kWindowSlotWidth, 20, frame.right - frame.left, frame.bottom - frame.top,
                                   nullptr, nullptr, GetModuleHandleW(nullptr), record.get());
  if (record->handle == nullptr) {
    state_->Note(state_->misuse,
                 "cannot create the window " + window.label + ": error " + std::to_string(GetLastError()));
    return;
  }
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->records[&window] = std::move(record);
}

void Win32Ui::ControlCreated(const Object& control) {
  if (!state_->OnUiThread("creating a control")) return;
  WindowRecord* window = state_->Find(control.window);
  if (window == nullptr || window->destroyed) return;  // a control without a live window has nothing to show in
  ControlShape shape = ShapeOf(control);
  auto record = std::make_unique<WindowRecord>();
  record->label = control.label.empty() ? control.cls->name : control.label;
  record->window = window;
  std::wstring text = control.Is("Progressbar") || control.Is("Listbox") ? L"" : Wide(control.label);
  record->handle =
      CreateWindowExW(shape.extendedStyle, shape.windowClass, text.c_str(), WS_CHILD | WS_VISIBLE | shape.style,
                      kMargin, window->nextTop, kClientWidth - 2 * kMargin, shape.height, window->handle, nullptr,
                      GetModuleHandleW(nullptr), nullptr);
  if (record->handle == nullptr) {
    state_->Note(state_->misuse,
                 "cannot create the control " + record->label + ": error " + std::to_string(GetLastError()));
    return;
  }
  SetWindowSubclass(record->handle, ControlProcedure, 1, reinterpret_cast<DWORD_PTR>(record.get()));
  // The window grows to hold its controls.
  window->nextTop += shape.height + kMargin;
  RECT frame = {0, 0, kClientWidth, window->nextTop};
  AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
  SetWindowPos(window->handle, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->records[&control] = std::move(record);
}

void Win32Ui::RowAdded(const Object& list, const std::string& text) {
  if (HWND handle = state_->Touchable(list, "adding a row")) {
    SendMessageW(handle, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(text).c_str()));
  }
}

void Win32Ui::WindowClosed(const Object& window) {
  HWND handle = state_->Touchable(window, "closing the window");
  if (handle == nullptr) return;
  {
    // Its controls go with it; nothing may be sent to them any more.
    std::lock_guard<std::mutex> lock(state_->mutex);
    WindowRecord* record = state_->records.at(&window).get();
    record->destroyed = true;
    for (auto& [object, other] : state_->records) {
      if (other->window == record) other->destroyed = true;
    }
  }
  DestroyWindow(handle);
}

void Win32Ui::ObjectFreed(const Object* object) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto found = state_->records.find(object);
  if (found == state_->records.end()) return;
  // A window outlives its controls, so no record still points at it; the
  // test costs nothing and keeps a stray one from dangling.
  for (auto& [other, record] : state_->records) {
    if (record->window == found->second.get()) record->window = nullptr;
  }
  if (!found->second->destroyed) state_->orphans.push_back(std::move(found->second));
  state_->records.erase(found);
}

void Win32Ui::IntegerSet(const Object& object, std::string_view name, int64_t value) {
  if (!object.Is("Progressbar")) return;
  HWND bar = state_->Touchable(object, "setting " + std::string(name));
  if (bar == nullptr) return;
  if (name == "Value") {
    SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(Clamp(value)), 0);
    return;
  }
  PBRANGE range = {};
  SendMessageW(bar, PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range));
  if (name == "Maximum") {
    SendMessageW(bar, PBM_SETRANGE32, static_cast<WPARAM>(range.iLow), Clamp(value));
  } else if (name == "Minimum") {
    SendMessageW(bar, PBM_SETRANGE32, static_cast<WPARAM>(Clamp(value)), range.iHigh);
  }
}

void Win32Ui::BooleanSet(const Object& object, std::string_view name, bool value) {
  HWND handle = state_->Touchable(object, "setting " + std::string(name));
  if (handle == nullptr) return;
  if (name == "Enabled") {
    EnableWindow(handle, value ? TRUE : FALSE);
  } else if (name == "Visible") {
    ShowWindow(handle, value ? SW_SHOWNA : SW_HIDE);
  }
}

void Win32Ui::TextSet(const Object& object, std::string_view name, const std::optional<std::string>& text) {
  if (name != "Text") return;
  if (HWND handle = state_->Touchable(object, "setting Text")) {
    SetWindowTextW(handle, Wide(text.value_or("")).c_str());
  }
}

void Win32Ui::MethodCalled(const Object& object, UiMethod method, const std::vector<int64_t>& a) {
  static const char* const kNames[] = {"Refresh", "Invalidate", "Invalidate (rectangle)", "RefreshRect",
                                       "InvalidateCell"};
  HWND handle = state_->Touchable(object, kNames[static_cast<int>(method)]);
  if (handle == nullptr) return;
  constexpr UINT kRedraw = RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN;
  switch (method) {
    case UiMethod::kRefresh:
      RedrawWindow(handle, nullptr, nullptr, kRedraw | (a[0] != 0 ? RDW_ERASE : 0));
      break;
    case UiMethod::kInvalidate:
      InvalidateRect(handle, nullptr, a[0] != 0);
      break;
    case UiMethod::kInvalidateRect: {
      RECT area = Rectangle(a);
      InvalidateRect(handle, &area, a[4] != 0);
      break;
    }
    case UiMethod::kRefreshRect: {
      RECT area = Rectangle(a);
      RedrawWindow(handle, &area, nullptr, kRedraw | (a[4] != 0 ? RDW_ERASE : 0));
      break;
    }
    case UiMethod::kInvalidateCell: {
      // A list box row spans every column, so the row's rectangle is the
      // cell's.
      RECT cell = {};
      if (SendMessageW(handle, LB_GETITEMRECT, static_cast<WPARAM>(Clamp(a[0])), reinterpret_cast<LPARAM>(&cell)) !=
          LB_ERR) {
        InvalidateRect(handle, &cell, TRUE);
      }
      break;
    }
  }
}

void Win32Ui::RunModal(const Object& dialog, const Object* parent, const std::function<void()>& shown,
                       const std::function<size_t()>& serveTasks) {
  if (!state_->OnUiThread("showing " + dialog.label)) return;
  // A parent whose window is gone (or that has none) gives a dialog without
  // an owner; nothing is sent to the destroyed window.
  HWND owner = nullptr;
  if (WindowRecord* record = parent == nullptr ? nullptr : state_->Find(parent)) {
    if (!record->destroyed) owner = state_->Touchable(*parent, "owning " + dialog.label);
  }
  ModalContext context;
  context.message = Wide(dialog.label);
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    context.autoClose = state_->autoClose;
  }
  DialogTemplate frame = MakeDialogTemplate();
  HWND handle = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), &frame.header, owner, DialogProcedure,
                                           reinterpret_cast<LPARAM>(&context));
  if (handle == nullptr) {
    state_->Note(state_->misuse,
                 "cannot create the dialog " + dialog.label + ": error " + std::to_string(GetLastError()));
    return;
  }
  RECT around = {0, 0, 0, 0};
  if (owner != nullptr) GetWindowRect(owner, &around);
  SetWindowPos(handle, HWND_TOP, (around.left + around.right - kDialogWidth) / 2 + (owner ? 0 : 300),
               (around.top + around.bottom - kDialogHeight) / 2 + (owner ? 0 : 200), kDialogWidth, kDialogHeight,
               SWP_SHOWWINDOW);
  if (owner != nullptr) EnableWindow(owner, FALSE);

  ShownDialog seen;
  seen.message = dialog.label;
  seen.handle = handle;
  seen.owner = GetWindow(handle, GW_OWNER);
  seen.ownerDisabledWhileUp = owner != nullptr && !IsWindowEnabled(owner);
  seen.visibleWhileUp = IsWindowVisible(handle) != FALSE;
  size_t index;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->openDialogs.emplace_back(handle, &context);
    seen.depth = static_cast<int>(state_->openDialogs.size());
    index = state_->dialogs.size();
    state_->dialogs.push_back(seen);
  }

  // The modal loop: messages first, then one turn of background tasks, as
  // the main loop does; `shown` once, when the dialog is first up.
  size_t served = 0;
  bool announced = false;
  while (!context.ended) {
    MSG message;
    while (!context.ended && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (!IsDialogMessageW(handle, &message)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
    }
    if (context.ended) break;
    if (!announced) {
      announced = true;
      if (shown) shown();
      continue;
    }
    size_t ran = serveTasks();
    served += ran;
    std::function<void()> turnHook;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      turnHook = state_->modalTurnHook;
    }
    if (turnHook) turnHook();
    // Nothing to do: wait briefly for a message rather than spin.
    if (ran == 0) MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
  }

  // The owner may have been closed while the dialog was up, taking the
  // dialog with it; nothing is sent to either once it is gone.
  WindowRecord* ownerRecord = parent == nullptr ? nullptr : state_->Find(parent);
  if (owner != nullptr && !ownerRecord->destroyed) {
    if (HWND live = state_->Touchable(*parent, "re-enabling the owner of " + dialog.label)) EnableWindow(live, TRUE);
  }
  if (IsWindow(handle)) DestroyWindow(handle);
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->openDialogs.pop_back();
  state_->dialogs[index].tasksServed = served;
}

void Win32Ui::DispatchMessages() {
  if (!state_->OnUiThread("dispatching messages")) return;
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

std::vector<std::string> Win32Ui::WrongThreadTouches() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->wrongThread;
}

std::vector<std::string> Win32Ui::Misuse() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->misuse;
}

}  // namespace simhost
