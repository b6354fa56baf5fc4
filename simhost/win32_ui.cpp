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
#include <stdexcept>

#include "simhost/host.h"
#include "simhost/host_members.h"
#include "simhost/win32_capture.h"

namespace simhost {

std::string WindowTextOf(HWND window) {
  wchar_t wide[256] = {};
  int length = GetWindowTextW(window, wide, 256);
  std::string text(static_cast<size_t>(WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr)),
                   '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, length, text.data(), static_cast<int>(text.size()), nullptr, nullptr);
  return text;
}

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

// The Win32 class, style and height of the controls of a host class (and
// of the classes below it that have no row of their own).
struct ControlShape {
  const char* hostClass;
  const wchar_t* windowClass;
  DWORD style;
  DWORD extendedStyle;
  int height;
};

const ControlShape kControlShapes[] = {
    {"Progressbar", PROGRESS_CLASSW, 0, 0, 20},
    {"Label", L"STATIC", 0, 0, 20},
    {"TextField", L"EDIT", ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, 24},
    {"TextArea", L"EDIT", ES_MULTILINE | ES_AUTOVSCROLL | WS_VSCROLL, WS_EX_CLIENTEDGE, 60},
    {"Listbox", L"LISTBOX", LBS_NOINTEGRALHEIGHT | WS_VSCROLL, WS_EX_CLIENTEDGE, 132},
};

const ControlShape* ShapeOf(const Object& control) {
  for (const Class* c = control.cls; c != nullptr; c = c->parent) {
    for (const ControlShape& shape : kControlShapes) {
      if (c->name == shape.hostClass) return &shape;
    }
  }
  return nullptr;
}

// ---- how a member shows on a window

// What a way of showing a member works on: the member's window and what it
// received (or, for a read-back, what it should have received).
struct Target {
  HWND handle;                       // null for a dialog, which has a window only while it is up
  std::atomic<int>* paints;          // the window's WM_PAINT count; null for a dialog
  const std::vector<Value>& values;  // as the member's parameters
  bool dialogShown;                  // for a read-back: a dialog was shown for the object
};

// What a member received at this place; nothing given reads as 0 or nil.
Value At(const Target& target, size_t index) { return index < target.values.size() ? target.values[index] : Value{}; }
int Int(const Target& target, size_t index) { return Clamp(At(target, index).integer); }
bool Flag(const Target& target, size_t index) { return At(target, index).integer != 0; }

RECT RectangleOf(const Target& t) {
  int64_t x = At(t, 0).integer, y = At(t, 1).integer;
  return RECT{Clamp(x), Clamp(y), Clamp(x + At(t, 2).integer), Clamp(y + At(t, 3).integer)};
}

PBRANGE RangeOf(HWND bar) {
  PBRANGE range = {};
  SendMessageW(bar, PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range));
  return range;
}

// The bounding box of the window's update region; empty when it has none.
RECT UpdateBoxOf(HWND window) {
  RECT box = {};
  if (!GetUpdateRect(window, &box, FALSE)) SetRectEmpty(&box);
  return box;
}

bool UpdateIs(HWND window, const RECT& expected) {
  RECT box = UpdateBoxOf(window);
  return !IsRectEmpty(&box) && EqualRect(&box, &expected);
}

// A list box row spans every column, so a cell's rectangle is its row's.
RECT ListRowOf(const Target& t) {
  RECT row = {};
  if (SendMessageW(t.handle, LB_GETITEMRECT, static_cast<WPARAM>(Int(t, 0)), reinterpret_cast<LPARAM>(&row)) ==
      LB_ERR) {
    SetRectEmpty(&row);
  }
  return row;
}

// Nothing to paint and no paint seen yet.
void Validate(const Target& t) {
  RedrawWindow(t.handle, nullptr, nullptr, RDW_VALIDATE | RDW_ALLCHILDREN);
  *t.paints = 0;
}

constexpr UINT kRedraw = RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN;

void SetPosition(const Target& t) { SendMessageW(t.handle, PBM_SETPOS, static_cast<WPARAM>(Int(t, 0)), 0); }
bool ShowsPosition(const Target& t) { return static_cast<int>(SendMessageW(t.handle, PBM_GETPOS, 0, 0)) == Int(t, 0); }
void OtherPosition(const Target& t) {
  PBRANGE range = RangeOf(t.handle);
  SendMessageW(t.handle, PBM_SETPOS, static_cast<WPARAM>(Int(t, 0) != range.iLow ? range.iLow : range.iHigh), 0);
}

