// The simulated host's internal state, shared by its entry points and the
// Host API. Everything is guarded by one mutex; nothing calls into the
// plug-in while holding it, since the plug-in calls back into the host.
//
// The shared services (resolver, classes, objects and their references,
// strings, exceptions, background tasks and registrations) are what any host
// offers a plug-in. The user interface (the record of what the plug-in did
// to controls, windows and dialogs) sits on top of them, in
// user_interface.cpp, and hands what it accepted on to a backend of real
// windows where there is one.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "simhost/host.h"
#include "simhost/host_members.h"
#include "simhost/plugin_loader.h"
#include "simhost/ui_backend.h"

namespace simhost {

struct Task {
  uint32_t id;
  TaskCallback callback;
  uint32_t period;
  void* userData;
};

// What the plug-in did to user-interface objects.
struct UserInterfaceRecord {
  std::vector<Effect> effects;
  std::vector<std::string> offMainThread;  // touches of user-interface objects off the main thread
};

// The string references each thread other than the main one took (built or
// locked) and has not given back since its current host-program call began
// (or its last one ended): the only ones it may release itself. A release of
// any other reference off the main thread, say one taken in an earlier call,
// may free the string on that thread, and is recorded for the audit.
// Threads are told apart by a serial number of the host's own, since a
// system thread id may be handed to a new thread once the old one ends.
struct StringReferencesTaken {
  std::map<uint64_t, std::map<const String*, int64_t>> byThread;
  std::map<uint64_t, int> callDepth;  // host-program calls in progress on the thread
};

struct Host::State {
  mutable std::mutex mutex;
  double version = 0.0;  // as the Host is made with it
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

  // Live objects and strings by id, which is also the order of creation.
  // An entry goes, and its memory with it, when nothing refers to it.
  std::map<uint64_t, std::unique_ptr<Object>> objects;
  std::unordered_set<const Object*> knownObjects;
  std::map<uint64_t, std::unique_ptr<String>> strings;
  std::unordered_set<const String*> knownStrings;
  std::vector<FreedObject> freedObjects;
  std::vector<StringRecord> freedStrings;
  std::vector<std::string> misuse;  // handles the host never gave out or has freed, and the like

  // In the order of registration (the key), which need not be the order of
  // the ids. A map, so that a long queue (a million pending calls) is found
  // and shortened in log time.
  std::map<uint64_t, Task> tasks;
  std::unordered_map<uint32_t, uint64_t> taskOrder;  // id to key
  uint64_t tasksRegistered = 0;
  std::optional<uint32_t> lastTaskId;  // none before the first registration
  std::vector<uint32_t> freedTaskIds;  // for reuse, the latest last
  uint32_t unknownUnregistrations = 0;

  std::vector<RaisedException> raised;
  // The exception pending for each thread, until that thread takes it. Kept
  // here rather than in thread-local storage, whose destructors at thread
  // exit are unreliable with the mingw-w64 runtime.
  std::map<std::thread::id, RaisedException> pending;
  Registrations registrations;

  // ---- user interface
  UserInterfaceRecord ui;
  StringReferencesTaken stringsTaken;
  // Real windows that show it, if any; set when the host is created, then
  // only read.
  std::unique_ptr<UiBackend> backend;

  const Class* FindClass(std::string_view name) const;  // null if unknown or removed
  Object* AddObject(std::string_view className, std::string label);
  String* AddString(std::string_view bytes);
  bool OnMainThread() const { return std::this_thread::get_id() == mainThread; }
  // Records a misuse when the handle is not one of the host's live ones
  // (never given out, or freed).
  bool KnownObject(const Object* object, const char* where);
  bool KnownString(const String* string, const char* where);
  // Frees the object or string if nothing refers to it any more; a freed
  // control lets go of its window, which may then go too.
  void FreeIfUnreferenced(Object* object);
  void FreeIfUnreferenced(String* string);
  // The next task id, by the fault switches.
  uint32_t NextTaskId();
  // The task with this id, if registered.
  const Task* FindTask(uint32_t id) const;
  // A user-interface object read or written off the main thread, for the
  // audit.
  void AuditThread(const Object* object, const std::string& what);
  // A string reference taken, or given back, by the calling thread; one
  // given back off the main thread that the thread did not take (in this
  // call or an earlier one) is recorded for the audit.
  void NoteStringTaken(const String* string);
  void AuditStringRelease(const String* string);
  bool ForgetStringTaken(uint64_t thread, const String* string);
  // A host-program call on the calling thread begins or ends: the outermost
  // one starts and ends with no string references counted as the thread's.
  void NoteProgramCall(bool begins);
};

Host::State& CurrentState();

// Around the plug-in's entry call: arms the ledger build's allocation failure
// before it, and ends the ledger's start-up after it. Nothing for the shipped
// build.
void PrepareLedger(Host::State& state);
void EndLedgerStartUp(Host::State& state);

// The resolver handed to the plug-in.
void* Resolve(const char* name);

// Installs the class tree (classes.cpp).
void InstallClasses(Host::State& state);

// The function the plug-in calls for a method of the table
// (host_members.cpp), and the body every one of them runs
// (user_interface.cpp): it checks and records the call, hands it to the
// real windows and gives the method's answer (null when it has none).
void* MethodFunctionOf(const HostMember& method);
Object* CallHostMethod(const HostMember& method, Object* object, const std::vector<Argument>& received);

}  // namespace simhost
