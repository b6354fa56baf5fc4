// The simulated host's internal state, shared by its entry points and the
// Host API. Everything is guarded by one mutex; nothing calls into the
// plug-in while holding it, since the plug-in calls back into the host.
//
// The state has two parts. The shared services (resolver, classes, objects
// and their references, strings, exceptions, background tasks and
// registrations) are what any host offers a plug-in. The user interface
// (the methods of controls, windows and dialogs and the record of what the
// plug-in did to them) sits on top of them, in user_interface.cpp, and hands
// what it accepted on to a backend of real windows where there is one.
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
#include "simhost/ui_backend.h"

namespace simhost {

struct Task {
  uint32_t id;
  TaskCallback callback;
  uint32_t period;
  void* userData;
};

// A host method of a user-interface class, found by its exact declaration.
using MethodTable = std::map<const Class*, std::map<std::string, void*, std::less<>>>;

// What the plug-in did to user-interface objects.
struct UserInterfaceRecord {
  MethodTable methods;
  std::vector<Effect> effects;
  std::vector<std::string> offMainThread;  // touches of user-interface objects off the main thread
};

struct Host::State {
  mutable std::mutex mutex;
  double version = 2019.0;
  std::thread::id mainThread;
  uint64_t nextId = 1;
  Faults faults;

  // ---- shared services
  // resolver
  std::map<std::string, int, std::less<>> lookups;
  std::optional<int32_t> pluginVersion;
  LoadedPlugin plugin;
  PluginBuild build = PluginBuild::kShipped;
  int64_t failLibraryAllocation = 0;

  // classes by name
  std::map<std::string, std::unique_ptr<Class>, std::less<>> classes;

  std::vector<std::unique_ptr<Object>> objects;
  std::unordered_set<const Object*> knownObjects;
  std::vector<std::unique_ptr<String>> strings;
  std::unordered_set<const String*> knownStrings;
  std::vector<std::string> misuse;  // handles the host never gave out, and the like

  // By id, which is also the order of registration. A map, so that a long
  // queue (a million pending calls) is found and shortened in log time.
  std::map<uint32_t, Task> tasks;
  uint32_t nextTaskId = 1;
  uint32_t unknownUnregistrations = 0;

  std::vector<RaisedException> raised;
  // The exception pending for each thread, until that thread takes it. Kept
  // here rather than in thread-local storage, whose destructors at thread
  // exit are unreliable with the mingw-w64 runtime.
  std::map<std::thread::id, RaisedException> pending;
  Registrations registrations;

  // ---- user interface
  UserInterfaceRecord ui;
  // Real windows that show it, if any; set when the host is created, then
  // only read.
  std::unique_ptr<UiBackend> backend;

  const Class* FindClass(std::string_view name) const;  // null if unknown or removed
  Object* AddObject(std::string_view className, std::string label);
  String* AddString(std::string_view bytes);
  bool OnMainThread() const { return std::this_thread::get_id() == mainThread; }
  // Records a misuse when the handle is not one of the host's.
  bool KnownObject(const Object* object, const char* where);
  bool KnownString(const String* string, const char* where);
};

Host::State& CurrentState();

// Around the plug-in's entry call: arms the ledger build's allocation failure
// before it, and ends the ledger's start-up after it. Nothing for the shipped
// build.
void PrepareLedger(Host::State& state);
void EndLedgerStartUp(Host::State& state);

// The resolver handed to the plug-in.
void* Resolve(const char* name);

// Installs the class tree (classes.cpp) and the user-interface methods
// (user_interface.cpp).
void InstallClasses(Host::State& state);
void InstallUserInterfaceMethods(Host::State& state);

// Whether objects of this class have the property, with this type.
enum class PropertyType { kInteger, kBoolean, kString };
bool HasProperty(const Class* cls, std::string_view name, PropertyType type);

}  // namespace simhost