void SetMaximum(const Target& t) {
  SendMessageW(t.handle, PBM_SETRANGE32, static_cast<WPARAM>(RangeOf(t.handle).iLow), Int(t, 0));
}
bool ShowsMaximum(const Target& t) { return RangeOf(t.handle).iHigh == Int(t, 0); }
void OtherMaximum(const Target& t) {
  int other = Int(t, 0) < INT_MAX ? Int(t, 0) + 1 : INT_MAX - 1;
  SendMessageW(t.handle, PBM_SETRANGE32, static_cast<WPARAM>(RangeOf(t.handle).iLow), other);
}

void SetMinimum(const Target& t) {
  SendMessageW(t.handle, PBM_SETRANGE32, static_cast<WPARAM>(Int(t, 0)), RangeOf(t.handle).iHigh);
}
bool ShowsMinimum(const Target& t) { return RangeOf(t.handle).iLow == Int(t, 0); }
void OtherMinimum(const Target& t) {
  int other = Int(t, 0) > INT_MIN ? Int(t, 0) - 1 : INT_MIN + 1;
  SendMessageW(t.handle, PBM_SETRANGE32, static_cast<WPARAM>(other), RangeOf(t.handle).iHigh);
}

void SetText(const Target& t) { SetWindowTextW(t.handle, Wide(At(t, 0).text.value_or("")).c_str()); }
bool ShowsText(const Target& t) { return WindowTextOf(t.handle) == At(t, 0).text.value_or(""); }
void OtherText(const Target& t) { SetWindowTextW(t.handle, At(t, 0).text.value_or("").empty() ? L"-" : L""); }

void SetEnabled(const Target& t) { EnableWindow(t.handle, Flag(t, 0) ? TRUE : FALSE); }
bool ShowsEnabled(const Target& t) { return (IsWindowEnabled(t.handle) != FALSE) == Flag(t, 0); }
void OtherEnabled(const Target& t) { EnableWindow(t.handle, Flag(t, 0) ? FALSE : TRUE); }

void SetVisible(const Target& t) { ShowWindow(t.handle, Flag(t, 0) ? SW_SHOWNA : SW_HIDE); }
bool ShowsVisible(const Target& t) { return (IsWindowVisible(t.handle) != FALSE) == Flag(t, 0); }
void OtherVisible(const Target& t) { ShowWindow(t.handle, Flag(t, 0) ? SW_HIDE : SW_SHOWNA); }

void Redraw(const Target& t) { RedrawWindow(t.handle, nullptr, nullptr, kRedraw | (Flag(t, 0) ? RDW_ERASE : 0)); }
void RedrawRectangle(const Target& t) {
  RECT area = RectangleOf(t);
  RedrawWindow(t.handle, &area, nullptr, kRedraw | (Flag(t, 4) ? RDW_ERASE : 0));
}
bool Painted(const Target& t) { return *t.paints > 0; }

void Invalidate(const Target& t) { InvalidateRect(t.handle, nullptr, Flag(t, 0)); }
bool ShowsInvalidated(const Target& t) {
  RECT box = UpdateBoxOf(t.handle);
  return !IsRectEmpty(&box);
}

void InvalidateRectangle(const Target& t) {
  RECT area = RectangleOf(t);
  InvalidateRect(t.handle, &area, Flag(t, 4));
}
// The rectangle as given, within the window's client area.
bool ShowsRectangleInvalidated(const Target& t) {
  RECT given = RectangleOf(t), client, inside;
  GetClientRect(t.handle, &client);
  IntersectRect(&inside, &given, &client);
  return UpdateIs(t.handle, inside);
}

void InvalidateListRow(const Target& t) {
  RECT row = ListRowOf(t);
  if (!IsRectEmpty(&row)) InvalidateRect(t.handle, &row, TRUE);
}
bool ShowsListRowInvalidated(const Target& t) { return UpdateIs(t.handle, ListRowOf(t)); }

// A dialog is shown by its own modal loop (RunModal), and there is none
// before it is.
void ShownByItsModalLoop(const Target&) {}
bool ShowsDialog(const Target& t) { return t.dialogShown; }
void NoDialogYet(const Target&) {}

struct Way {
  Shown shown;
  void (*apply)(const Target&);
  bool (*readBack)(const Target&);
  void (*putOpposite)(const Target&);
};

