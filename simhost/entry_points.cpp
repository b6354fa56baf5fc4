// The host's entry points, found by the plug-in through the resolver.
//
// Handles given to the plug-in are plain pointers to the host's own Object
// and String records. Every entry point checks that a handle is one it gave
// out, keeps the plug-in's reference counts, and records what the plug-in
// did to user-interface objects, and on which thread.
#include <cstring>
#include <stdexcept>

#include "simhost/state.h"

namespace simhost {
namespace {

using Lock = std::lock_guard<std::mutex>;

// Is follows the parents, so a Label counts through RectControl. These names match the rows marked
// as user interface in classes.cpp; a new marked row has to be added here as well, or its effects
// go unrecorded.
bool IsUserInterfaceObject(const Object* object) {
  return object->Is("RectControl") || object->Is("Window") || object->Is("MessageDialog");
}

// Gives, for example, "Label #3 status", or just "Label #3" without a label.
std::string Describe(const Object* object) {
  return object->cls->name + " #" + std::to_string(object->id) + (object->label.empty() ? "" : " " + object->label);
}

// Records a property set or method call on a user-interface object.
void RecordEffect(Host::State& state, const Object* target, std::string what, std::string value) {
  // Callers hold the state's mutex, as both lists are shared between threads.
  bool main = state.OnMainThread();
  // Has to come before the next line, which moves `what` away. An effect off the main thread goes
  // into both lists.
  if (!main) state.offMainThread.push_back(what + " on " + Describe(target));
  state.effects.push_back({target, std::move(what), std::move(value), main});
}

// ---- versions

double REALGetRBVersion() { return CurrentState().version; }

void RegisterPluginVersion(int32_t version) {
  Host::State& state = CurrentState();
  Lock lock(state.mutex);
  state.pluginVersion = version;
}

// ---- strings

String* BuildString(const char* bytes, int32_t length, std::optional<uint32_t> encoding) {
  Host::State& state = CurrentState();
  std::function<void()> fault;
  {
    Lock lock(state.mutex);
    if (state.stringBuildFaultEveryTime) {
      // Copied, so it stays in place for the next build as well.
      fault = state.stringBuildFault;
    } else {
      // Swapped with an empty function: the fault is used up, and the next build succeeds.
      fault.swap(state.stringBuildFault);
    }
  }
  // Run after the lock is released, so that it may call entry points itself; the mutex is not
  // recursive. If it returns instead of throwing, the string is built as usual.
  if (fault) fault();  // expected to throw into the plug-in
  Lock lock(state.mutex);
  // The length decides where the text ends, so it may contain zero bytes and needs no terminator.
  String* string = state.AddString(std::string_view(bytes, static_cast<size_t>(length)));
  string->encoding = encoding;
  string->builtByPlugin = true;
  // The plug-in starts out owning one reference, which it gives back with REALUnlockString.
  string->libraryReferences = 1;
  return string;
}

String* REALBuildString(const char* bytes, int32_t length) { return BuildString(bytes, length, std::nullopt); }

String* REALBuildStringWithEncoding(const char* bytes, int32_t length, uint32_t encoding) {
  return BuildString(bytes, length, encoding);
}

uint8_t REALSetStringEncoding(String* string, uint32_t encoding) {
  Host::State& state = CurrentState();
  Lock lock(state.mutex);
  if (!state.KnownString(string, "REALSetStringEncoding")) return 0;
  string->encoding = encoding;
  return 1;
}

void REALLockString(String* string) {
  Host::State& state = CurrentState();
  Lock lock(state.mutex);
  if (state.KnownString(string, "REALLockString")) ++string->libraryReferences;
}

void REALUnlockString(String* string) {
  Host::State& state = CurrentState();
  Lock lock(state.mutex);
  if (!state.KnownString(string, "REALUnlockString")) return;
  // Nothing is freed at zero; the record only keeps the balance. A string built and unlocked once
  // ends with 0 references and 1 release.
  --string->libraryReferences;
  ++string->releases;
}

// ---- objects

void REALLockObject(Object* object) {
  Host::State& state = CurrentState();
  std::function<void()> hook;
  {
    Lock lock(state.mutex);
    if (state.KnownObject(object, "REALLockObject")) ++object->libraryReferences;
    // Copied under the lock but run after it, so the hook can call entry points without deadlock.
    // It runs for an unknown handle too.
    hook = state.lockObjectHook;
  }
  if (hook) hook();
}

void REALUnlockObject(Object* object) {
  Host::State& state = CurrentState();
  Lock lock(state.mutex);
  if (!state.KnownObject(object, "REALUnlockObject")) return;
  --object->libraryReferences;
  ++object->releases;
}

Object* PluginNewInstance(const char* className) {
  Host::State& state = CurrentState();
  Lock lock(state.mutex);
  // An unknown class gives null, and no object is added.
  if (state.FindClass(className) == nullptr) return nullptr;
  Object* object = state.AddObject(className, "new instance");
  // Owned by the plug-in from the start, like a string it builds.
  object->libraryReferences = 1;
  object->createdForPlugin = true;
  return object;
}

// Does not throw: it notes the exception and returns, so the plug-in's code carries on after the
// call.
void RuntimeRaiseException(Object* exception) {
  Host::State& state = CurrentState();
  Lock lock(state.mutex);
  if (!state.KnownObject(exception, "RuntimeRaiseException")) return;
  RaisedException raised;
  raised.className = exception->cls->name;
  // The properties are read now, so the plug-in has to set them before raising; later changes do
  // not reach the record. Either may be absent.
  auto message = exception->strings.find("Message");
  if (message != exception->strings.end()) raised.message = message->second;
  auto number = exception->integers.find("ErrorNumber");
  if (number != exception->integers.end()) raised.errorNumber = number->second;
  raised.thread = std::this_thread::get_id();
  state.raised.push_back(raised);
  // One pending exception for each thread: a second raise on the same thread replaces the first
  // here, while `raised` keeps both.
  state.pending[raised.thread] = raised;
}

// ---- classes and windows

const Class* pluginObjectType(const char* className) {
  Host::State& state = CurrentState();
  Lock lock(state.mutex);
  // The host's own record serves as the handle that RuntimeObjectIsa compares against; null if
  // there is no such class.
  return state.FindClass(className);
}

uint8_t RuntimeObjectIsa(Object* object, const Class* cls) {
  Host::State& state = CurrentState();
  Lock lock(state.mutex);
  if (!state.KnownObject(object, "RuntimeObjectIsa") || cls == nullptr) return 0;
  // Starts at the object's own class and goes up, so a Label is a Label, a RectControl and an
  // Object. Classes are compared by address, not by name.
  for (const Class* c = object->cls; c != nullptr; c = c->parent) {
    if (c == cls) return 1;
  }
  return 0;
}

Object* getControlWindow(Object* control) {
  Host::State& state = CurrentState();
  Lock lock(state.mutex);
  if (!state.KnownObject(control, "getControlWindow")) return nullptr;
  return control->window;  // borrowed: the plug-in does not release it
}

// ---- properties

uint8_t REALGetPropValueInteger(Object* object, const char* name, int64_t* value) {
  Host::State& state = CurrentState();
  Lock lock(state.mutex);
  if (!state.KnownObject(object, "REALGetPropValueInteger")) return 0;
  // Reading ControlCount can be made to go wrong in two ways: a plain failure, or success reported
  // with `*value` left as the caller had it. Otherwise it is looked up like any other integer.
  if (std::strcmp(name, "ControlCount") == 0) {
    if (object->controlCountRead == ControlCountRead::kFails) return 0;
    if (object->controlCountRead == ControlCountRead::kSucceedsWithoutValue) return 1;
  }
  auto found = object->integers.find(name);
  // An integer that was never stored fails and leaves `*value` alone, even if the class has that
  // property.
  if (found == object->integers.end()) return 0;
  *value = found->second;
  return 1;
}

// Which properties a class has, and of which type.
enum class PropertyType { kInteger, kBoolean, kString };

// The setters refuse what is not listed here. The type counts as well as the name: "Value" on a
// Progressbar passes as an integer but not as a string.
bool HasProperty(const Object* object, std::string_view name, PropertyType type) {
  switch (type) {
    case PropertyType::kInteger:
      if (object->Is("Progressbar")) return name == "Value" || name == "Maximum" || name == "Minimum";
      if (object->Is("RuntimeException")) return name == "ErrorNumber";
      return false;
    case PropertyType::kBoolean:
      // Controls only; windows and dialogs have neither.
      return object->Is("RectControl") && (name == "Enabled" || name == "Visible");
    case PropertyType::kString:
      if (object->Is("Label") || object->Is("TextArea") || object->Is("TextField")) return name == "Text";
      if (object->Is("RuntimeException")) return name == "Message";
      return false;
  }
  return false;
}

uint8_t REALSetPropValueInteger(Object* object, const char* name, int64_t value) {
  Host::State& state = CurrentState();
  Lock lock(state.mutex);
  if (!state.KnownObject(object, "REALSetPropValueInteger")) return 0;
  // Recorded before the property is checked, so an attempt on one the class lacks still shows
  // among the effects, although it returns 0 and stores nothing. The other setters keep the same
  // order.
  if (IsUserInterfaceObject(object)) RecordEffect(state, object, name, std::to_string(value));
  if (!HasProperty(object, name, PropertyType::kInteger)) return 0;
  object->integers[name] = value;
  return 1;
}

uint8_t REALSetPropValueBoolean(Object* object, const char* name, uint8_t value) {
  Host::State& state = CurrentState();
  Lock lock(state.mutex);
  if (!state.KnownObject(object, "REALSetPropValueBoolean")) return 0;
  if (IsUserInterfaceObject(object)) RecordEffect(state, object, name, std::to_string(value));
  if (!HasProperty(object, name, PropertyType::kBoolean)) return 0;
  object->booleans[name] = value;
  return 1;
}

uint8_t REALSetPropValueString(Object* object, const char* name, String* value) {
  Host::State& state = CurrentState();
  Lock lock(state.mutex);
  if (!state.KnownObject(object, "REALSetPropValueString")) return 0;
  // Null is allowed and stands for nil; any other handle must be known, or the call ends before
  // anything is recorded.
  if (value != nullptr && !state.KnownString(value, "REALSetPropValueString")) return 0;
  std::optional<std::string> text;
  // The bytes are copied, so the plug-in may release its string right after the call.
  if (value != nullptr) text = value->bytes;
  if (IsUserInterfaceObject(object)) RecordEffect(state, object, name, text ? "\"" + *text + "\"" : "nil");
  if (!HasProperty(object, name, PropertyType::kString)) return 0;
  object->strings[name] = text;
  return 1;
}

// ---- methods

void* REALLoadObjectMethod(Object* object, const char* declaration) {
  Host::State& state = CurrentState();
  Lock lock(state.mutex);
  if (!state.KnownObject(object, "REALLoadObjectMethod")) return nullptr;
  // A lookup off the main thread is noted but still answered, so the run goes on and the note can
  // be examined afterwards.
  if (IsUserInterfaceObject(object) && !state.OnMainThread()) {
    state.offMainThread.push_back(std::string("method lookup ") + declaration + " on " + Describe(object));
  }
  // The nearest class wins, so a method of the object's own class hides a parent's with the same
  // declaration. The declaration must match the stored text exactly.
  for (const Class* c = object->cls; c != nullptr; c = c->parent) {
    auto table = state.methods.find(c);
    if (table == state.methods.end()) continue;
    auto method = table->second.find(declaration);
    if (method != table->second.end()) return method->second;
  }
  return nullptr;
}

// ---- background tasks

uint32_t PluginRegisterBackgroundTask(TaskCallback callback, uint32_t period, void* userData) {
  (void)period;
  Host::State& state = CurrentState();
  uint32_t id;
  std::function<void(TaskCallback, void*)> hook;
  {
    Lock lock(state.mutex);
    id = state.nextTaskId++;
    // The task is listed before the hook runs, so a hook that calls the callback at once finds it
    // already registered.
    state.tasks.push_back({id, callback, userData});
    hook = state.registerTaskHook;
  }
  // Outside the lock, because the callback may call entry points. At this moment the plug-in has
  // not yet received the task's id.
  if (hook) hook(callback, userData);
  return id;
}

void PluginUnregisterBackgroundTask(uint32_t id) {
  Host::State& state = CurrentState();
  Lock lock(state.mutex);
  for (auto task = state.tasks.begin(); task != state.tasks.end(); ++task) {
    if (task->id == id) {
      state.tasks.erase(task);
      // Leaves at once, as erasing has made the iterator invalid.
      return;
    }
  }
  // Reached for an id that was never given out or is already unregistered; it is only counted.
  ++state.unknownUnregistrations;
}

// ---- registration

void PluginRegisterClassExtension(const void* record) {
  Host::State& state = CurrentState();
  Lock lock(state.mutex);
  // Decoded during the call. All three kinds of registration go into one list, which keeps the
  // order in which the plug-in made them.
  state.registrations.all.push_back(DecodeClassExtension(record));
}

void PluginRegisterModule(const void* record) {
  Host::State& state = CurrentState();
  Lock lock(state.mutex);
  state.registrations.all.push_back(DecodeModule(record));
}

void PluginRegisterMethod(const void* record) {
  Host::State& state = CurrentState();
  Lock lock(state.mutex);
  state.registrations.all.push_back(DecodeMethodRecord(record));
}

template <typename Function>
void* Address(Function* function) {
  return reinterpret_cast<void*>(function);
}

const std::map<std::string, void*, std::less<>>& EntryPoints() {
  // Each name is made from the function's own identifier, so the two cannot drift apart; an entry
  // point left out of this table cannot be resolved. The std::less<> comparator lets Resolve
  // search with a plain character pointer without building a string.
  static const std::map<std::string, void*, std::less<>> table = {
#define PELLIMORE_SIMHOST_ENTRY(name) {#name, Address(name)},
      PELLIMORE_SIMHOST_ENTRY(REALGetRBVersion)
      PELLIMORE_SIMHOST_ENTRY(RegisterPluginVersion)
      PELLIMORE_SIMHOST_ENTRY(REALBuildString)
      PELLIMORE_SIMHOST_ENTRY(REALBuildStringWithEncoding)
      PELLIMORE_SIMHOST_ENTRY(REALSetStringEncoding)
      PELLIMORE_SIMHOST_ENTRY(REALLockString)
      PELLIMORE_SIMHOST_ENTRY(REALUnlockString)
      PELLIMORE_SIMHOST_ENTRY(REALLockObject)
      PELLIMORE_SIMHOST_ENTRY(REALUnlockObject)
      PELLIMORE_SIMHOST_ENTRY(PluginNewInstance)
      PELLIMORE_SIMHOST_ENTRY(RuntimeRaiseException)
      PELLIMORE_SIMHOST_ENTRY(pluginObjectType)
      PELLIMORE_SIMHOST_ENTRY(RuntimeObjectIsa)
      PELLIMORE_SIMHOST_ENTRY(getControlWindow)
      PELLIMORE_SIMHOST_ENTRY(REALGetPropValueInteger)
      PELLIMORE_SIMHOST_ENTRY(REALSetPropValueInteger)
      PELLIMORE_SIMHOST_ENTRY(REALSetPropValueBoolean)
      PELLIMORE_SIMHOST_ENTRY(REALSetPropValueString)
      PELLIMORE_SIMHOST_ENTRY(REALLoadObjectMethod)
      PELLIMORE_SIMHOST_ENTRY(PluginRegisterBackgroundTask)
      PELLIMORE_SIMHOST_ENTRY(PluginUnregisterBackgroundTask)
      PELLIMORE_SIMHOST_ENTRY(PluginRegisterClassExtension)
      PELLIMORE_SIMHOST_ENTRY(PluginRegisterModule)
      PELLIMORE_SIMHOST_ENTRY(PluginRegisterMethod)
#undef PELLIMORE_SIMHOST_ENTRY
  };
  return table;
}

}  // namespace

void* Resolve(const char* name) {
  Host::State& state = CurrentState();
  {
    Lock lock(state.mutex);
    // Counts every request, including those for removed or unknown names.
    ++state.lookups[name];
    // A removed entry point looks just like one the host never had, so the plug-in can be run
    // against a host that lacks it.
    if (state.removedEntryPoints.count(name) != 0) return nullptr;
  }
  // Needs no lock: the table does not change once it is built.
  auto found = EntryPoints().find(name);
  return found == EntryPoints().end() ? nullptr : found->second;
}

const std::vector<std::string>& Host::EntryPointNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    // In the map's sorted order. Removed entry points are listed too, as removal is kept in the
    // state and not in the table.
    for (const auto& [name, address] : EntryPoints()) all.push_back(name);
    return all;
  }();
  return names;
}

}  // namespace simhost
