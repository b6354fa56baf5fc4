// The simulated host: a stand-in for the host runtime that loads the plug-in
// and that tests, the demo and the benchmarks drive.
//
// It models what the plug-in relies on and records what the plug-in did. Its
// shared services: entry points found by exact name, a settable host
// version, reference-counted objects and strings, a class tree with
// inheritance, exception classes and a pending exception per thread, a
// background-task list served by `Pump`, and the registration records the
// plug-in hands over, decoded byte by byte. On top of them, the user
// interface: the properties and methods of controls, windows and dialogs,
// which keep their values on the Object and record every change as an
// Effect, with the thread it came from.
//
// The host's entry points are plain functions without a context argument, so
// one Host is current per process at a time; each Host loads its own fresh
// copy of the plug-in, so scenarios do not share the plug-in's state.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "simhost/faults.h"
#include "simhost/registrations.h"

namespace simhost {

struct Class {
  std::string name;
  const Class* parent = nullptr;
  bool userInterface = false;  // a control, window or dialog, or a subclass of one
};

struct Object;

// The types a host member takes: a property's type, or a method's parameter.
enum class ValueType { kInteger, kBoolean, kText, kObject };

// A value a host member received: a property's new value, or one argument of
// a method call.
struct Value {
  ValueType type = ValueType::kInteger;
  int64_t integer = 0;              // an integer, or the byte a boolean came as
  std::optional<std::string> text;  // a text's bytes; nothing for a nil string
  const Object* object = nullptr;   // compare only: the object may have been freed since
  uint64_t objectId = 0;            // 0 for nil

  static Value Integer(int64_t value) { return {ValueType::kInteger, value, std::nullopt, nullptr, 0}; }
  static Value Boolean(uint8_t value) { return {ValueType::kBoolean, value, std::nullopt, nullptr, 0}; }
  static Value Text(std::optional<std::string> text) { return {ValueType::kText, 0, std::move(text), nullptr, 0}; }
  static Value Of(const Object* object);
  bool operator==(const Value& other) const {
    return type == other.type && integer == other.integer && text == other.text && object == other.object;
  }
  // As an effect records it: a number, a quoted text, "#" and an object's
  // id, or "nil".
  std::string Printed() const;
};

// One call of a host method, as the method saw it.
struct MethodCall {
  std::string declaration;
  std::vector<Value> arguments;
  bool onMainThread = false;
};

struct Object {
  // Identity and references, kept by the shared services. The host frees
  // the object the moment both counts reach zero; a handle used after that
  // is a use of freed memory.
  uint64_t id = 0;
  const Class* cls = nullptr;
  std::string label;
  int64_t libraryReferences = 0;  // taken by the plug-in and not yet released
  int64_t releases = 0;           // REALUnlockObject calls
  // Held by the host: the program's variables, an open window's hold on
  // itself and on its controls, a control's hold on its window.
  int64_t hostReferences = 0;
  bool closed = false;            // a window, once closed
  bool createdForPlugin = false;  // returned to the plug-in with a reference it must release

  // Property values and method calls, kept by the user interface (and the
  // Message and ErrorNumber of exceptions).
  Object* window = nullptr;       // the window a control belongs to; the control holds it
  std::vector<Object*> controls;  // a window's controls, held until it closes
  std::map<std::string, int64_t> integers;
  std::map<std::string, uint8_t> booleans;                    // the byte as received
  std::map<std::string, std::optional<std::string>> strings;  // nullopt: set to a null string
  std::vector<MethodCall> calls;