const Way kWays[] = {
#define SIMHOST_WAY_ROW(name, apply, readBack, putOpposite) {Shown::k##name, apply, readBack, putOpposite},
    SIMHOST_WIN32_WAYS(SIMHOST_WAY_ROW)
#undef SIMHOST_WAY_ROW
};

const Way* WayOf(Shown shown) {
  for (const Way& way : kWays) {
    if (way.shown == shown) return &way;
  }
  return nullptr;
}

// The way the object's member shows, with everything it needs; a test that
// asks for one that lacks something learns what.
const Way& ShowingWay(const Win32Ui& ui, const Object& object, std::string_view member) {
  std::string missing = ui.CannotShow(object, member);
  if (!missing.empty()) throw std::logic_error(missing);
  return *WayOf(FindMember(object.cls, member)->shown);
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
  const ControlShape* shape = ShapeOf(control);
  if (shape == nullptr) {
    state_->Note(state_->misuse, "no Win32 control for the class " + control.cls->name);
    return;
  }
  auto record = std::make_unique<WindowRecord>();
  record->label = control.label.empty() ? control.cls->name : control.label;
  record->window = window;
  std::wstring text = control.Is("Progressbar") || control.Is("Listbox") ? L"" : Wide(control.label);
  record->handle =
      CreateWindowExW(shape->extendedStyle, shape->windowClass, text.c_str(), WS_CHILD | WS_VISIBLE | shape->style,
                      kMargin, window->nextTop, kClientWidth - 2 * kMargin, shape->height, window->handle, nullptr,
                      GetModuleHandleW(nullptr), nullptr);
  if (record->handle == nullptr) {
    state_->Note(state_->misuse,
                 "cannot create the control " + record->label + ": error " + std::to_string(GetLastError()));
    return;
  }
  SetWindowSubclass(record->handle, ControlProcedure, 1, reinterpret_cast<DWORD_PTR>(record.get()));
  // The window grows to hold its controls.
  window->nextTop += shape->height + kMargin;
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

void Win32Ui::MemberApplied(const Object& object, const HostMember& member, const std::vector<Value>& received) {
  const Way* way = WayOf(member.shown);
  if (way == nullptr || way->apply == nullptr) {
    state_->Note(state_->misuse, "Win32 does not show " + object.cls->name + " " + member.name);
    return;
  }
  HWND handle = state_->Touchable(object, (member.isMethod ? "" : "setting ") + std::string(member.name));
  if (handle == nullptr) return;
  WindowRecord* record = state_->Find(&object);
  way->apply({handle, record != nullptr ? &record->paints : nullptr, received, false});
}

std::string Win32Ui::CannotShow(const Object& object, std::string_view member) const {
  const HostMember* found = FindMember(object.cls, member);
  if (found == nullptr) return NoSuchMember(object.cls, member.find('(') != std::string_view::npos, member);
  const std::string what = object.cls->name + " " + std::string(member);
  const Way* way = WayOf(found->shown);
  if (way == nullptr || way->apply == nullptr) return "Win32 does not show " + what;
  if (way->readBack == nullptr) return "Win32 cannot read " + what + " back";
  if (way->putOpposite == nullptr) return "Win32 cannot put " + what + " in the opposite state";
  if (found->shown != Shown::kModalDialog && state_->Find(&object) == nullptr) {
    if (object.window != nullptr && ShapeOf(object) == nullptr)
      return "no Win32 control for the class " + object.cls->name;
    return "no window shows " + what;
  }
  return {};
}

bool Win32Ui::Shows(const Object& object, std::string_view member, const std::vector<Value>& values) const {
  const Way& way = ShowingWay(*this, object, member);
  WindowRecord* record = state_->Find(&object);
  bool dialogShown = false;
  for (const ShownDialog& dialog : Dialogs()) dialogShown = dialogShown || dialog.dialog == &object;
  return way.readBack({record ? record->handle : nullptr, record ? &record->paints : nullptr, values, dialogShown});
}

void Win32Ui::PutInOppositeState(const Object& object, std::string_view member, const std::vector<Value>& values) {
  const Way& way = ShowingWay(*this, object, member);
  WindowRecord* record = state_->Find(&object);
  way.putOpposite({record ? record->handle : nullptr, record ? &record->paints : nullptr, values, false});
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
  seen.dialog = &dialog;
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
