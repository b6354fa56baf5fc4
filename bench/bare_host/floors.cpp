// The floors, written out by hand for each family.
#include "bench/bare_host/floors.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "bench/bare_host/system.h"
#include "marshalling/main_thread_jobs.h"
#include "marshalling/thread_safe_request.h"

namespace barehost {
namespace {

// The host's entry points, as the resolver gives them.
struct HostCalls {
  // Each type must match the host's entry point exactly: BindFloors casts from void*, so a
  // mismatch compiles and fails only when called.
  void (*lockString)(String*);
  void (*unlockString)(String*);
  void (*lockObject)(Object*);
  void (*unlockObject)(Object*);
  const Class* (*objectType)(const char*);
  uint8_t (*isa)(Object*, const Class*);
  Object* (*controlWindow)(Object*);
  uint8_t (*getInteger)(Object*, const char*, int64_t*);
  uint8_t (*setInteger)(Object*, const char*, int64_t);
  uint8_t (*setBoolean)(Object*, const char*, uint8_t);
  uint8_t (*setString)(Object*, const char*, String*);
  void* (*loadMethod)(Object*, const char*);
  uint32_t (*registerTask)(TaskCallback, uint32_t, void*);
  void (*unregisterTask)(uint32_t);
};

// Every pointer is null until BindFloors has run, so no floor may be called before it.
HostCalls host;
// Written by BindFloors and only read afterwards, so it needs no lock as long as the worker
// threads start later.
uint32_t mainThreadId = 0;

// The texts the host compares with its own (names of properties, classes
// and methods), each alone at the start of a page: the C library's string
// comparison then takes its fast path whatever the build places around it
// (it takes a slower one for a text in the last 128 bytes of a page), so
// the floor's comparisons cost the least the host's own texts allow.
template <size_t kSize>
struct alignas(4096) PageText {
  // The alignment also rounds the size up to a multiple of 4096: "Value" with its terminator takes
  // 6 bytes, yet the object fills a page and the next text starts on another.
  char text[kSize];
};
// Lets the size be deduced from the literal, terminator included, so PageText{"Value"} is a
// PageText<6>.
template <size_t kSize>
PageText(const char (&)[kSize]) -> PageText<kSize>;

constexpr PageText kValue{"Value"};
constexpr PageText kEnabled{"Enabled"};
constexpr PageText kText{"Text"};
constexpr PageText kControlCount{"ControlCount"};
constexpr PageText kRectControl{"RectControl"};
constexpr PageText kWindow{"Window"};
// Must equal the host's declaration character for character, or the method lookup gives null and
// the call does nothing.
constexpr PageText kInvalidateRect{
    "Invalidate(X As Integer, Y As Integer, Width As Integer, Height As Integer, EraseBackground as boolean)"};
constexpr PageText kShowModal{"ShowModal() As MessageDialogButton"};
constexpr PageText kInvalidateCell{"InvalidateCell ( Row as Integer,Column as Integer )"};

// Blocks of the plug-in's own sizes for the request and the job, so the
// allocator does the same work for both.
constexpr size_t kRequestBytes = sizeof(ThreadSafeRequest);
constexpr size_t kJobBytes = sizeof(MainThreadJob);

// One layout for all kinds of request. A floor fills only the fields its perform function reads;
// the others stay zero from NewZeroedBlock.
struct Request {
  int64_t kind;
  const char* name;
  Object* target;
  int64_t integerValue;
  uint8_t booleanValue;
  String* stringValue;
  int64_t x, y, width, height, row, column;
  Object* secondObject;
};
static_assert(sizeof(Request) <= kRequestBytes, "a request in a block of the plug-in's size");

struct Job {
  uint32_t taskId;
  // Guards `taskId`: the task can start on the main thread before the scheduling thread has stored
  // the id that registerTask returned.
  std::atomic<bool> published;
  Request* request;
  void (*perform)(Request*);
};
static_assert(sizeof(Job) <= kJobBytes, "a job in a block of the plug-in's size");

bool OnMainThread() { return ThreadId() == mainThreadId; }

bool IsValidWindow(Object* window) {
  if (window == nullptr) return false;
  // Preset so the variable has a definite value; when the call fails, its zero result already
  // makes the window invalid.
  int64_t controlCount = -1;
  return host.getInteger(window, kControlCount.text, &controlCount) && controlCount != 0;
}

bool IsOfClass(Object* object, const char* className) {
  const Class* cls = host.objectType(className);
  // A class the host does not know gives false without asking about the object.
  return cls != nullptr && host.isa(object, cls);
}

// A control is valid when its window is open, a window when it is open itself, and anything else,
// such as a dialog, is accepted. A Label in a window with controlCount 4 passes; one with a null
// window does not.
bool IsValidControl(Object* object) {
  if (IsOfClass(object, kRectControl.text)) return IsValidWindow(host.controlWindow(object));
  if (IsOfClass(object, kWindow.text)) return IsValidWindow(object);
  return true;
}

void RunJob(void* opaque) {
  auto* job = static_cast<Job*>(opaque);
  // An unpublished job is left registered and untouched, so a later turn can try it again. The
  // acquire load pairs with the release store in Schedule, so once the flag reads true `taskId` is
  // visible too.
  if (!OnMainThread() || !job->published.load(std::memory_order_acquire)) return;
  // Unregistered before the work and before the job is freed, so the task list never holds a
  // pointer to freed memory and the job cannot run twice.
  host.unregisterTask(job->taskId);
  job->perform(job->request);
  // The job was built by placement new in a malloc block, so destruction and freeing are separate
  // steps; delete would not match.
  job->~Job();
  std::free(job);
}

Request* NewRequest(int64_t kind, const char* name, Object* target) {
  auto* request = static_cast<Request*>(NewZeroedBlock(kRequestBytes));
  request->kind = kind;
  // Only the pointer is kept, so the name must outlive the request; the page texts above last as
  // long as the program.
  request->name = name;
  request->target = target;
  return request;
}

// As the plug-in does: the job's task registered, then the job published
// by a release store, the scheduling thread's last write to it.
void Schedule(Request* request, void (*perform)(Request*)) {
  auto* job = new (std::malloc(kJobBytes)) Job{0, {false}, request, perform};
  // From this call on, the main thread may enter RunJob with `taskId` still 0; the false flag
  // turns it away until the store below. After that store the job may already be freed, so nothing
  // here may touch it.
  job->taskId = host.registerTask(RunJob, 0, job);
  job->published.store(true, std::memory_order_release);
}

// Gives back the reference the floor took on the target, then the block. The perform functions
// call it whether or not the target was valid, or the reference would leak.
void Finish(Request* request) {
  host.unlockObject(request->target);
  FreeZeroedBlock(request);
}

void PerformSetValue(Request* request) {
  // Checked here, on the main thread, and not when the request was made, because the window may
  // have closed in between.
  if (IsValidControl(request->target)) host.setInteger(request->target, request->name, request->integerValue);
  Finish(request);
}

void PerformSetEnabled(Request* request) {
  if (IsValidControl(request->target)) host.setBoolean(request->target, request->name, request->booleanValue != 0);
  Finish(request);
}

void PerformSetText(Request* request) {
  // The control takes its own reference on the string, so the request's can be released below even
  // when the string was set. A null string is passed on and clears the text.
  if (IsValidControl(request->target)) host.setString(request->target, request->name, request->stringValue);
  host.unlockObject(request->target);
  if (request->stringValue != nullptr) host.unlockString(request->stringValue);
  FreeZeroedBlock(request);
}

using RectangleMethod = void (*)(Object*, int64_t, int64_t, int64_t, int64_t, uint8_t);
using DialogFunction = Object* (*)(Object*);

void CallRectangleMethod(Object* target, const char* declaration, int64_t x, int64_t y, int64_t width, int64_t height,
                         uint8_t value) {
  // Looked up on every call, since the host finds a method by the object's class and the
  // declaration.
  auto method = reinterpret_cast<RectangleMethod>(host.loadMethod(target, declaration));
  if (method != nullptr) method(target, x, y, width, height, value);
}

using CellMethod = void (*)(Object*, int64_t, int64_t);

void CallCellMethod(Object* target, const char* declaration, int64_t row, int64_t column) {
  auto method = reinterpret_cast<CellMethod>(host.loadMethod(target, declaration));
  if (method != nullptr) method(target, row, column);
}

void CallDialogFunction(Object* dialog, const char* declaration) {
  auto function = reinterpret_cast<DialogFunction>(host.loadMethod(dialog, declaration));
  if (function == nullptr) return;
  Object* button = function(dialog);
  // The function returns the button with a reference for the caller. It is not needed here, so it
  // is released at once.
  if (button != nullptr) host.unlockObject(button);
}

void PerformInvalidateRect(Request* request) {
  if (IsValidControl(request->target)) {
    CallRectangleMethod(request->target, request->name, request->x, request->y, request->width, request->height,
                        request->booleanValue);
  }
  Finish(request);
}

void PerformInvalidateCell(Request* request) {
  if (IsValidControl(request->target)) CallCellMethod(request->target, request->name, request->row, request->column);
  Finish(request);
}

void PerformShowModal(Request* request) {
  // For a dialog both class tests fail and the check returns true, so its cost is paid but the
  // call goes ahead.
  if (IsValidControl(request->target)) CallDialogFunction(request->target, request->name);
  Finish(request);
}

template <typename Function>
Function Resolve(const char* name) {
  return reinterpret_cast<Function>(BareHost::Resolve(name));
}

}  // namespace

BlockSizes PluginBlockSizes() { return {kRequestBytes, kJobBytes}; }

// Must run on the main thread while a BareHost exists and before any floor is called. If that host
// counts calls, the floors' calls are counted too, because Resolve then gives the counting
// addresses.
void BindFloors() {
  host.lockString = Resolve<decltype(host.lockString)>("REALLockString");
  host.unlockString = Resolve<decltype(host.unlockString)>("REALUnlockString");
  host.lockObject = Resolve<decltype(host.lockObject)>("REALLockObject");
  host.unlockObject = Resolve<decltype(host.unlockObject)>("REALUnlockObject");
  host.objectType = Resolve<decltype(host.objectType)>("pluginObjectType");
  host.isa = Resolve<decltype(host.isa)>("RuntimeObjectIsa");
  host.controlWindow = Resolve<decltype(host.controlWindow)>("getControlWindow");
  host.getInteger = Resolve<decltype(host.getInteger)>("REALGetPropValueInteger");
  host.setInteger = Resolve<decltype(host.setInteger)>("REALSetPropValueInteger");
  host.setBoolean = Resolve<decltype(host.setBoolean)>("REALSetPropValueBoolean");
  host.setString = Resolve<decltype(host.setString)>("REALSetPropValueString");
  host.loadMethod = Resolve<decltype(host.loadMethod)>("REALLoadObjectMethod");
  host.registerTask = Resolve<decltype(host.registerTask)>("PluginRegisterBackgroundTask");
  host.unregisterTask = Resolve<decltype(host.unregisterTask)>("PluginUnregisterBackgroundTask");
  mainThreadId = ThreadId();
}

// The pattern of every floor: a null target does nothing, the main thread calls the host directly,
// and any other thread packs the arguments into a request and returns without waiting for it.
void FloorSetValue(Object* control, int64_t value) {
  if (control == nullptr) return;
  if (!OnMainThread()) {
    Request* request = NewRequest(kSetIntegerProperty, kValue.text, control);
    request->integerValue = value;
    // Taken before Schedule, because the main thread may perform the request and give this
    // reference back before Schedule returns.
    host.lockObject(control);
    Schedule(request, PerformSetValue);
    return;
  }
  if (IsValidControl(control)) host.setInteger(control, kValue.text, value);
}

void FloorSetEnabled(Object* control, uint8_t value) {
  if (control == nullptr) return;
  if (!OnMainThread()) {
    Request* request = NewRequest(kSetBooleanProperty, kEnabled.text, control);
    request->booleanValue = value;
    host.lockObject(control);
    Schedule(request, PerformSetEnabled);
    return;
  }
  // Any non-zero byte becomes 1, so 5 reaches the host as 1; PerformSetEnabled does the same, and
  // both paths send equal values.
  if (IsValidControl(control)) host.setBoolean(control, kEnabled.text, value != 0);
}

void FloorSetText(Object* control, String* text) {
  if (control == nullptr) return;
  if (!OnMainThread()) {
    Request* request = NewRequest(kSetStringProperty, kText.text, control);
    request->stringValue = text;
    // The request needs its own reference, since the caller may release the string as soon as this
    // function returns. PerformSetText gives it back.
    if (text != nullptr) host.lockString(text);
    host.lockObject(control);
    Schedule(request, PerformSetText);
    return;
  }
  if (IsValidControl(control)) host.setString(control, kText.text, text);
}

void FloorInvalidateRect(Object* control, int64_t x, int64_t y, int64_t width, int64_t height,
                         uint8_t eraseBackground) {
  if (control == nullptr) return;
  if (!OnMainThread()) {
    Request* request = NewRequest(kCallRectangleMethod, kInvalidateRect.text, control);
    request->x = x;
    request->y = y;
    request->width = width;
    request->height = height;
    // The byte is passed on unchanged, here and on the direct path, unlike the one in
    // FloorSetEnabled.
    request->booleanValue = eraseBackground;
    host.lockObject(control);
    Schedule(request, PerformInvalidateRect);
    return;
  }
  if (IsValidControl(control)) CallRectangleMethod(control, kInvalidateRect.text, x, y, width, height, eraseBackground);
}

void FloorInvalidateCell(Object* listbox, int64_t row, int64_t column) {
  if (listbox == nullptr) return;
  if (!OnMainThread()) {
    Request* request = NewRequest(kCallTwoIntegerMethod, kInvalidateCell.text, listbox);
    request->row = row;
    request->column = column;
    host.lockObject(listbox);
    Schedule(request, PerformInvalidateCell);
    return;
  }
  // A Listbox is a RectControl, so the check looks at its window, as for other controls.
  if (IsValidControl(listbox)) CallCellMethod(listbox, kInvalidateCell.text, row, column);
}

void FloorShowModal(Object* dialog) {
  if (dialog == nullptr) return;
  if (!OnMainThread()) {
    Request* request = NewRequest(kCallObjectFunction, kShowModal.text, dialog);
    host.lockObject(dialog);
    Schedule(request, PerformShowModal);
    return;
  }
  // Called without IsValidControl, which would return true for a MessageDialog anyway.
  CallDialogFunction(dialog, kShowModal.text);
}

}  // namespace barehost