  // Whether the object's class is className or descends from it.
  bool Is(std::string_view className) const;
};

struct String {
  uint64_t id = 0;
  std::string bytes;
  std::optional<uint32_t> encoding;
  bool builtByPlugin = false;
  int64_t libraryReferences = 0;
  int64_t releases = 0;
  int64_t hostReferences = 0;  // the program's
  bool temporary = false;      // one of them goes when the first call it is passed to returns
};

// What the host remembers of an object or string it has freed, for the
// audits; the object itself is gone.
struct FreedObject {
  uint64_t id = 0;
  std::string className;
  std::string label;
  int64_t releases = 0;
  bool createdForPlugin = false;
};

// A string as the audits see it, live or freed.
struct StringRecord {
  uint64_t id = 0;
  std::string bytes;
  std::optional<uint32_t> encoding;
  int64_t releases = 0;
  bool builtByPlugin = false;
  int64_t libraryReferences = 0;  // 0 once freed
  bool freed = false;
};

// A host exception as the host program sees it once the call returns.
struct RaisedException {
  std::string className;
  std::optional<std::string> message;  // nullopt: "Message" was a null string
  int64_t errorNumber = -1;
  std::thread::id thread;
};

// A property set or method call on a user-interface object, in the order the
// host saw them.
struct Effect {
  const Object* target = nullptr;  // compare only: the object may have been freed since
  uint64_t targetId = 0;
  std::string targetLabel;
  std::string what;   // property name or method declaration
  std::string value;  // the value or arguments, as text
  bool onMainThread = false;
};

// A typed argument for calling a registered method the way a host program
// does.
struct Argument {
  enum class Kind { kInteger, kBoolean, kText, kObject } kind;
  int64_t integer = 0;
  uint8_t boolean = 0;
  String* string = nullptr;
  Object* object = nullptr;

  static Argument Integer(int64_t value) { return {Kind::kInteger, value, 0, nullptr, nullptr}; }
  static Argument Boolean(uint8_t value) { return {Kind::kBoolean, 0, value, nullptr, nullptr}; }
  static Argument Text(String* value) { return {Kind::kText, 0, 0, value, nullptr}; }
  static Argument Obj(Object* value) { return {Kind::kObject, 0, 0, nullptr, value}; }
};

// What shows the host's user-interface objects: nothing but the host's own
// records, or real Win32 windows (Windows builds only).
enum class UserInterfaceKind { kInMemory, kWin32 };

class Win32Ui;

// Which build of the plug-in Load takes: the shipped one, or the test build
// whose allocation ledger counts the plug-in's heap blocks.
enum class PluginBuild { kShipped, kLedger };

// A heap block of the plug-in, as its ledger lists it.
struct LibraryBlock {
  const void* address = nullptr;
  int64_t size = 0;
  bool zeroed = false;  // a zero-filled block (records, requests), else an ordinary one (jobs, texts)
};

// What the ledger of the test build counted since the plug-in was loaded.
struct LibraryBlocks {
  int64_t allocations = 0;                 // asked for, the failed ones included
  int64_t failures = 0;                    // failures injected
  int64_t liveRunTime = 0;                 // taken after start-up (requests, jobs) and not yet released
  int64_t liveRegistration = 0;            // taken during start-up; they live for the process
  std::vector<LibraryBlock> registration;  // the live registration blocks
  // The live run-time blocks among the allocations the ledger lists (the
  // first few thousand): by allocation number, size and kind (no address).
  struct RunTimeBlock {
    int64_t allocation = 0;
    int64_t size = 0;
    bool zeroed = false;
  };
  std::vector<RunTimeBlock> runTime;
  // Every run-time block among those allocations, live or given back.
  std::vector<RunTimeBlock> taken;
  // While the library's system blocks are watched (Host::WatchLibrarySystemBlocks):
  // the live blocks it took from the C runtime since, with the return
  // addresses of the calls that took them (innermost first, null past the
  // outermost known) and where the test build lies, to tell which are its
  // own; and how many more the ledger had no room to list.
  struct SystemBlock {
    int64_t size = 0;
    std::vector<const void*> callers;
    const void* moduleBase = nullptr;
  };
  std::vector<SystemBlock> watched;
  int64_t unlistedWatched = 0;
};

class Host {
 public:
  explicit Host(double version = 2019.0, UserInterfaceKind ui = UserInterfaceKind::kInMemory);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // The Host of this process, for the entry points.
  static Host& Current();

