// Every fault switch and hook of the simulated host, in one place.
//
// A test sets them through Host::ChangeFaults (or one of the named Host
// shorthands) before or while the plug-in runs; the entry points read them
// under the host's lock and call a hook only after letting go of it, since a
// hook may call back into the host. A new switch is a field here plus the
// one entry point that honours it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace simhost {

struct Object;
using TaskCallback = void (*)(void*);

// What reading ControlCount does on a window.
enum class ControlCountRead { kNormal, kFails, kSucceedsWithoutValue };

struct Faults {
  // The resolver answers null for these names.
  std::set<std::string, std::less<>> removedEntryPoints;
  // pluginObjectType and PluginNewInstance no longer know these classes.
  std::set<std::string, std::less<>> removedClasses;
  // REALLoadObjectMethod no longer finds these declarations on these
  // classes (class name, declaration).
  std::set<std::pair<std::string, std::string>, std::less<>> removedMethods;
  // How REALGetPropValueInteger answers for ControlCount, per window.
  std::map<const Object*, ControlCountRead> controlCountReads;
  // REALGetPropValueInteger reports failure for every object and property.
  bool integerReadsFail = false;
  // pluginObjectType answers null for every class name.
  bool classLookupsFail = false;
  // PluginNewInstance answers null for every class name.
  bool newInstancesFail = false;
  // The byte every one-byte boolean answer of true is given as (class tests,
  // integer reads, property sets, setting a string's encoding). A host may
  // answer true with any non-zero byte.
  uint8_t trueAnswer = 1;

  // Background tasks, odd but legal. The first id handed out; ids count up
  // from it and wrap past 0xFFFFFFFF, skipping ids in use.
  uint32_t firstTaskId = 1;
  // An id given back by unregistering is handed out again by the next
  // registration.
  bool reuseTaskIds = false;
  // PluginUnregisterBackgroundTask calls the task once more, on the calling
  // thread, before it removes it.
  bool callTaskWhileUnregistering = false;
  // A turn calls each task twice: again after its first call if it is still
  // registered.
  bool callTasksTwicePerTurn = false;
  // A turn first calls each task from a thread of the host's other than the
  // main one (and waits for it), then on the main thread.
  bool callTasksFromWorkerFirst = false;
  // PluginRegisterBackgroundTask calls the task once, on the registering
  // thread, before it returns the id.
  bool callTaskWhileRegistering = false;

  // The next string construction runs this instead (it should throw); it is
  // used once.
  std::function<void()> nextStringBuild;
  // Every string construction runs this instead, until it is replaced.
  std::function<void()> everyStringBuild;
  // Runs inside PluginRegisterBackgroundTask, before it returns the id.
  std::function<void(TaskCallback, void*)> onRegisterTask;
  // Runs inside ShowModal and ShowModalWithin, like a modal loop would; with
  // real windows, once, inside the dialog's own modal loop when it is up.
  std::function<void()> onShowModal;
  // Runs at the start of every PluginNewInstance, on the calling thread (it
  // may throw, as a misbehaving host might).
  std::function<void()> onNewInstance;
  // Runs at the end of every REALLockObject, on the calling thread.
  std::function<void()> onLockObject;
  // Runs after every property set the host accepted, on the calling thread,
  // outside the host's lock: an event handler the change raises (one that
  // shows a message box runs the event loop from inside the set).
  std::function<void(Object* object, const char* property)> onPropertySet;
};

}  // namespace simhost
