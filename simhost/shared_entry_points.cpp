// The shared services' entry points: versions, strings, object references,
// exceptions, the class tree, background tasks and registration. Each keeps
// the plug-in's reference counts where it hands out or takes back a
// reference.
#include <functional>
#include <optional>
#include <string>

#include "simhost/entry_points.h"
#include "simhost/state.h"

namespace simhost::entry {

using Lock = std::lock_guard<std::mutex>;

// ---- versions

double REALGetRBVersion() { return CurrentState().version; }

void RegisterPluginVersion(int32_t version) {
  Host::State& state = CurrentState();
  Lock lock(state.mutex);
  // Empty until the first call; a repeated call replaces the earlier number.
  state.pluginVersion = version;
}

// ---- strings

namespace {

// Picks the fault under the lock, runs it unlocked, then locks again to add the string. If the
// fault throws, no string has been added, so no reference is left to account for.
String* BuildString(const char* bytes, int32_t length, std::optional<uint32_t> encoding) {
  Host::State& state = CurrentState();
  std::function<void()> fault;
  {
    Lock lock(state.mutex);
    if (state.faults.everyStringBuild) {
      // Copied, so it stays armed for later builds, and nextStringBuild is left waiting meanwhile.
      fault = state.faults.everyStringBuild;
    } else {
      // Swapping with the empty local disarms the fault as it is taken, so it strikes one build
      // and the following one goes through.
      fault.swap(state.faults.nextStringBuild);
    }
  }
  if (fault) fault();  // expected to throw into the plug-in
  Lock lock(state.mutex);
  String* string = state.AddString(std::string_view(bytes, static_cast<size_t>(length)));
  string->encoding = encoding;
  string->builtByPlugin = true;
  // The caller starts with one reference, which it gives back through REALUnlockString.
  string->libraryReferences = 1;
  return string;
}

}  // namespace

// No encoding at all is kept distinct from an encoding whose number is 0.
String* REALBuildString(const char* bytes, int32_t length) { return BuildString(bytes, length, std::nullopt); }

String* REALBuildStringWithEncoding(const char* bytes, int32_t length, uint32_t encoding) {
  return BuildString(bytes, length, encoding);
}

uint8_t REALSetStringEncoding(String* string, uint32_t encoding) {
  Host::State& state = CurrentState();
  Lock lock(state.mutex);
  if (!state.KnownString(string, "REALSetStringEncoding")) return 0;
  string->encoding = encoding;
  // Success answers with the byte set in the faults, which need not be 1; a handle that is not
  // known answers 0.
  return state.faults.trueAnswer;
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
  --string->libraryReferences;
  ++string->releases;
  // Must come last: the string may be gone after this, so both counters are updated first.
  state.FreeIfUnreferenced(string);
}

// ---- objects

void REALLockObject(Object* object) {
  Host::State& state = CurrentState();
  std::function<void()> hook;
  {
    Lock lock(state.mutex);
    if (state.KnownObject(object, "REALLockObject")) ++object->libraryReferences;
    // Copied under the lock and run after it is released, so the hook may call back into the host.
    // It runs even when the object was not known.
    hook = state.faults.onLockObject;
  }
  if (hook) hook();
}

void REALUnlockObject(Object* object) {
  Host::State& state = CurrentState();
  Lock lock(state.mutex);
  if (!state.KnownObject(object, "REALUnlockObject")) return;
  --object->libraryReferences;
  ++object->releases;
  state.FreeIfUnreferenced(object);
}

Object* PluginNewInstance(const char* className) {
  Host::State& state = CurrentState();
  std::function<void()> hook;
  {
    Lock lock(state.mutex);
    hook = state.faults.onNewInstance;
  }
  if (hook) hook();
  Lock lock(state.mutex);
  // Read after the hook has run, so a change the hook makes to the faults or classes already
  // applies to this call.
  if (state.faults.newInstancesFail || state.FindClass(className) == nullptr) return nullptr;
  Object* object = state.AddObject(className, "new instance");
  object->libraryReferences = 1;
  object->createdForPlugin = true;
  return object;
}

// Nothing is thrown: the exception is noted and control returns to the caller. Its fields are
// copied and its reference count is left alone. If a thread raises twice before the first is
// taken, raised keeps both but pending holds only the second.
void RuntimeRaiseException(Object* exception) {
  Host::State& state = CurrentState();
  Lock lock(state.mutex);
  if (!state.KnownObject(exception, "RuntimeRaiseException")) return;
  RaisedException raised;
  raised.className = exception->cls->name;
  auto message = exception->strings.find("Message");
  if (message != exception->strings.end()) raised.message = message->second;
  auto number = exception->integers.find("ErrorNumber");
  if (number != exception->integers.end()) raised.errorNumber = number->second;
  raised.thread = std::this_thread::get_id();
  state.raised.push_back(raised);
  state.pending[raised.thread] = raised;
}

// ---- classes

const Class* pluginObjectType(const char* className) {
  Host::State& state = CurrentState();
  Lock lock(state.mutex);
  if (state.faults.classLookupsFail) return nullptr;
  return state.FindClass(className);
}

uint8_t RuntimeObjectIsa(Object* object, const Class* cls) {
  Host::State& state = CurrentState();
  Lock lock(state.mutex);
  if (!state.KnownObject(object, "RuntimeObjectIsa")) return 0;
  // Noted before the null check, so a test against a null class is audited as well.
  state.AuditThread(object, std::string("class test ") + (cls != nullptr ? cls->name : "(null class)"));
  if (cls == nullptr) return 0;
  // Starts at the object's own class, so an object counts as an instance of that class and of each
  // ancestor. Classes are compared by address, not by name.
  for (const Class* c = object->cls; c != nullptr; c = c->parent) {
    if (c == cls) return state.faults.trueAnswer;
  }
  return 0;
}

// ---- background tasks

uint32_t PluginRegisterBackgroundTask(TaskCallback callback, uint32_t period, void* userData) {
  Host::State& state = CurrentState();
  uint32_t id;
  std::function<void(TaskCallback, void*)> hook;
  bool callNow;
  {
    Lock lock(state.mutex);
    id = state.NextTaskId();
    // The key only ever grows, while ids may be reused, so the key is what preserves the order of
    // registration.
    uint64_t order = state.tasksRegistered++;
    state.tasks.emplace(order, Task{id, callback, period, userData});
    state.taskOrder.emplace(id, order);
    hook = state.faults.onRegisterTask;
    callNow = state.faults.callTaskWhileRegistering;
  }
  // The task is already recorded but its id has not been returned yet, so the callback runs before
  // the plug-in can know the id.
  if (callNow) callback(userData);
  if (hook) hook(callback, userData);
  return id;
}

void PluginUnregisterBackgroundTask(uint32_t id) {
  Host::State& state = CurrentState();
  std::optional<Task> callFirst;
  {
    Lock lock(state.mutex);
    const Task* task = state.FindTask(id);
    // A copy, because the pointer could dangle once the lock is released for the callback.
    if (task != nullptr && state.faults.callTaskWhileUnregistering) callFirst = *task;
  }
  if (callFirst) callFirst->callback(callFirst->userData);
  Lock lock(state.mutex);
  // Looked up afresh, since the callback may have unregistered the task itself; this call then
  // counts as an unknown unregistration.
  auto order = state.taskOrder.find(id);
  if (order == state.taskOrder.end()) {
    ++state.unknownUnregistrations;
    return;
  }
  // The task goes first because its key is read through the iterator that the next line
  // invalidates.
  state.tasks.erase(order->second);
  state.taskOrder.erase(order);
  if (state.faults.reuseTaskIds) state.freedTaskIds.push_back(id);
}

// ---- registration

void PluginRegisterClassExtension(const void* record) {
  Host::State& state = CurrentState();
  Lock lock(state.mutex);
  // Decoding under the lock is possible because it only reads memory and calls no plug-in code.
  // All three kinds join one list, which keeps their order relative to each other.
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

}  // namespace simhost::entry