  // ---- configuration, before Load
  void SetVersion(double version);
  double Version() const;
  // The resolver answers null for this name from now on.
  void RemoveEntryPoint(std::string_view name);
  // pluginObjectType and PluginNewInstance no longer know this class.
  void RemoveClass(std::string_view name);
  // REALLoadObjectMethod no longer finds this declaration on the class.
  void RemoveMethod(std::string_view className, std::string_view declaration);
  // Every entry point name the resolver knows.
  static const std::vector<std::string>& EntryPointNames();

  // ---- loading
  // Load takes the shipped build unless told otherwise.
  void UsePluginBuild(PluginBuild build);
  // With the ledger build: the plug-in's n-th heap allocation, counted from
  // load (1 is the first), fails.
  void FailLibraryAllocation(int64_t n);
  // With the ledger build loaded: every allocation of the plug-in's fails
  // from now on, its own heap blocks and (on Windows) those of the runtime
  // linked into it, until this is called with false. Any thread; a hook may
  // call it.
  void FailEveryLibraryAllocation(bool fail);
  // With the ledger build loaded: from now on (watch true) every block the
  // plug-in takes from the C runtime, on Windows those of the runtime linked
  // into it too, is listed until freed (LibraryBlockFigures' `watched`).
  void WatchLibrarySystemBlocks(bool watch);
  // Loads a fresh copy of the plug-in and calls its REALPluginMain with the
  // resolver (or with null).
  void Load();
  void LoadWithNullResolver();
  // For test programs that link the plug-in's code statically: calls that
  // entry point with the resolver instead of loading a file. The plug-in's
  // state is then the program's own, so such a program runs one scenario
  // per process.
  using PluginMain = void (*)(void* (*)(const char*));
  void LoadLinked(PluginMain pluginMain);
  int LookupCount(std::string_view name) const;
  std::optional<int32_t> RegisteredPluginVersion() const;

  // ---- objects and strings, held as a host program holds them
  // A window, a dialog or another object: the program holds one reference
  // until it calls Release. A control of a window belongs to that window and
  // is released when the window closes; a control without a window is the
  // program's. The host frees an object when neither the program nor the
  // plug-in holds a reference any more.
  Object* NewWindow(std::string label = "window");
  Object* NewControl(std::string_view className, Object* window, std::string label = {});
  Object* NewDialog(std::string label = "dialog");
  Object* NewObject(std::string_view className, std::string label = {});
  // Closing a window makes its ControlCount read 0, releases its controls
  // (and destroys its real window, where there is one).
  void CloseWindow(Object* window);
  // One more reference of the program's, as a variable that refers to the
  // object (say a control kept after its window closed); Release gives it
  // back.
  void Hold(Object* object);
  void Release(Object* object);
  // The references the plug-in holds on the object now.
  int64_t PluginReferences(const Object* object) const;
  // A row of a list box, for a toolkit that shows one.
  void AddRow(Object* list, const std::string& text);
  // The Win32 windows behind the objects; null on the in-memory host.
  Win32Ui* Win32Windows() const;
  // The live objects, the program's and those the host made for the plug-in.
  std::vector<const Object*> Objects() const;
  // Those freed so far, oldest first.
  std::vector<FreedObject> FreedObjects() const;
  // A string the program passes to a method: a temporary, released when the
  // first call it is passed to returns; one the program also holds lives on.
  String* NewString(std::string_view text);
  void Hold(String* string);
  void Release(String* string);
  // The program's temporary goes, as when a call it was passed to returns.
  void EndOfCall(String* string);
  std::vector<const String*> Strings() const;
  // Every string so far, the live and the freed, oldest first.
  std::vector<StringRecord> StringRecords() const;

