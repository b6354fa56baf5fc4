// The bare host's entry points and objects.
#include "bench/bare_host/bare_host.h"

#include <cstring>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string_view>

namespace barehost {
namespace {

// The one live BareHost, set by the constructor's last statement and cleared by the destructor's.
// The entry points take no context, so they reach the host through it. Current() dereferences it
// without a test, so an entry point that needs the host may only run while one exists.
BareHost* current = nullptr;
void (*repaint)(Object*) = nullptr;  // set before any thread makes calls

// The class tree, parents first.
const Class kObject{"Object", nullptr};
// A class is known by its address: the parent links below and the comparisons in RuntimeObjectIsa
// and REALLoadObjectMethod use pointers, so there must be exactly one Class object per class.
const Class kRectControl{"RectControl", &kObject};
const Class kProgressbar{"Progressbar", &kRectControl};
const Class kLabel{"Label", &kRectControl};
const Class kTextArea{"TextArea", &kRectControl};
const Class kTextField{"TextField", &kRectControl};
const Class kListbox{"Listbox", &kRectControl};
const Class kWindow{"Window", &kObject};
const Class kMessageDialog{"MessageDialog", &kObject};
const Class kMessageDialogButton{"MessageDialogButton", &kObject};
const Class kRuntimeException{"RuntimeException", &kObject};
const Class kNilObjectException{"NilObjectException", &kRuntimeException};
const Class kOutOfMemoryException{"OutOfMemoryException", &kRuntimeException};
// FindClass searches this list only, so a class defined above but not listed here cannot be found
// by name.
const Class* const kClasses[] = {&kObject,
                                 &kRectControl,
                                 &kProgressbar,
                                 &kLabel,
                                 &kTextArea,
                                 &kTextField,
                                 &kListbox,
                                 &kWindow,
                                 &kMessageDialog,
                                 &kMessageDialogButton,
                                 &kRuntimeException,
                                 &kNilObjectException,
                                 &kOutOfMemoryException};

// An exact match, case and spaces included; neither pointer may be null.
bool Named(const char* name, const char* expected) { return std::strcmp(name, expected) == 0; }

// ---- versions

double REALGetRBVersion() { return BareHost::Current().Version(); }
void RegisterPluginVersion(int32_t version) { BareHost::Current().SetPluginVersion(version); }

// ---- strings and references

String* REALBuildString(const char* bytes, int32_t length) {
  // A new String starts with one reference, which belongs to the caller.
  auto* string = new String;
  // The length decides, not a terminating zero, so zero bytes inside the text are kept. It must
  // not be negative: the cast would turn -1 into the largest size_t.
  string->bytes.assign(bytes, static_cast<size_t>(length));
  return string;
}

String* REALBuildStringWithEncoding(const char* bytes, int32_t length, uint32_t encoding) {
  String* string = REALBuildString(bytes, length);
  string->encoding = encoding;
  return string;
}

uint8_t REALSetStringEncoding(String* string, uint32_t encoding) {
  // A plain write without synchronisation, so no other thread may be reading the string's encoding
  // at the time.
  string->encoding = encoding;
  return 1;
}

// Relaxed order is enough because the caller already holds a reference: the string cannot vanish
// meanwhile, and the increment publishes nothing.
void REALLockString(String* string) { string->references.fetch_add(1, std::memory_order_relaxed); }

void REALUnlockString(String* string) {
  // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
  // Release makes this thread's earlier writes visible to the thread that deletes, and acquire
  // makes the deleting thread see those of the others.
  if (string->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete string;
}

void REALLockObject(Object* object) { object->references.fetch_add(1, std::memory_order_relaxed); }

// Objects are the host program's and live as long as the program does; the
// count is kept, not acted on.
void REALUnlockObject(Object* object) { object->references.fetch_sub(1, std::memory_order_acq_rel); }

Object* PluginNewInstance(const char* className) {
  const Class* cls = BareHost::FindClass(className);
  // A name absent from kClasses gives null, and nothing is allocated.
  if (cls == nullptr) return nullptr;
  auto* object = new Object;  // an exception object; the plug-in's to release
  object->cls = cls;
  return object;
}

void RuntimeRaiseException(Object* exception) {
  (void)exception;
  // No C++ exception is thrown: the raise is counted and control returns to the caller.
  BareHost::Current().CountRaise();
}

// ---- classes and windows

const Class* pluginObjectType(const char* className) { return BareHost::FindClass(className); }

uint8_t RuntimeObjectIsa(Object* object, const Class* cls) {
  // Climbs from the object's own class to the root. A Progressbar asked about RectControl matches
  // at the second step; asked about Window it passes Progressbar, RectControl and Object, reaches
  // null and gives 0. A null `cls` gives 0 too, since the loop stops before comparing it.
  for (const Class* c = object->cls; c != nullptr; c = c->parent) {
    if (c == cls) return 1;
  }
  return 0;
}

// Null for an object that was given no window, which includes windows and dialogs themselves.
Object* getControlWindow(Object* control) { return control->window; }

// ---- properties

uint8_t REALGetPropValueInteger(Object* object, const char* name, int64_t* value) {
  // The name alone picks the field; the object's class is not consulted, because every Object has
  // all the fields.
  if (Named(name, "ControlCount")) {
    *value = object->controlCount;
  } else if (Named(name, "Value")) {
    *value = object->value;
  } else if (Named(name, "Maximum")) {
    *value = object->maximum;
  } else if (Named(name, "Minimum")) {
    *value = object->minimum;
  } else if (Named(name, "ErrorNumber")) {
    *value = object->errorNumber;
  } else {
    // `*value` is left as it was, so a caller must test the result or preset the variable.
    return 0;
  }
  return 1;
}

// The common last step of every property set and method call. The counters are plain integers, so
// calls for one object must not overlap on two threads.
void Receive(Object* object, int64_t value) {
  ++object->received;
  // The unsigned cast makes wrapping well defined: adding -1 adds 2^64 - 1, which lowers the sum
  // by one.
  object->receivedSum += static_cast<uint64_t>(value);
  // Comes last, so the repaint function sees the new field value and the updated counters.
  if (repaint != nullptr) repaint(object);
}

uint8_t REALSetPropValueInteger(Object* object, const char* name, int64_t value) {
  if (Named(name, "Value")) {
    object->value = value;
  } else if (Named(name, "Maximum")) {
    object->maximum = value;
  } else if (Named(name, "Minimum")) {
    object->minimum = value;
  } else if (Named(name, "ErrorNumber")) {
    object->errorNumber = value;
  } else {
    // An unknown name returns before Receive, so it is neither counted nor repainted. ControlCount
    // ends here as well: it can be read but not set.
    return 0;
  }
  Receive(object, value);
  return 1;
}

uint8_t REALSetPropValueBoolean(Object* object, const char* name, uint8_t value) {
  if (Named(name, "Enabled")) {
    object->enabled = value;
  } else if (Named(name, "Visible")) {
    object->visible = value;
  } else {
    return 0;
  }
  Receive(object, value);
  return 1;
}

// The object keeps the string it is given: it takes a reference on the new
// one and gives back the one it held.
uint8_t REALSetPropValueString(Object* object, const char* name, String* value) {
  // Points at the object's own field, so the reference exchange below is written once for both
  // properties.
  String** field;
  if (Named(name, "Text")) {
    field = &object->text;
  } else if (Named(name, "Message")) {
    field = &object->message;
  } else {
    return 0;
  }
  // The new string is locked before the old one is unlocked because they may be the same. With the
  // object's reference as the only one, the count goes 1, 2, 1; the other order would reach 0 and
  // delete the string about to be stored. A null value just clears the field.
  if (value != nullptr) REALLockString(value);
  if (*field != nullptr) REALUnlockString(*field);
  *field = value;
  Receive(object, 0);
  return 1;
}

// ---- methods

void Store(Object* object, int64_t a = 0, int64_t b = 0, int64_t c = 0, int64_t d = 0, int64_t e = 0) {
  // All five slots are written on every call, with 0 for arguments not given, so nothing of an
  // earlier call remains.
  object->lastArguments[0] = a;
  object->lastArguments[1] = b;
  object->lastArguments[2] = c;
  object->lastArguments[3] = d;
  object->lastArguments[4] = e;
  // Only the first argument enters the sum: a rectangle of 10, 20, 30, 40 adds 10.
  Receive(object, a);
}

// The plug-in calls this and the functions below through an untyped pointer from
// REALLoadObjectMethod, so their parameters must agree with the declarations paired with them in
// kMethods; the compiler cannot check it.
void BooleanMethod(Object* object, uint8_t value) { Store(object, value); }
void RectangleMethod(Object* object, int64_t x, int64_t y, int64_t width, int64_t height, uint8_t value) {
  Store(object, x, y, width, height, value);
}
void TwoIntegerMethod(Object* object, int64_t row, int64_t column) { Store(object, row, column); }

// A dialog returns its pressed button, with a reference for the caller.
Object* ShowModal(Object* dialog) {
  Store(dialog);
  // The answer comes at once, without waiting for input, and it is the same button object for
  // every dialog.
  Object* button = BareHost::Current().PressedButton();
  REALLockObject(button);
  return button;
}

Object* ShowModalWithin(Object* dialog, Object* parent) {
  // The parent's address is recorded as the first argument, so it also goes into `receivedSum`,
  // which then differs from run to run.
  Store(dialog, reinterpret_cast<intptr_t>(parent));
  Object* button = BareHost::Current().PressedButton();
  REALLockObject(button);
  return button;
}

// One row of the method table: the class that declares the method, the exact text it is asked for
// by, and its function with the type erased.
struct Method {
  const Class* cls;
  const char* declaration;
  void* function;
};

// Deduces the function's type, so any signature fits in a void* column. Whoever calls the pointer
// must cast it back to the same type.
template <typename Function>
void* Address(Function* function) {
  return reinterpret_cast<void*>(function);
}

// The whole declaration is the key, parameter names and spacing included, so overloads such as the
// two Invalidate forms are separate rows. Rows may share a function when their parameters agree.
const Method kMethods[] = {
    {&kRectControl, "Refresh(EraseBackground as boolean)", Address(BooleanMethod)},
    {&kRectControl, "Invalidate(EraseBackground as boolean)", Address(BooleanMethod)},
    {&kRectControl,
     "Invalidate(X As Integer, Y As Integer, Width As Integer, Height As Integer, EraseBackground as boolean)",
     Address(RectangleMethod)},
    {&kListbox, "InvalidateCell ( Row as Integer,Column as Integer )", Address(TwoIntegerMethod)},
    {&kWindow, "Refresh(EraseBackground as boolean)", Address(BooleanMethod)},
    {&kWindow,
     "RefreshRect(X As Integer, Y As Integer, Width As Integer, Height As Integer, EraseBackground as boolean)",
     Address(RectangleMethod)},
    {&kWindow, "Invalidate(EraseBackground as boolean)", Address(BooleanMethod)},
    {&kWindow,
     "Invalidate(X As Integer, Y As Integer, Width As Integer, Height As Integer, EraseBackground as boolean)",
     Address(RectangleMethod)},
    {&kMessageDialog, "ShowModal() As MessageDialogButton", Address(ShowModal)},
    {&kMessageDialog, "ShowModalWithin(parent as window) As MessageDialogButton", Address(ShowModalWithin)},
};

void* REALLoadObjectMethod(Object* object, const char* declaration) {
  // Searches the object's own class first, then its parents, so a Listbox finds InvalidateCell in
  // its own row and Refresh in RectControl's.
  for (const Class* c = object->cls; c != nullptr; c = c->parent) {
    for (const Method& method : kMethods) {
      // The class pointer is compared first, so texts are compared only for rows of the class at
      // hand.
      if (method.cls == c && Named(method.declaration, declaration)) return method.function;
    }
  }
  return nullptr;
}

// ---- background tasks

uint32_t PluginRegisterBackgroundTask(TaskCallback callback, uint32_t period, void* userData) {
  (void)period;
  // The period is ignored; the id returned is the one PluginUnregisterBackgroundTask takes.
  return BareHost::Current().Tasks().Add(callback, userData);
}

void PluginUnregisterBackgroundTask(uint32_t id) { BareHost::Current().Tasks().Remove(id); }

// ---- registration

void PluginRegisterClassExtension(const void* record) {
  BareHost::Current().AddRegistration(simhost::DecodeClassExtension(record));
}

void PluginRegisterModule(const void* record) { BareHost::Current().AddRegistration(simhost::DecodeModule(record)); }

void PluginRegisterMethod(const void* record) {
  BareHost::Current().AddRegistration(simhost::DecodeMethodRecord(record));
}

// Every entry point, once.
#define PELLIMORE_BARE_HOST_ENTRIES(X) \
  X(REALGetRBVersion)                  \
  X(RegisterPluginVersion)             \
  X(REALBuildString)                   \
  X(REALBuildStringWithEncoding)       \
  X(REALSetStringEncoding)             \
  X(REALLockString)                    \
  X(REALUnlockString)                  \
  X(REALLockObject)                    \
  X(REALUnlockObject)                  \
  X(PluginNewInstance)                 \
  X(RuntimeRaiseException)             \
  X(pluginObjectType)                  \
  X(RuntimeObjectIsa)                  \
  X(getControlWindow)                  \
  X(REALGetPropValueInteger)           \
  X(REALSetPropValueInteger)           \
  X(REALSetPropValueBoolean)           \
  X(REALSetPropValueString)            \
  X(REALLoadObjectMethod)              \
  X(PluginRegisterBackgroundTask)      \
  X(PluginUnregisterBackgroundTask)    \
  X(PluginRegisterClassExtension)      \
  X(PluginRegisterModule)              \
  X(PluginRegisterMethod)

// Expands the list into one constant per entry point, numbered from 0 in list order, so
// REALBuildString is 2 and kEntryPointCount is the length of the list.
enum EntryIndex : size_t {
#define PELLIMORE_BARE_HOST_INDEX(name) kIndexOf_##name,
  PELLIMORE_BARE_HOST_ENTRIES(PELLIMORE_BARE_HOST_INDEX)
#undef PELLIMORE_BARE_HOST_INDEX
      kEntryPointCount
};

// Calls of each entry point, made through the counting addresses below.
std::atomic<uint64_t> callCounts[kEntryPointCount];

// An entry point that counts its call, then makes it: what a counting host's
// resolver hands out, so that the plain entry points cost what they cost.
template <size_t kIndex, auto kFunction>
struct Counted;

// Takes the function's type apart so that Call has the very same signature, and its address can
// stand in for the plain one. The index gives each entry point its own counter.
template <size_t kIndex, typename Result, typename... Parameters, Result (*kFunction)(Parameters...)>
struct Counted<kIndex, kFunction> {
  static Result Call(Parameters... arguments) {
    callCounts[kIndex].fetch_add(1, std::memory_order_relaxed);
    return kFunction(arguments...);
  }
};

struct EntryPoint {
  const char* name;
  void* plain;
  void* counted;
};

// Made from the same list as EntryIndex, so row i and callCounts[i] belong to the same entry
// point; CallCounts relies on this.
const EntryPoint kEntryPoints[] = {
#define PELLIMORE_BARE_HOST_ENTRY(name) {#name, Address(name), Address(Counted<kIndexOf_##name, name>::Call)},
    PELLIMORE_BARE_HOST_ENTRIES(PELLIMORE_BARE_HOST_ENTRY)
#undef PELLIMORE_BARE_HOST_ENTRY
};
static_assert(std::size(kEntryPoints) == kEntryPointCount);

const std::map<std::string_view, const EntryPoint*>& EntryPoints() {
  // Built on the first call; C++ makes that initialisation safe between threads. The keys are
  // views of the string literals in kEntryPoints, which last as long as the program.
  static const std::map<std::string_view, const EntryPoint*> table = [] {
    std::map<std::string_view, const EntryPoint*> byName;
    for (const EntryPoint& entry : kEntryPoints) byName[entry.name] = &entry;
    return byName;
  }();
  return table;
}

}  // namespace

BareHost::BareHost(size_t taskCapacity, double version, bool countCalls)
    : version_(version), countCalls_(countCalls), tasks_(taskCapacity) {
  // Throws before anything shared is touched. A constructor that throws runs no destructor, so the
  // existing host stays current.
  if (current != nullptr) throw std::logic_error("only one BareHost may exist at a time");
  // The counters belong to the process, not the host, so counts left by an earlier host are
  // cleared here.
  ResetCallCounts();
  button_.cls = &kMessageDialogButton;
  current = this;
}

BareHost::~BareHost() {
  // Unloaded first, while `current` is set and the objects still exist, in case the plug-in calls
  // the host as it goes.
  simhost::UnloadPlugin(plugin_);
  for (Object* object : objects_) {
    // Gives back the object's own reference. If the string came from NewString, the host's
    // reference is given back by the loop over `strings_`.
    if (object->text != nullptr) REALUnlockString(object->text);
    delete object;
  }
  for (String* string : strings_) REALUnlockString(string);
  current = nullptr;
}

BareHost& BareHost::Current() { return *current; }

// Kept for the process, not per host: the function stays in force for a later BareHost until it is
// replaced.
void BareHost::SetRepaint(void (*function)(Object*)) { repaint = function; }

void BareHost::Load() {
  // Stored before the check below, so the destructor has the loaded copy to unload even if this
  // method throws.
  plugin_ = simhost::LoadPluginCopy(simhost::PluginPath());
  using PluginMain = void (*)(void* (*)(const char*));
  auto pluginMain = reinterpret_cast<PluginMain>(simhost::PluginSymbol(plugin_, "REALPluginMain"));
  if (pluginMain == nullptr) throw std::runtime_error("the plug-in has no REALPluginMain");
  pluginMain(Resolve);
}

void* BareHost::Resolve(const char* name) {
  auto found = EntryPoints().find(name);
  if (found == EntryPoints().end()) return nullptr;
  // The choice is made at lookup, not at each call: a pointer already handed out stays plain or
  // counted. With no host in existence the plain one is given.
  return current != nullptr && current->countCalls_ ? found->second->counted : found->second->plain;
}

std::map<std::string, uint64_t> BareHost::CallCounts() const {
  std::map<std::string, uint64_t> counts;
  for (size_t i = 0; i < kEntryPointCount; ++i) {
    uint64_t calls = callCounts[i].load(std::memory_order_relaxed);
    // `counts` is keyed by name, so the result comes out in alphabetical order, not list order.
    if (calls != 0) counts[kEntryPoints[i].name] = calls;
  }
  return counts;
}

void BareHost::ResetCallCounts() {
  for (std::atomic<uint64_t>& calls : callCounts) calls.store(0, std::memory_order_relaxed);
}

Object* BareHost::NewWindow() {
  auto* window = new Object;
  window->cls = &kWindow;
  // What matters is that it is not 0: a window whose count is 0 is taken for closed.
  window->controlCount = 4;
  objects_.push_back(window);
  return window;
}

Object* BareHost::NewControl(const char* className, Object* window) {
  auto* control = new Object;
  // An unknown name leaves `cls` null: the control then belongs to no class and has no methods.
  control->cls = FindClass(className);
  control->window = window;
  objects_.push_back(control);
  return control;
}

Object* BareHost::NewDialog() {
  auto* dialog = new Object;
  dialog->cls = &kMessageDialog;
  objects_.push_back(dialog);
  return dialog;
}

String* BareHost::NewString(const char* text) {
  auto* string = new String;
  string->bytes = text;
  // The first reference stays with the host until the destructor releases it; code that keeps the
  // string longer must lock it.
  strings_.push_back(string);
  return string;
}

const Class* BareHost::FindClass(const char* name) {
  for (const Class* cls : kClasses) {
    if (Named(cls->name, name)) return cls;
  }
  return nullptr;
}

void* BareHost::RegisteredMethod(const char* owner, const char* prefix, const char* contains) const {
  for (const simhost::Registration& registration : registrations_.all) {
    // rfind with position 0 can match only at the start, so this is a prefix test that does not
    // scan the rest of the name.
    if (registration.name.rfind(owner, 0) != 0) continue;
    for (const simhost::RegisteredMethod& method : registration.methods) {
      // A declaration registered without a function is passed over, and the search goes on to
      // later ones.
      if (method.function != nullptr && method.declaration.rfind(prefix, 0) == 0 &&
          method.declaration.find(contains) != std::string::npos) {
        return method.function;
      }
    }
  }
  return nullptr;
}

void* BareHost::DebuggingSetter() const {
  for (const simhost::Registration& registration : registrations_.all) {
    for (const simhost::RegisteredProperty& property : registration.properties) {
      // The name must match exactly, and a property without a setter does not end the search.
      if (property.name == "Debugging" && property.setter != nullptr) return property.setter;
    }
  }
  return nullptr;
}

size_t BareHost::PumpUntilIdle() {
  size_t ran = 0;
  while (tasks_.Pending() != 0) ran += tasks_.RunTurn();
  return ran;
}

void BareHost::AddRegistration(simhost::Registration registration) {
  registrations_.all.push_back(std::move(registration));
}

}  // namespace barehost
