// The bare host: the least a host runtime can do for the plug-in, so that a
// benchmark measures the library and not its host.
//
// An object is a plain struct with an atomic reference count; a property is a
// field found by comparing its name; a method is found by comparing its
// declaration with the few its class has; background tasks sit in a TaskList
// that the main thread drains. Nothing is recorded and no handle is checked.
// It loads the built plug-in as the simulated host does and decodes its
// registrations with the same decoders.
//
// The host's entry points take no context argument, so one BareHost exists
// per process.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bench/bare_host/task_list.h"
#include "simhost/plugin_loader.h"
#include "simhost/registrations.h"

namespace barehost {

struct Class {
  const char* name;
  const Class* parent;
};

struct String {
  std::atomic<int64_t> references{1};
  std::string bytes;
  uint32_t encoding = 0;
};

struct Object {
  const Class* cls = nullptr;
  std::atomic<int64_t> references{1};
  Object* window = nullptr;  // the window a control belongs to
  int64_t controlCount = 0;  // windows: non-zero while open
  int64_t value = 0;         // progress bars
  int64_t maximum = 0;
  int64_t minimum = 0;
  uint8_t enabled = 0;  // the byte as received
  uint8_t visible = 0;
  String* text = nullptr;  // referenced by the object
  String* message = nullptr;
  int64_t errorNumber = 0;
  // What the last method call received.
  int64_t lastArguments[5] = {};
  // Every property set and method call the object received, and their
  // values added up modulo 2^64 (a boolean as its byte, a method's first
  // argument, a string as 0), so a scenario can tell the work done from the
  // work sent.
  uint64_t received = 0;
  uint64_t receivedSum = 0;
};

class BareHost {
 public:
  // `taskCapacity`: how many tasks may be pending before the task list
  // allocates. A host made with `countCalls` hands out entry points that
  // count their calls (CallCounts); the others cost nothing extra.
  explicit BareHost(size_t taskCapacity, double version = 2019.0, bool countCalls = false);
  ~BareHost();
  BareHost(const BareHost&) = delete;
  BareHost& operator=(const BareHost&) = delete;

  static BareHost& Current();

  // Loads a fresh copy of the built plug-in and calls its REALPluginMain
  // with the resolver, on the calling thread, which becomes the main thread.
  // Throws std::runtime_error when the plug-in cannot be loaded.
  void Load();

  // The resolver handed to the plug-in; the floors find the host's entry
  // points through it too.
  static void* Resolve(const char* name);

  // The objects of a host program; the caller owns one reference to each.
  // Classes: Progressbar, Label, TextArea, TextField, Listbox (controls),
  // Window, MessageDialog.
  Object* NewWindow();
  Object* NewControl(const char* className, Object* window);
  Object* NewDialog();
  String* NewString(const char* text);
  static const Class* FindClass(const char* name);

  // The function the plug-in registered, on whichever path it registered
  // it: the first whose registration's name (class or module) starts with
  // `owner` and whose declaration starts with `prefix` and contains
  // `contains`; null if none.
  void* RegisteredMethod(const char* owner, const char* prefix, const char* contains = "") const;
  // The setter of the plug-in's hidden Debugging property; null on hosts
  // without generated modules.
  void* DebuggingSetter() const;

  TaskList& Tasks() { return tasks_; }
  // One event-loop turn; main thread.
  size_t Pump() { return tasks_.RunTurn(); }
  // Turns until no task is left.
  size_t PumpUntilIdle();

  // Calls of each entry point since the host was made or the counts were
  // reset, by name, leaving out those not called; a counting host's only.
  // Exact once the threads that call them have stopped.
  std::map<std::string, uint64_t> CallCounts() const;
  void ResetCallCounts();
  // The host's repaint: called on the main thread for every property set
  // and method call an object receives, once the object holds it; null (the
  // default) for none. Set before any thread makes calls.
  static void SetRepaint(void (*repaint)(Object* object));

  double Version() const { return version_; }
  int32_t PluginVersion() const { return pluginVersion_; }
  uint64_t RaisedExceptions() const { return raised_.load(std::memory_order_relaxed); }

  // ---- for the entry points
  void SetPluginVersion(int32_t version) { pluginVersion_ = version; }
  void AddRegistration(simhost::Registration registration);
  void CountRaise() { raised_.fetch_add(1, std::memory_order_relaxed); }
  Object* PressedButton() { return &button_; }

 private:
  double version_;
  bool countCalls_;
  int32_t pluginVersion_ = 0;
  TaskList tasks_;
  simhost::Registrations registrations_;
  simhost::LoadedPlugin plugin_;
  std::atomic<uint64_t> raised_{0};
  Object button_;  // what every dialog returns, with a new reference each time
  std::vector<Object*> objects_;
  std::vector<String*> strings_;
};

}  // namespace barehost