  // ---- the main event loop (call on the thread that created the Host)
  // One turn: the waiting window messages are dispatched (with real
  // windows), then every task registered when the turn starts runs once, in
  // the order of registration, unless it is unregistered before its turn
  // comes.
  size_t Pump();
  // Turns until no task is left, at most `maxTurns`.
  size_t PumpUntilIdle(size_t maxTurns = 10000);
  // The task part of a turn alone, for a modal loop that dispatches its own
  // messages.
  size_t RunTaskTurn();
  size_t TaskCount() const;
  std::vector<uint32_t> TaskIds() const;
  // The period the plug-in asked for when it registered the task; nothing
  // if no such task is registered.
  std::optional<uint32_t> TaskPeriod(uint32_t id) const;
  // Calls the task's body once on the calling thread, as a misbehaving host
  // might (off the main thread, say). False if no such task.
  bool CallTask(uint32_t id);
  uint32_t UnregisteredUnknownTasks() const;

  // ---- exceptions
  // The exception pending for the calling thread, cleared by taking it.
  std::optional<RaisedException> TakePendingException();
  std::vector<RaisedException> RaisedExceptions() const;

  // ---- what the plug-in did
  std::vector<Effect> Effects() const;
  // Forgets the effects recorded so far, so that a long run (a benchmark)
  // does not keep every one of them.
  void ClearEffects();
  // The effects recorded so far, which the host then forgets together with
  // every object's record of method calls and the records of freed objects
  // and strings: a long run keeps no history.
  std::vector<Effect> TakeEffects();
  const Registrations& Registered() const;
  // Forgets the registrations received so far, so that a program that
  // registers again and again (a fuzz target) does not keep every one.
  void ForgetRegistrations();

  // ---- audits, checked at the end of every host-level scenario
  // The ledger's figures, or nothing when the loaded plug-in is not the
  // ledger build.
  std::optional<LibraryBlocks> LibraryBlockFigures() const;
  // References the plug-in took and did not release, releases of references
  // it never took, and handles used that the host never gave out or had
  // already freed.
  std::vector<std::string> ReferenceProblems() const;
  // Every host call that read or wrote a user-interface object off the main
  // thread (class test, window look-up, property read or write, method
  // look-up or call), calls that touched a real window off the thread that
  // created it, and releases off the main thread of string references the
  // releasing thread did not take in its current call (one taken in an
  // earlier call may be the last, and free the string there).
  std::vector<std::string> OffMainThreadTouches() const;

  // ---- faults and hooks (see simhost/faults.h)
  // Changes the switches under the host's lock.
  void ChangeFaults(const std::function<void(Faults&)>& change);
  // Shorthands for the common ones.
  void ThrowOnNextStringBuild(std::function<void()> thrower);
  void ThrowOnEveryStringBuild(std::function<void()> thrower);  // null stops it
  void OnRegisterTask(std::function<void(TaskCallback, void*)> hook);
  void OnShowModal(std::function<void()> hook);
  void OnLockObject(std::function<void()> hook);

  // ---- calling registered methods as a host program does
  // Finds the method by the target's class (and its ancestors), the method
  // name and the argument types, on whichever path the plug-in registered
  // it, fills in declared defaults for missing trailing arguments and calls
  // it. False when no registered method matches.
  bool Call(Object* target, std::string_view method, const std::vector<Argument>& arguments);
  // The same, choosing the method by a class name, so the target may be
  // null (a host program calling a method on a nil variable of that class).
  bool CallAs(std::string_view className, Object* target, std::string_view method,
              const std::vector<Argument>& arguments);
  // A global method that names no object (no "extends" parameter), by its
  // name and argument types: its Integer result, 0 for a method without
  // one; nothing when no registered method matches.
  std::optional<int64_t> CallGlobal(std::string_view method, const std::vector<Argument>& arguments = {});

  struct State;

 private:
  friend State& CurrentState();
  void LoadAndEnter(void* (*resolver)(const char*));
  std::unique_ptr<State> state_;
};

}  // namespace simhost
