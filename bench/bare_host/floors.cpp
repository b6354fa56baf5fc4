// The floors, written out by hand for each family.
#include "bench/bare_host/floors.h"

#include <atomic>
#include <new>

#include "bench/bare_host/system.h"

namespace barehost {
namespace {

// The host's entry points, as the resolver gives them.
struct HostCalls {
  // Each type must match the signature of the entry point bound to it in BindFloors: the addresses
  // arrive untyped and are cast, so the compiler cannot notice a difference.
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

// All null until BindFloors fills it, and not refreshed when another host is made.
HostCalls host;
uint32_t mainThreadId = 0;

// Placed as the plug-in places its own (at the start of a cache line), so
// that the host's comparison of the texts costs both the same.
alignas(64) constexpr char kInvalidateRect[] =
    "Invalidate(X As Integer, Y As Integer, Width As Integer, Height As Integer, EraseBackground as boolean)";
alignas(64) constexpr char kShowModal[] = "ShowModal() As MessageDialogButton";

// The same sizes as the plug-in's request and job, so the allocator does the
// same work for both.
struct Request {
  int64_t kind;
  // Only the pointer is kept, so the text must outlive the request; the floors pass literals and
  // constants.
  const char* name;
  // Holds a reference from before scheduling until the request is finished.
  Object* target;
  int64_t integerValue;
  uint8_t booleanValue;
  String* stringValue;
  int64_t x, y, width, height, row, column;
  Object* secondObject;
};
// With 8-byte pointers: four fields make 32, the boolean padded to 8 makes 40, the string 48, the
// six integers 96 and the second object 104.
static_assert(sizeof(Request) == 104, "a request of the plug-in's size");

struct Job {
  uint32_t taskId;
  // Tells RunJob that taskId has been filled in.
  std::atomic<bool> published;
  Request* request;
  void (*perform)(Request*);
};
// The id takes 4 bytes, the flag 1 and padding 3, then two 8-byte pointers: 24.
static_assert(sizeof(Job) == 24, "a job of the plug-in's size");

bool OnMainThread() { return ThreadId() == mainThreadId; }

bool IsValidWindow(Object* window) {
  if (window == nullptr) return false;
  int64_t controlCount = -1;
  // The result is checked first, so the starting -1 is never taken for an answer when the host
  // refuses the property.
  return host.getInteger(window, "ControlCount", &controlCount) && controlCount != 0;
}

bool IsOfClass(Object* object, const char* className) {
  const Class* cls = host.objectType(className);
  return cls != nullptr && host.isa(object, cls);
}

bool IsValidControl(Object* object) {
  // A control is valid only if its window is open; one without a window fails on the null check. A
  // window answers for itself, and any other object, such as a dialog, is accepted.
  if (IsOfClass(object, "RectControl")) return IsValidWindow(host.controlWindow(object));
  if (IsOfClass(object, "Window")) return IsValidWindow(object);
  return true;
}

void RunJob(void* opaque) {
  auto* job = static_cast<Job*>(opaque);
  // The host may run the task before Schedule has stored its id. Returning leaves the task
  // registered, so a later turn can try again. The acquire load pairs with the release store in
  // Schedule and makes taskId visible.
  if (!OnMainThread() || !job->published.load(std::memory_order_acquire)) return;
  // Unregistered before performing, so that if the work itself turned the task list, this job
  // could not run again and be deleted twice.
  host.unregisterTask(job->taskId);
  job->perform(job->request);
  // Only the job is freed here; the perform function has already released the request.
  delete job;
}

Request* NewRequest(int64_t kind, const char* name, Object* target) {
  // The block arrives zeroed, so callers set only the fields their operation uses. It must go back
  // through FreeZeroedBlock, not delete.
  auto* request = static_cast<Request*>(NewZeroedBlock(sizeof(Request)));
  request->kind = kind;
  request->name = name;
  request->target = target;
  return request;
}

void Schedule(Request* request, void (*perform)(Request*)) {
  auto* job = new Job{0, {false}, request, perform};
  // The id exists only once the task is registered, and by then the main thread may already be
  // calling RunJob with this job.
  job->taskId = host.registerTask(RunJob, 0, job);
  // The main thread may delete the job right after this store, so nothing here may touch it or the
  // request afterwards.
  job->published.store(true, std::memory_order_release);
}

// Called whether or not the target was still valid, so the target's reference is given back in
// both cases.
void Finish(Request* request) {
  host.unlockObject(request->target);
  FreeZeroedBlock(request);
}

void PerformSetValue(Request* request) {
  if (IsValidControl(request->target)) host.setInteger(request->target, request->name, request->integerValue);
  Finish(request);
}

void PerformSetEnabled(Request* request) {
  // Normalises the byte: a 2 reaches the host as 1. PerformInvalidateRect passes its byte on
  // unchanged.
  if (IsValidControl(request->target)) host.setBoolean(request->target, request->name, request->booleanValue != 0);
  Finish(request);
}

void PerformSetText(Request* request) {
  if (IsValidControl(request->target)) host.setString(request->target, request->name, request->stringValue);
  host.unlockObject(request->target);
  // The request's own reference. The object took another in setString, so a string the caller
  // holds once goes from 1 to 2 when scheduled, to 3 when set and back to 2 here.
  if (request->stringValue != nullptr) host.unlockString(request->stringValue);
  FreeZeroedBlock(request);
}

using RectangleMethod = void (*)(Object*, int64_t, int64_t, int64_t, int64_t, uint8_t);
using DialogFunction = Object* (*)(Object*);

void CallRectangleMethod(Object* target, const char* declaration, int64_t x, int64_t y, int64_t width, int64_t height,
                         uint8_t value) {
  // Looked up on each call, so the cost of comparing declarations is paid every time.
  auto method = reinterpret_cast<RectangleMethod>(host.loadMethod(target, declaration));
  if (method != nullptr) method(target, x, y, width, height, value);
}

void CallDialogFunction(Object* dialog, const char* declaration) {
  auto function = reinterpret_cast<DialogFunction>(host.loadMethod(dialog, declaration));
  if (function == nullptr) return;
  Object* button = function(dialog);
  // The dialog function returns the button with a reference for its caller. The button is not
  // used, only released.
  if (button != nullptr) host.unlockObject(button);
}

void PerformInvalidateRect(Request* request) {
  if (IsValidControl(request->target)) {
    CallRectangleMethod(request->target, request->name, request->x, request->y, request->width, request->height,
                        request->booleanValue);
  }
  Finish(request);
}

void PerformShowModal(Request* request) {
  if (IsValidControl(request->target)) CallDialogFunction(request->target, request->name);
  Finish(request);
}

template <typename Function>
Function Resolve(const char* name) {
  // Null when the host has no entry point of that name.
  return reinterpret_cast<Function>(BareHost::Resolve(name));
}

}  // namespace

// Must run on the main thread, once the host to be measured exists and before any floor is called:
// it fixes both the addresses and the thread that counts as main.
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

void FloorSetValue(Object* control, int64_t value) {
  if (control == nullptr) return;
  if (!OnMainThread()) {
    Request* request = NewRequest(1, "Value", control);
    request->integerValue = value;
    // Locked before Schedule, because the main thread may perform the request and unlock the
    // target before Schedule returns.
    host.lockObject(control);
    Schedule(request, PerformSetValue);
    return;
  }
  // On the main thread the caller's own reference lasts for the whole call, so no request and no
  // lock are needed.
  if (IsValidControl(control)) host.setInteger(control, "Value", value);
}

void FloorSetEnabled(Object* control, uint8_t value) {
  if (control == nullptr) return;
  if (!OnMainThread()) {
    Request* request = NewRequest(3, "Enabled", control);
    request->booleanValue = value;
    host.lockObject(control);
    Schedule(request, PerformSetEnabled);
    return;
  }
  if (IsValidControl(control)) host.setBoolean(control, "Enabled", value != 0);
}

void FloorSetText(Object* control, String* text) {
  if (control == nullptr) return;
  if (!OnMainThread()) {
    Request* request = NewRequest(2, "Text", control);
    request->stringValue = text;
    // A null text is allowed and is passed on, which empties the control's field.
    if (text != nullptr) host.lockString(text);
    host.lockObject(control);
    Schedule(request, PerformSetText);
    return;
  }
  if (IsValidControl(control)) host.setString(control, "Text", text);
}

void FloorInvalidateRect(Object* control, int64_t x, int64_t y, int64_t width, int64_t height,
                         uint8_t eraseBackground) {
  if (control == nullptr) return;
  if (!OnMainThread()) {
    Request* request = NewRequest(6, kInvalidateRect, control);
    // The rectangle is copied into the request, so the caller can return at once.
    request->x = x;
    request->y = y;
    request->width = width;
    request->height = height;
    request->booleanValue = eraseBackground;
    host.lockObject(control);
    Schedule(request, PerformInvalidateRect);
    return;
  }
  if (IsValidControl(control)) CallRectangleMethod(control, kInvalidateRect, x, y, width, height, eraseBackground);
}

void FloorShowModal(Object* dialog) {
  if (dialog == nullptr) return;
  if (!OnMainThread()) {
    Request* request = NewRequest(7, kShowModal, dialog);
    host.lockObject(dialog);
    Schedule(request, PerformShowModal);
    return;
  }
  // Goes straight to the dialog without IsValidControl, which the scheduled path does call; for a
  // dialog that check costs two class tests and then accepts it.
  CallDialogFunction(dialog, kShowModal);
}

}  // namespace barehost
