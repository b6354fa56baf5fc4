// The simulated host's internal state, shared by its entry points and the
// Host API. Everything is guarded by one mutex; nothing calls into the
// plug-in while holding it, since the plug-in calls back into the host.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "simhost/host.h"
#include "simhost/plugin_loader.h"

namespace simhost {

struct Task {
  uint32_t id;
  TaskCallback callback;
  void* userData;
};

struct Host::State {
  mutable std::mutex mutex;
  double version = 2019.0;
  std::thread::id mainThread;
  uint64_t nextId = 1;

  // resolver
  std::set<std::string, std::less<>> removedEntryPoints;
  std::map<std::string, int, std::less<>> lookups;
  std::optional<int32_t> pluginVersion;
  LoadedPlugin plugin;

  // classes and their methods by exact declaration text
  std::map<std::string, std::unique_ptr<Class>, std::less<>> classes;
  std::set<std::string, std::less<>> removedClasses;
  std::map<const Class*, std::map<std::string, void*>> methods;

  std::vector<std::unique_ptr<Object>> objects;
  std::unordered_set<const Object*> knownObjects;
  std::vector<std::unique_ptr<String>> strings;
  std::unordered_set<const String*> knownStrings;
  std::vector<std::string> misuse;  // handles the host never gave out, and the like

  std::vector<Task> tasks;  // in registration order
  uint32_t nextTaskId = 1;
  uint32_t unknownUnregistrations = 0;

  std::vector<RaisedException> raised;
  // The exception pending for each thread, until that thread takes it. Kept
  // here rather than in thread-local storage, whose destructors at thread
  // exit are unreliable with the mingw-w64 runtime.
  std::map<std::thread::id, RaisedException> pending;
  std::vector<Effect> effects;
  std::vector<std::string> offMainThread;
  Registrations registrations;

  std::function<void()> stringBuildFault;
  bool stringBuildFaultEveryTime = false;  // else the fault is used up by one build
  std::function<void(TaskCallback, void*)> registerTaskHook;
  std::function<void()> showModalHook;
  std::function<void()> lockObjectHook;

  const Class* FindClass(std::string_view name) const;  // null if unknown or removed
  Object* AddObject(std::string_view className, std::string label);
  String* AddString(std::string_view bytes);
  bool OnMainThread() const { return std::this_thread::get_id() == mainThread; }
  // Records a misuse when the handle is not one of the host's.
  bool KnownObject(const Object* object, const char* where);
  bool KnownString(const String* string, const char* where);
};

Host::State& CurrentState();

// The resolver handed to the plug-in.
void* Resolve(const char* name);

// Installs the user-interface and exception classes with their methods.
void InstallClasses(Host::State& state);


}  // namespace simhost
